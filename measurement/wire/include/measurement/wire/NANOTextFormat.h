#pragma once

#include <string>

#include "measurement/wire/NANOMessageBase.h"

// The text form of a wire message, the way protobuf's text format writes one:
// a field a line in slot order as "name: value", a submessage as "name {",
// its fields indented two spaces more, and "}", each element of a repeated
// field on a line of its own; absent fields and empty repeated fields are
// left out. Strings are quoted with C escapes and keep valid UTF-8 as it is;
// bytes (and strings that are not UTF-8) escape every byte outside printable
// ASCII in octal. Enums stand as their numbers; floating-point values in the
// shortest form that reads back the same ("nan", "inf", "-inf" beyond
// numbers). It is for people and tests to read: nothing parses it back.
namespace measurement {

// Every line ends with a line end and starts with `indent` spaces more; a
// message with nothing present, or without message info, gives "".
std::string apmProtoTextFormat(const NANOMessageBase& message, int indent = 0);

}  // namespace measurement
