#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The text of a property list's scalar elements, read the same by both
// readers.
namespace platform::plist::detail {

constexpr bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr bool isBlank(std::string_view s) { return trim(s).empty(); }

// Decimal, with an optional sign and blanks around it.
std::optional<std::int64_t> parseInteger(std::string_view text);
// Plain decimal notation with blanks around it, or nan, inf, infinity in
// any case and with an optional sign.
std::optional<double> parseReal(std::string_view text);

}  // namespace platform::plist::detail
