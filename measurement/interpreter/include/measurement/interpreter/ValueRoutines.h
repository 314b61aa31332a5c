#pragma once

#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/RuntimeState.h"

#include <cstdint>
#include <optional>

namespace measurement::interpreter {

// Routines every command shares.

// Arrays, functions, maps and strings: the operands that make "+" join text
// and comparisons compare text.
bool APMPIsStringLike(const APMPRuntimeValue& value);
// A number or a string whose number is finite, not negative and whole.
bool APMPIsArrayIndex(const APMPRuntimeValue& value);
// The index APMPIsArrayIndex accepts, saturated to 64 bits; nothing for a
// name.
std::optional<std::uint64_t> arrayIndexOf(const APMPRuntimeValue& value);

// Both string conversions, unit by unit; false when one fails.
bool APMPStringValuesEqual(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error);
// Both number conversions, IEEE equality (NaN equals nothing).
bool APMPNumberValuesEqual(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error);
// The programs' "===": same kind, then numbers and booleans by number,
// strings by text, everything else by identity.
bool APMPStrictEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error);

// Truncates, wraps modulo 2^32 keeping the sign, then saturates to 32 bits
// (so 3e9 gives 2147483647, not a wrapped negative). NaN and infinities: 0.
std::int32_t APMPToInt32(double value);
// The same 32 bits read unsigned (-1 gives 4294967295).
std::uint32_t APMPToUint32(double value);
// NaN: 0; zeros and infinities as they are; else truncated toward zero.
double APMPToInteger(double value);
// Every other double-to-integer conversion: NaN gives 0, values beyond the
// range the nearest limit, never an undefined cast.
std::int64_t saturatingInt64(double value);

// A string value a program makes: within the string limit and the creation
// budget (error 19 and the undefined value otherwise). A null state checks
// only the length. The empty text is one shared value, free.
APMPRuntimeValue makeString(Text text, RuntimeState* state, APMPError& error);
// The one empty string value.
const APMPRuntimeValue& emptyString();

}  // namespace measurement::interpreter
