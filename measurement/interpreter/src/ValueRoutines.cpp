/*
 * Converts, compares and creates runtime values under the interpreter's rules. Comparisons go from
 * the strict test down to helpers for numbers or texts, and the numeric helpers turn doubles into
 * integers without an out-of-range cast. Where a routine takes an APMPError, a false or undefined
 * result is ambiguous until the caller has checked that error.
 */
#include "measurement/interpreter/ValueRoutines.h"

#include "platform/foundation/NoDestructor.h"

#include <cmath>
#include <limits>

namespace measurement::interpreter {

bool APMPIsStringLike(const APMPRuntimeValue& value) {
  switch (value.kind()) {
    case APMPRuntimeValue::Kind::Array:
    case APMPRuntimeValue::Kind::Function:
    case APMPRuntimeValue::Kind::Map:
    case APMPRuntimeValue::Kind::String:
      return true;
    default:
      return false;
  }
}

// Numbers and numeric strings qualify, other kinds do not, even if they could convert to a number.
// A failed conversion stays in the local error, so the caller just sees "not an index". 1.5 and -1
// are refused, while -0.0 passes and becomes 0.
std::optional<std::uint64_t> arrayIndexOf(const APMPRuntimeValue& value) {
  if (!value.isNumber() && !value.isString()) return std::nullopt;
  APMPError error;
  const double number = value.doubleValueOrError(error);
  if (error || !std::isfinite(number) || number < 0 || std::trunc(number) != number)
    return std::nullopt;
  // 2^64 and above saturate; every such index is beyond any array anyway.
  if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(number);
}

bool APMPIsArrayIndex(const APMPRuntimeValue& value) {
  return arrayIndexOf(value).has_value();
}

bool APMPStringValuesEqual(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error) {
  // These outlive the views, which may point into them when a value has to be converted to text.
  Text xStorage;
  Text yStorage;
  const TextView x = a.textViewOrError(xStorage, error);
  if (error) return false;
  const TextView y = b.textViewOrError(yStorage, error);
  if (error) return false;
  // Texts of different lengths differ without a look at their units.
  if (x.size() != y.size()) return false;
  // The work is charged before the units are compared, so a refused charge ends the call with the
  // error set and the comparison not run.
  if (!chargeActiveTextWork(x.size(), error)) return false;
  return x == y;
}

bool APMPNumberValuesEqual(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error) {
  const double x = a.doubleValueOrError(error);
  if (error) return false;
  const double y = b.doubleValueOrError(error);
  if (error) return false;
  // Ordinary double equality: NaN differs from itself, and 0 equals -0.
  return x == y;
}

bool APMPStrictEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error) {
  // Different kinds are never equal and nothing is converted, so the number 1 and the string "1"
  // differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case APMPRuntimeValue::Kind::Number:
    case APMPRuntimeValue::Kind::Boolean:
      return APMPNumberValuesEqual(a, b, error);
    case APMPRuntimeValue::Kind::String:
      // Values that share one text are equal at once, with no text work charged.
      if (a.sharedText() == b.sharedText()) return true;
      return APMPStringValuesEqual(a, b, error);
    default:
      return a.isIdenticalTo(b);
  }
}

std::int32_t APMPToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod keeps the sign of its first operand, so the remainder lies strictly between -2^32 and
  // 2^32; 4294967301 leaves 5.
  const double remainder = std::fmod(std::trunc(value), 4294967296.0);
  if (remainder >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (remainder < -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(remainder);
}

std::uint32_t APMPToUint32(double value) {
  return static_cast<std::uint32_t>(APMPToInt32(value));
}

double APMPToInteger(double value) {
  if (std::isnan(value)) return 0;
  // Zero is returned as it came, keeping the sign of -0, and infinities stay infinite.
  if (value == 0 || std::isinf(value)) return value;
  return std::trunc(value);
}

// The bounds are tested before the cast because converting an out-of-range double to an integer is
// undefined behaviour. Infinities are caught by the same tests, and NaN becomes 0.
std::int64_t saturatingInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

const APMPRuntimeValue& emptyString() {
  static const platform::NoDestructor<APMPRuntimeValue> empty(APMPRuntimeValue::string(Text()));
  return *empty;
}

// Empty text reuses the shared value and costs nothing. With a state the length is charged to it
// before the value is made; without one only the length limit applies, and a text of exactly
// kMaxStringLength passes. On failure the result is undefined and error is set.
APMPRuntimeValue makeString(Text text, RuntimeState* state, APMPError& error) {
  if (text.empty()) return emptyString();
  if (state != nullptr) {
    if (!state->chargeString(text.size(), error)) return {};
  } else if (text.size() > RuntimeLimits::kMaxStringLength) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  return APMPRuntimeValue::string(std::move(text));
}

}  // namespace measurement::interpreter
