#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::storekit {

// Dates in the form the store's receipts carry them:
// "yyyy-MM-dd'T'HH:mm:ssZZZZZ" with the POSIX locale in UTC, so
// "2024-03-05T10:20:30Z". Stateless; safe from any thread.
class StoreDateFormatter {
 public:
  // In whole seconds (a fraction is dropped toward the past). Nothing for a
  // time that is not finite or whose year is not 0000 to 9999.
  static std::optional<std::string> stringFromDate(double secondsSince1970);
  // Reads exactly that form, the zone written "Z", "+hh:mm" or "+hhmm"
  // (either sign). Nothing for anything else: fractions of a second, a
  // field out of range, a day the month does not have, other text around.
  static std::optional<double> dateFromString(std::string_view text);
};

}  // namespace platform::storekit
