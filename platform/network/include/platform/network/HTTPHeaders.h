#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::network {

// Header name → value, as sent or received.
using HTTPHeaders = std::map<std::string, std::string, std::less<>>;

// Whether two header names are the same; names ignore ASCII case.
bool headerNamesEqual(std::string_view a, std::string_view b);
// The value of the header named `name` in any case; none when absent.
std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

}  // namespace platform::network
