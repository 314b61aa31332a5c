/*
 * Parses decimal text into a number held as either an int64 or a double, and reads it back as
 * int32, int64, double or text. Whole numbers that fit int64 stay exact; other accepted text
 * becomes a finite double. The integer reads saturate at the ends of their range instead of
 * overflowing, and the ordering compares an integer with a double without rounding the integer
 * first.
 */
#include "measurement/config/APMSettingNumber.h"

#include "measurement/foundation/APMDecimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace measurement {

namespace {

// 2^63 exactly: the first double above every int64.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Truncates toward zero and clamps to the range of Integer. For int32, 2147483647.9 passes both
// bounds and gives 2147483647, while 2147483648.0 is caught by the upper one.
template <class Integer>
Integer saturated(double value) {
  // NaN compares false with both bounds, so it would otherwise reach the cast, whose result is
  // then undefined.
  if (std::isnan(value)) return 0;
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  if (value <= low) return std::numeric_limits<Integer>::min();
  // The maximum of int64 is not a double; 2^63 is the first value beyond it.
  if (value >= -low) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

// Exact comparison of an int64 with a double. Converting a to double would make 9007199254740993
// equal to 9007199254740992.0; comparing the whole parts as integers keeps them apart.
std::partial_ordering compare(std::int64_t a, double b) {
  if (std::isnan(b)) return std::partial_ordering::unordered;
  if (b >= kTwoTo63) return std::partial_ordering::less;
  // Strict, because -2^63 is itself an int64 and can be cast below; 2^63 is not, so the upper test
  // includes it.
  if (b < -kTwoTo63) return std::partial_ordering::greater;
  const double whole = std::trunc(b);
  const auto wholeInteger = static_cast<std::int64_t>(whole);
  if (a != wholeInteger) return a < wholeInteger ? std::partial_ordering::less : std::partial_ordering::greater;
  // The whole parts are equal here, so the fraction decides: -2 against -2.5 leaves -0.5, and -2
  // is the greater.
  const double fraction = b - whole;
  if (fraction > 0) return std::partial_ordering::less;
  if (fraction < 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering reversed(std::partial_ordering order) {
  if (order == std::partial_ordering::less) return std::partial_ordering::greater;
  if (order == std::partial_ordering::greater) return std::partial_ordering::less;
  return order;
}

}  // namespace

std::optional<APMSettingNumber> APMSettingNumber::fromString(std::string_view text) {
  if (!isDecimalNumberString(text)) return std::nullopt;
  // from_chars reads a "-" but no "+".
  if (text.front() == '+') text.remove_prefix(1);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find('.') == std::string_view::npos) {
    std::int64_t integer = 0;
    auto [end, error] = std::from_chars(first, last, integer);
    if (error == std::errc() && end == last) return APMSettingNumber(integer);
    // Only an integer too large for int64 goes on to the double: "9223372036854775808" is stored
    // as 2^63.
    if (error != std::errc::result_out_of_range) return std::nullopt;
  }
  double real = 0;
  auto [end, error] = std::from_chars(first, last, real, std::chars_format::fixed);
  if (error != std::errc() || end != last || !std::isfinite(real)) return std::nullopt;
  return APMSettingNumber(real);
}

std::int32_t APMSettingNumber::intValue() const {
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) {
    if (*integer < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (*integer > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(*integer);
  }
  return saturated<std::int32_t>(std::get<double>(value_));
}

std::int64_t APMSettingNumber::longLongValue() const {
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) return *integer;
  return saturated<std::int64_t>(std::get<double>(value_));
}

double APMSettingNumber::doubleValue() const {
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*integer);
  return std::get<double>(value_);
}

// A whole double prints without point or exponent, so text parsed from "5.0" comes back as "5".
std::string APMSettingNumber::stringValue() const {
  if (const auto* integer = std::get_if<std::int64_t>(&value_)) return std::to_string(*integer);
  const double real = std::get<double>(value_);
  // Room for the longest fixed form of a whole double (309 digits and a sign).
  char text[400];
  const auto format = std::isfinite(real) && std::trunc(real) == real ? std::chars_format::fixed
                                                                      : std::chars_format::general;
  const auto [end, error] = std::to_chars(text, text + sizeof text, real, format);
  if (error != std::errc()) return {};
  return std::string(text, end);
}

std::partial_ordering operator<=>(const APMSettingNumber& a, const APMSettingNumber& b) {
  const auto* aInteger = std::get_if<std::int64_t>(&a.value_);
  const auto* bInteger = std::get_if<std::int64_t>(&b.value_);
  if (aInteger && bInteger) return *aInteger <=> *bInteger;
  if (aInteger) return compare(*aInteger, std::get<double>(b.value_));
  // compare takes the integer first, so the operands are swapped and the answer is turned round.
  if (bInteger) return reversed(compare(*bInteger, std::get<double>(a.value_)));
  return std::get<double>(a.value_) <=> std::get<double>(b.value_);
}

}  // namespace measurement
