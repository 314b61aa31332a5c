#pragma once

#include <optional>
#include <string_view>

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOObject.h"

// Conversions between experiment flag values and APMPBFlag messages, for the
// experiment service. They keep no state and may be called from any thread.
namespace measurement {

// The flag's value: its int64 value when present, else its double, else its
// string, else its bool; nothing for a null flag or one without a value.
std::optional<NANOObject> apmFlagValue(const APMPBFlag* flag);

// A flag named `name` holding `value`: a string goes to the string value, a
// floating-point number to the double value, any other number to the int64
// value. A null name (850000), a name that is not UTF-8 text (850001) or a
// value that is neither a number nor UTF-8 text (850002) is logged through
// the wire monitor at level 1 and answers nothing.
std::optional<APMPBFlag> apmFlagWithNameAndValue(const NANOObject* name, const NANOObject* value);

}  // namespace measurement
