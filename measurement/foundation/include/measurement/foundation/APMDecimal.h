#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// An exact decimal number: a sign, at most 38 significant digits and a
// power-of-ten exponent from -128 to 127 (after the digits are shifted as
// far as they can go). The number values of audience filters and programs
// are compared as these. A value type; safe from any thread.
class APMDecimal {
 public:
  static constexpr std::size_t kMaxSignificantDigits = 38;
  static constexpr int kMinExponent = -128;
  static constexpr int kMaxExponent = 127;

  // Zero.
  APMDecimal() = default;

  // The number a decimal string denotes (see isDecimalNumberString); nothing
  // for any other text and for numbers it cannot hold exactly.
  static std::optional<APMDecimal> fromString(std::string_view text);
  static APMDecimal fromInt64(std::int64_t value);

  bool isZero() const { return digits_.empty(); }
  bool isNegative() const { return negative_; }

  // Plain notation without exponent or superfluous zeros: "0", "-1.5",
  // "0.015", "1500".
  std::string toString() const;
  // The nearest double.
  double toDouble() const;

  friend std::strong_ordering operator<=>(const APMDecimal& a, const APMDecimal& b);
  friend bool operator==(const APMDecimal& a, const APMDecimal& b) = default;

 private:
  // Significant digits without leading or trailing zeros; empty for zero.
  std::string digits_;
  // The value is digits_ × 10^exponent_.
  int exponent_ = 0;
  // Never set for zero.
  bool negative_ = false;
};

// Whether the text is an optional sign followed by digits with at most one
// ".", at least one digit in all: "5", "-5.", ".5", "+0.25".
bool isDecimalNumberString(std::string_view text);

// The decimal a decimal string denotes; nothing (logged) for other text, for
// a number out of range and for more significant digits than a decimal
// holds.
std::optional<APMDecimal> decimalNumberFromString(std::string_view text);

}  // namespace measurement
