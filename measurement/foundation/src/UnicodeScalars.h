#pragma once

#include "platform/foundation/Utf8.h"

// Character classes for the name rules. Text is decoded by platform::utf8,
// whose U+FFFD for an ill-formed byte is no letter or digit, so such text
// fails the name rules and still has a length.
namespace measurement::unicode {

// Unicode letters (general category L), which excludes combining marks.
bool isLetter(char32_t scalar);
// Unicode decimal digits (general category Nd).
bool isDecimalDigit(char32_t scalar);
// Letters, decimal digits and "_".
bool isNameCharacter(char32_t scalar);

}  // namespace measurement::unicode
