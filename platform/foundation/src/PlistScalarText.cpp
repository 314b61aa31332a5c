/*
 * Turns the text of integer and real elements into numbers, answering nullopt for anything not
 * wholly a number. Both functions trim blanks and strip the leading plus that std::from_chars
 * wouldn't take, then require it to consume all the remaining text.
 */
#include "PlistScalarText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace platform::plist::detail {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus itself, so without this check "+-5" would read as -5.
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12x"; 9223372036854775808 is refused through ec as out of range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign before nan is accepted and dropped.
  if (equalsIgnoringCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Only plain decimal notation; from_chars would also take words and hex.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // For "-.5" the sign went first and .5 was read, giving -0.5; "--5" already failed the
  // first-character test.
  return negative ? -value : value;
}

}  // namespace platform::plist::detail
