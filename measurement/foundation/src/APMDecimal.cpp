#include "measurement/foundation/APMDecimal.h"

#include "ValueLog.h"

#include <cstdlib>

namespace measurement {
namespace {

constexpr std::int64_t kCodeNotDecimal = 26001;
constexpr std::int64_t kCodeUnparsable = 26002;
constexpr std::int64_t kCodePrecisionLoss = 26003;
constexpr std::string_view kNotDecimal = "String value does not represent a numeric value. Value";
constexpr std::string_view kUnparsable = "Unable to create a NSDecimalNumber from string value. Value";
constexpr std::string_view kPrecisionLoss =
    "Unable to create a NSDecimalNumber from string value: loss of precision. Value";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

enum class Parse { Exact, NotDecimal, OutOfRange, TooPrecise };

// Reads a decimal string exactly into its parts.
Parse parse(std::string_view text, bool& negative, std::string& digits, long long& exponent) {
  if (!isDecimalNumberString(text)) return Parse::NotDecimal;
  std::size_t i = 0;
  negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') i = 1;
  std::string all;
  long long fractionDigits = 0;
  bool afterDot = false;
  for (; i < text.size(); ++i) {
    if (text[i] == '.') {
      afterDot = true;
      continue;
    }
    all.push_back(text[i]);
    if (afterDot) ++fractionDigits;
  }
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    digits.clear(), exponent = 0, negative = false;
    return Parse::Exact;
  }
  const std::size_t last = all.find_last_not_of('0');
  digits = all.substr(first, last - first + 1);
  exponent = static_cast<long long>(all.size() - 1 - last) - fractionDigits;
  if (digits.size() > APMDecimal::kMaxSignificantDigits) return Parse::TooPrecise;
  if (exponent < APMDecimal::kMinExponent) return Parse::TooPrecise;
  // Spare digit room lets a large exponent shift down into the mantissa.
  const auto spare = static_cast<long long>(APMDecimal::kMaxSignificantDigits - digits.size());
  if (exponent - spare > APMDecimal::kMaxExponent) return Parse::OutOfRange;
  return Parse::Exact;
}

}  // namespace

bool isDecimalNumberString(std::string_view text) {
  std::size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  std::size_t digitCount = 0;
  bool dot = false;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i])) {
      ++digitCount;
    } else if (text[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digitCount > 0;
}

std::optional<APMDecimal> APMDecimal::fromString(std::string_view text) {
  APMDecimal decimal;
  long long exponent = 0;
  if (parse(text, decimal.negative_, decimal.digits_, exponent) != Parse::Exact) return std::nullopt;
  decimal.exponent_ = static_cast<int>(exponent);
  return decimal;
}

APMDecimal APMDecimal::fromInt64(std::int64_t value) {
  // A 64-bit integer has at most 19 digits: always exact.
  return *fromString(std::to_string(value));
}

std::string APMDecimal::toString() const {
  if (isZero()) return "0";
  std::string text = negative_ ? "-" : "";
  const auto length = static_cast<long long>(digits_.size());
  if (exponent_ >= 0) {
    text += digits_;
    text.append(static_cast<std::size_t>(exponent_), '0');
  } else if (-exponent_ >= length) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent_ - length), '0');
    text += digits_;
  } else {
    const auto integerDigits = static_cast<std::size_t>(length + exponent_);
    text += digits_.substr(0, integerDigits);
    text += '.';
    text += digits_.substr(integerDigits);
  }
  return text;
}

double APMDecimal::toDouble() const { return std::strtod(toString().c_str(), nullptr); }

std::strong_ordering operator<=>(const APMDecimal& a, const APMDecimal& b) {
  const auto sign = [](const APMDecimal& d) { return d.isZero() ? 0 : (d.negative_ ? -1 : 1); };
  if (sign(a) != sign(b)) return sign(a) <=> sign(b);
  if (sign(a) == 0) return std::strong_ordering::equal;
  // Same sign: compare magnitudes by the position of the leading digit, then
  // digit by digit.
  const long long leadA = static_cast<long long>(a.digits_.size()) + a.exponent_;
  const long long leadB = static_cast<long long>(b.digits_.size()) + b.exponent_;
  std::strong_ordering magnitude = leadA <=> leadB;
  if (magnitude == std::strong_ordering::equal) {
    const int byDigits = a.digits_.compare(b.digits_);
    magnitude = byDigits <=> 0;
  }
  return a.negative_ ? 0 <=> magnitude : magnitude;
}

std::optional<APMDecimal> decimalNumberFromString(std::string_view text) {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  switch (parse(text, negative, digits, exponent)) {
    case Parse::Exact:
      return APMDecimal::fromString(text);
    case Parse::NotDecimal:
      value_log::log(2, kCodeNotDecimal, kNotDecimal, {LogContext(std::string(text))});
      break;
    case Parse::OutOfRange:
      value_log::log(2, kCodeUnparsable, kUnparsable, {LogContext(std::string(text))});
      break;
    case Parse::TooPrecise:
      value_log::log(2, kCodePrecisionLoss, kPrecisionLoss, {LogContext(std::string(text))});
      break;
  }
  return std::nullopt;
}

}  // namespace measurement
