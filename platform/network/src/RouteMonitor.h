#pragma once

#include <linux/netlink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/network/NetworkMonitor.h"

namespace platform::detail {

// NLMSG_OK with the length's sign made plain: the macro compares an int
// length with the header's unsigned one, which clang warns of.
inline bool messageFits(const nlmsghdr* message, int remaining) {
  return remaining >= static_cast<int>(sizeof(nlmsghdr)) && message->nlmsg_len >= sizeof(nlmsghdr) &&
         message->nlmsg_len <= static_cast<unsigned>(remaining);
}

// One reading of the routing table: whether it has a usable default route,
// or why it could not be read.
using RouteReading = std::function<std::variant<bool, std::string>()>;

// How long the monitor's thread waits before it reads the table again after
// a reading failed (a dump that timed out on a busy machine, say), one delay
// a failure in a row; it gives up after the last.
inline const std::vector<std::chrono::milliseconds> kRouteRetryDelays = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8),
    std::chrono::seconds(16)};

// The system monitor with its readings made by `read` (the kernel's table
// when empty) and the delays given: systemNetworkMonitor() is this with
// the kernel's table and kRouteRetryDelays.
std::shared_ptr<NetworkMonitor> makeRouteNetworkMonitor(RouteReading read,
                                                        std::vector<std::chrono::milliseconds> retryDelays);

}  // namespace platform::detail
