#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace measurement {

// A number of the measurement configuration: a 64-bit integer or a double,
// as it was written or parsed. Comparisons are exact across the two kinds
// (9007199254740993 is above 9007199254740992.0). A value type.
class APMSettingNumber {
 public:
  APMSettingNumber(std::int64_t value) : value_(value) {}  // NOLINT: a number is a number
  APMSettingNumber(std::int32_t value) : value_(std::int64_t{value}) {}  // NOLINT
  APMSettingNumber(double value) : value_(value) {}  // NOLINT
  // A switch as the integer 1 or 0.
  static APMSettingNumber fromBool(bool value) { return APMSettingNumber(std::int64_t{value ? 1 : 0}); }

  // A configured setting string: the decimal grammar of isDecimalNumberString
  // (optional sign, digits, at most one point; no exponent, no blanks), read
  // the same under every locale. Without a point an integer (a double beyond
  // 64 bits), with one a double; nothing for other text and for numbers no
  // double holds.
  static std::optional<APMSettingNumber> fromString(std::string_view text);

  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }

  // Conversions truncate toward zero and saturate at the target's limits
  // (NaN gives 0), so no value is undefined.
  std::int32_t intValue() const;
  std::int64_t longLongValue() const;
  double doubleValue() const;
  // The number as text: an integer, or a double with no ".0" when it is
  // whole and else in its shortest form that reads back the same.
  std::string stringValue() const;

  friend std::partial_ordering operator<=>(const APMSettingNumber& a, const APMSettingNumber& b);
  friend bool operator==(const APMSettingNumber& a, const APMSettingNumber& b) {
    return (a <=> b) == std::partial_ordering::equivalent;
  }

 private:
  std::variant<std::int64_t, double> value_;
};

}  // namespace measurement
