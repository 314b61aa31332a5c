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

  // Exact arithmetic for money: nothing when the result needs more
  // significant digits or a larger exponent than a decimal holds.
  std::optional<APMDecimal> multipliedByInt64(std::int64_t factor) const;
  std::optional<APMDecimal> multipliedByPowerOf10(int power) const;
  // The integer part (rounded toward zero); nothing outside the signed
  // 64-bit range.
  std::optional<std::int64_t> truncatedInt64() const;

  friend std::strong_ordering operator<=>(const APMDecimal& a, const APMDecimal& b);
  friend bool operator==(const APMDecimal& a, const APMDecimal& b) = default;

 private:
  // Normalises `digits` × 10^exponent (digits may carry leading and trailing
  // zeros); nothing when the result cannot be held.
  static std::optional<APMDecimal> fromParts(bool negative, std::string digits, long long exponent);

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
