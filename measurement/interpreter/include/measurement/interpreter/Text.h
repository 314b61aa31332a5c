#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace measurement::interpreter {

// Program text is UTF-16, as programs index and measure it in UTF-16 units.
using Text = std::u16string;
using TextView = std::u16string_view;

// The one place where text crosses between the interpreter and the rest of
// the component. Invalid UTF-8 and lone surrogates become U+FFFD, so what
// leaves is always valid UTF-8.
Text utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(TextView utf16);

// An ASCII literal as program text (names, fixed answers).
Text asciiText(std::string_view ascii);

// Plain, unit-by-unit order (-1, 0 or 1), adding the units it looked at
// (the common prefix and the first difference) to `units`, so the caller
// can charge what the comparison touched.
int compareText(TextView a, TextView b, std::uint64_t& units);

// Unicode White_Space, the set trimmed from numbers and by "trim".
bool isWhiteSpace(char32_t c);
// The text without white space at both ends (surrogates are never blanks).
TextView trimWhiteSpace(TextView text);

// The program's number form: "NaN", "Infinity", "-Infinity", "0" for both
// zeros; shortest round-trip digits, plainly written for 1e-6 <= |x| < 1e21,
// else as "1.5e-7" or "1e+21".
std::string numberToAscii(double value);
Text numberToText(double value);

// The program's reading of text as a number: blanks around are ignored, an
// empty text is 0, exactly "NaN", "Infinity" and "-Infinity" are themselves,
// else one decimal literal (sign, digits, fraction, exponent) that must use
// up the whole text, or NaN. Overflow gives an infinity, underflow a zero.
double textToNumber(TextView text);

}  // namespace measurement::interpreter
