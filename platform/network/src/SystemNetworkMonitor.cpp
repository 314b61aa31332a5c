// The machine's network as the kernel's routing table shows it, read through
// rtnetlink. The network counts as available while the main table holds a
// default route (prefix length 0, IPv4 or IPv6) that carries traffic: a
// unicast route, not an unreachable, blackhole or prohibit one.
//
// Two sockets: one joined to the route, link and address groups, which only
// says that something changed, and one that asks for the table and reads
// the answer. The groups are joined before the first reading, so a change
// made while it is read still wakes the thread afterwards. Whatever a
// change says, the thread reads the whole table again (a few hundred bytes
// on most machines): a link going down takes its IPv4 routes with it
// without a word about each route.

#include "RouteMonitor.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/NoDestructor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

namespace {

using detail::messageFits;

constexpr const char* kSubsystem = "org.pellor.network";

// What went wrong, for the one line logged about it.
struct Failure {
  std::string what;
};

std::string describe(const char* call, int error) {
  return std::string(call) + ": " + std::generic_category().message(error);
}

std::optional<Failure> openRouteSocket(unsigned groups, files::FileDescriptor& socketOut) {
  files::FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return Failure{describe("socket", errno)};
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Failure{describe("bind", errno)};
  }
  socketOut = std::move(fd);
  return std::nullopt;
}

// The table a route belongs to: the attribute where there is one (tables
// past 255 only have that), else the header's.
unsigned routeTable(const rtmsg& route, const nlmsghdr& message) {
  unsigned table = route.rtm_table;
  int length = static_cast<int>(RTM_PAYLOAD(&message));
  for (auto* attribute = RTM_RTA(&route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
      std::uint32_t value;
      std::memcpy(&value, RTA_DATA(attribute), sizeof value);
      table = value;
    }
  }
  return table;
}

bool isUsableDefaultRoute(const nlmsghdr& message) {
  if (message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  const auto& route = *static_cast<const rtmsg*>(NLMSG_DATA(&message));
  if (route.rtm_family != AF_INET && route.rtm_family != AF_INET6) return false;
  if (route.rtm_dst_len != 0 || route.rtm_type != RTN_UNICAST) return false;
  // A copy the kernel made for one destination, and a route whose only way
  // out is gone, carry nothing on their own.
  if (route.rtm_flags & (RTM_F_CLONED | RTNH_F_DEAD)) return false;
  return routeTable(route, message) == RT_TABLE_MAIN;
}

// Asks for the routing table and reads it: the socket is the monitor's own
// and used by one thread at a time.
class RouteReader {
 public:
  std::optional<Failure> open() {
    if (auto failure = openRouteSocket(0, socket_)) return failure;
    // The kernel answers a dump at once; a stand-in that never does must
    // not hold up a start.
    timeval limit{1, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return std::nullopt;
  }

  // Whether the main table has a default route; a failure if the table
  // could not be read.
  std::variant<bool, Failure> hasDefaultRoute() {
    // A dump that a change interrupted is asked for again; after a few
    // tries the last answer stands, and the change that interrupted it
    // wakes the monitor to read once more.
    std::variant<bool, Failure> answer = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
      bool interrupted = false;
      answer = dump(interrupted);
      if (!interrupted) break;
    }
    return answer;
  }

 private:
  std::variant<bool, Failure> dump(bool& interrupted) {
    struct {
      nlmsghdr header;
      rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = ::sendto(socket_.get(), &request, request.header.nlmsg_len, 0,
                      reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return Failure{describe("sendto", errno)};

    bool found = false;
    for (;;) {
      // The datagram's size first, so a table of any size is read whole.
      ssize_t size;
      do {
        size = ::recv(socket_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
      } while (size < 0 && errno == EINTR);
      if (size < 0) return Failure{describe("recv", errno)};
      if (buffer_.size() < static_cast<std::size_t>(size)) buffer_.resize(static_cast<std::size_t>(size));
      sockaddr_nl from{};
      socklen_t fromLength = sizeof from;
      do {
        size = ::recvfrom(socket_.get(), buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                          &fromLength);
      } while (size < 0 && errno == EINTR);
      if (size < 0) return Failure{describe("recv", errno)};
      // Only the kernel's answer to this request; anything else sent to
      // the socket is passed over.
      if (from.nl_pid != 0) continue;
      int remaining = static_cast<int>(size);
      for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer_.data()); messageFits(message, remaining);
           message = NLMSG_NEXT(message, remaining)) {
        if (message->nlmsg_seq != sequence_) continue;
        if (message->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
        if (message->nlmsg_type == NLMSG_DONE) return found;
        if (message->nlmsg_type == NLMSG_ERROR) {
          int error = EPROTO;
          if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
          }
          return Failure{describe("route dump", error)};
        }
        if (isUsableDefaultRoute(*message)) found = true;
      }
    }
  }

  files::FileDescriptor socket_;
  std::uint32_t sequence_ = 0;
  std::vector<char> buffer_ = std::vector<char>(16 * 1024);
};

// Logged once a process: a machine where the table cannot be read stays so.
void logUnreadable(const Failure& failure) {
  static std::atomic<bool> logged = false;
  if (logged.exchange(true)) return;
  Console::shared().log(LogLevel::Warning, kSubsystem,
                        "The routing table cannot be watched (" + failure.what +
                            "); the network is taken to be available.");
}

class RouteNetworkMonitor final : public NetworkMonitor {
 public:
  RouteNetworkMonitor(detail::RouteReading read, std::vector<std::chrono::milliseconds> retryDelays)
      : NetworkMonitor(true), read_(std::move(read)), retryDelays_(std::move(retryDelays)) {
    std::optional<Failure> failure =
        openRouteSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR,
                        changes_);
    if (!failure && !read_) {
      failure = reader_.open();
      read_ = [this]() -> std::variant<bool, std::string> {
        auto answer = reader_.hasDefaultRoute();
        if (auto* available = std::get_if<bool>(&answer)) return *available;
        return std::get<Failure>(std::move(answer)).what;
      };
    }
    if (!failure) {
      wake_ = files::FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (!wake_.valid()) failure = Failure{describe("eventfd", errno)};
    }
    if (failure) {
      logUnreadable(*failure);
      return;
    }
    // A first reading that fails is tried again on the thread, as any.
    std::optional<Failure> unread = reading();
    thread_ = std::thread([this, unread = std::move(unread)] { run(unread); });
  }

  // Not from an observer's call: that runs on the thread joined here.
  ~RouteNetworkMonitor() override {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which one write never fills.
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  // Reads the table and tells a change; why it could not.
  std::optional<Failure> reading() {
    auto answer = read_();
    if (auto* why = std::get_if<std::string>(&answer)) return Failure{std::move(*why)};
    networkChanged(std::get<bool>(answer));
    return std::nullopt;
  }

  // A reading that failed, or a wait for changes that did, is tried again
  // after each of the retry delays in turn; past the last the monitor
  // gives up. The count starts again once a change was read.
  void run(std::optional<Failure> failure) {
    std::size_t failures = failure ? 1 : 0;
    for (;;) {
      if (failure) {
        if (failures > retryDelays_.size()) return giveUp(*failure);
        Console::shared().log(LogLevel::Notice, kSubsystem,
                              "The routing table could not be read (" + failure->what + "); trying again.");
        if (stopped(retryDelays_[failures - 1])) return;
      } else {
        pollfd watched[2] = {{wake_.get(), POLLIN, 0}, {changes_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
          if (errno == EINTR) continue;
          failure = Failure{describe("poll", errno)};
          ++failures;
          continue;
        }
        if (watched[0].revents) return;
        if (!watched[1].revents) continue;
      }
      const bool retrying = failure.has_value();
      failure = takeNotices();
      if (!failure) failure = reading();
      if (failure) {
        ++failures;
      } else if (!retrying) {
        failures = 0;
      }
    }
  }

  // Every waiting notice is taken; one reading answers them all. A full
  // socket (ENOBUFS) lost some, which the reading makes up for.
  std::optional<Failure> takeNotices() {
    for (;;) {
      const ssize_t size = ::recv(changes_.get(), drain_.data(), drain_.size(), MSG_DONTWAIT);
      if (size >= 0 || errno == EINTR || errno == ENOBUFS) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return Failure{describe("recv", errno)};
    }
  }

  // Waits `delay`; whether the monitor was stopped meanwhile.
  bool stopped(std::chrono::milliseconds delay) {
    pollfd wake{wake_.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&wake, 1, static_cast<int>(delay.count()))) < 0 && errno == EINTR) {
    }
    return ready > 0;
  }

  // Past this the monitor cannot tell: it says available, as when it
  // could not start, and waits only to be stopped.
  void giveUp(const Failure& failure) {
    logUnreadable(failure);
    networkChanged(true);
    pollfd wake{wake_.get(), POLLIN, 0};
    while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
    }
  }

  detail::RouteReading read_;
  const std::vector<std::chrono::milliseconds> retryDelays_;
  files::FileDescriptor changes_;
  RouteReader reader_;
  files::FileDescriptor wake_;
  std::vector<char> drain_ = std::vector<char>(8 * 1024);
  std::thread thread_;
};

}  // namespace

namespace detail {

std::shared_ptr<NetworkMonitor> makeRouteNetworkMonitor(RouteReading read,
                                                        std::vector<std::chrono::milliseconds> retryDelays) {
  return std::make_shared<RouteNetworkMonitor>(std::move(read), std::move(retryDelays));
}

}  // namespace detail

std::shared_ptr<NetworkMonitor> systemNetworkMonitor() {
  struct Held {
    std::mutex mutex;
    std::weak_ptr<NetworkMonitor> monitor;
  };
  static NoDestructor<Held> held;
  std::lock_guard lock(held->mutex);
  auto monitor = held->monitor.lock();
  if (!monitor) {
    monitor = detail::makeRouteNetworkMonitor({}, detail::kRouteRetryDelays);
    held->monitor = monitor;
  }
  return monitor;
}

}  // namespace platform
