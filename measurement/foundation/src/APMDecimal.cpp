/*
 * Does decimal arithmetic exactly, keeping a number as a sign, a string of significant digits and
 * a power of ten. Digits are stored without leading or trailing zeros, and zero has no digits;
 * parse and fromParts establish this form, and comparison depends on it. A result that cannot be
 * held exactly comes back empty instead of rounded. decimalNumberFromString applies the same rules
 * as fromString but also logs why a text was refused.
 */
#include "measurement/foundation/APMDecimal.h"

#include "ValueLog.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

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

// Whether `digitCount` significant digits at `exponent` can be held.
Parse fits(std::size_t digitCount, long long exponent) {
  if (digitCount > APMDecimal::kMaxSignificantDigits) return Parse::TooPrecise;
  // Too low an exponent counts as lost precision and not as out of range, because holding the
  // number would mean dropping its last digits.
  if (exponent < APMDecimal::kMinExponent) return Parse::TooPrecise;
  // Spare digit room lets a large exponent shift down into the mantissa.
  const auto spare = static_cast<long long>(APMDecimal::kMaxSignificantDigits - digitCount);
  // For example, one digit at kMaxExponent + 2 fits if there are two spare places: 7 becomes 700
  // at kMaxExponent.
  if (exponent - spare > APMDecimal::kMaxExponent) return Parse::OutOfRange;
  return Parse::Exact;
}

// Reads a decimal string exactly into its parts.
Parse parse(std::string_view text, bool& negative, std::string& digits, long long& exponent) {
  // This has to come first: it guarantees that text[0] exists and that what follows the sign is
  // digits with at most one dot.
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
  // Clearing the sign gives zero a single form, so "-0.00" equals "0".
  if (first == std::string::npos) {
    digits.clear(), exponent = 0, negative = false;
    return Parse::Exact;
  }
  // "-012.3400" collects "0123400" with 4 fraction digits. Trimming leaves "1234"; the two
  // trailing zeros add 2 and the fraction takes away 4, so the exponent is -2, that is 12.34.
  const std::size_t last = all.find_last_not_of('0');
  digits = all.substr(first, last - first + 1);
  exponent = static_cast<long long>(all.size() - 1 - last) - fractionDigits;
  return fits(digits.size(), exponent);
}

}  // namespace

// Accepts "5.", ".5" and "+1", and refuses an exponent such as "1e5", any space and a second dot.
// Counting digits is what refuses "", "-" and ".".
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
  // The narrowing comes after parse has checked the exponent against the limits.
  decimal.exponent_ = static_cast<int>(exponent);
  return decimal;
}

APMDecimal APMDecimal::fromInt64(std::int64_t value) {
  // A 64-bit integer has at most 19 digits: always exact.
  return *fromString(std::to_string(value));
}

// The exponent chooses the layout. With digits "1234", 2 gives "123400", -2 gives "12.34" and -6
// gives "0.001234".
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

// Restores the trimmed form after arithmetic: "0600" at exponent -2 becomes "6" at exponent 0.
std::optional<APMDecimal> APMDecimal::fromParts(bool negative, std::string digits,
                                                long long exponent) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return APMDecimal();
  const std::size_t last = digits.find_last_not_of('0');
  // Must run before the digits are cut, because it counts the trailing zeros from the old length.
  exponent += static_cast<long long>(digits.size() - 1 - last);
  digits = digits.substr(first, last - first + 1);
  if (fits(digits.size(), exponent) != Parse::Exact) return std::nullopt;
  APMDecimal decimal;
  decimal.negative_ = negative;
  decimal.digits_ = std::move(digits);
  decimal.exponent_ = static_cast<int>(exponent);
  return decimal;
}

std::optional<APMDecimal> APMDecimal::multipliedByInt64(std::int64_t factor) const {
  if (isZero() || factor == 0) return APMDecimal();
  // The magnitude of INT64_MIN does not fit an int64_t; it does fit unsigned.
  const auto bits = static_cast<std::uint64_t>(factor);
  const std::string multiplier = std::to_string(factor < 0 ? 0 - bits : bits);
  // Schoolbook multiplication, least significant digit first.
  std::vector<unsigned> product(digits_.size() + multiplier.size(), 0);
  // Each cell gathers its column's products uncarried; the next loop carries. For 2.5 times 4 the
  // cells are 20, 8 and 0, which become "100" at exponent -1, and fromParts trims that to "1" at
  // exponent 1, or 10.
  for (std::size_t i = 0; i < digits_.size(); ++i) {
    for (std::size_t j = 0; j < multiplier.size(); ++j) {
      product[i + j] += static_cast<unsigned>(digits_[digits_.size() - 1 - i] - '0') *
                        static_cast<unsigned>(multiplier[multiplier.size() - 1 - j] - '0');
    }
  }
  std::string digits(product.size(), '0');
  unsigned carry = 0;
  for (std::size_t k = 0; k < product.size(); ++k) {
    const unsigned sum = product[k] + carry;
    digits[product.size() - 1 - k] = static_cast<char>('0' + sum % 10);
    carry = sum / 10;
  }
  return fromParts(negative_ != (factor < 0), std::move(digits), exponent_);
}

// Only the exponent moves, and it is added as a long long so that a large power cannot overflow an
// int before the range check.
std::optional<APMDecimal> APMDecimal::multipliedByPowerOf10(int power) const {
  if (isZero()) return APMDecimal();
  return fromParts(negative_, digits_, static_cast<long long>(exponent_) + power);
}

// Drops the fraction, so -12.9 gives -12. The count of integer digits is the stored digits plus
// the exponent: "1234" at -2 has two.
std::optional<std::int64_t> APMDecimal::truncatedInt64() const {
  const long long integerDigits = static_cast<long long>(digits_.size()) + exponent_;
  if (isZero() || integerDigits <= 0) return 0;
  // Beyond 19 digits a number is out of range; up to 19 the magnitude fits
  // an unsigned 64-bit value.
  if (integerDigits > 19) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (long long k = 0; k < integerDigits; ++k) {
    const auto index = static_cast<std::size_t>(k);
    // Places past the stored digits are the zeros a positive exponent stands for, so "5" at
    // exponent 3 reads as 5000.
    const unsigned digit = index < digits_.size() ? static_cast<unsigned>(digits_[index] - '0') : 0;
    magnitude = magnitude * 10 + digit;
  }
  constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(INT64_MAX);
  // The negative range reaches one further, to 2^63. That magnitude has no positive int64_t, so
  // the last line returns INT64_MIN directly instead of negating.
  if (magnitude > kMaxMagnitude + (negative_ ? 1 : 0)) return std::nullopt;
  if (!negative_) return static_cast<std::int64_t>(magnitude);
  return magnitude == kMaxMagnitude + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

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
    // With equal leading places, text order is numeric order: "12" sorts before "125" as 1.2 does
    // before 1.25. Having no trailing zeros makes equal numbers equal strings.
    const int byDigits = a.digits_.compare(b.digits_);
    magnitude = byDigits <=> 0;
  }
  // Among negatives the larger magnitude is the smaller number, so the order is reversed.
  return a.negative_ ? 0 <=> magnitude : magnitude;
}

// Parses once to learn the reason for a refusal, then lets fromString parse again to build the
// result.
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
