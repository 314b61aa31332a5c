#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::plist::detail {

// Dates are written as UTC "YYYY-MM-DDTHH:MM:SS[.fraction]Z" for years 1 to
// 9999. The fraction carries as many digits as the exact round trip of the
// double needs, so parseIsoDate(formatIsoDate(t)) == t for every such t.

// Empty for NaN, infinities and instants outside years 1..9999.
std::optional<std::string> formatIsoDate(double secondsSince1970);
// Empty unless `text` is exactly of the form above (the fraction optional).
std::optional<double> parseIsoDate(std::string_view text);

inline constexpr double kEarliestDate = -62135596800.0;  // 0001-01-01T00:00:00Z
inline constexpr double kLatestDateBound = 253402300800.0;  // 10000-01-01T00:00:00Z

}  // namespace platform::plist::detail
