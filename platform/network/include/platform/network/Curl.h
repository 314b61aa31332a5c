#pragma once

#include <optional>
#include <string>

namespace platform::network {

// Why libcurl cannot be used ("cannot open libcurl.so.4: ..."), or nothing:
// opens it on the first call, as the first call of a libcurl function does.
// A request that cannot be made for want of it fails with this cause. Safe
// from any thread.
std::optional<std::string> curlUnavailable();

}  // namespace platform::network
