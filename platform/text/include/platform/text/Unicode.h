#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Conversions between UTF-8 and UTF-16. Ill-formed input becomes U+FFFD:
// each byte that does not start a well-formed UTF-8 sequence (as
// platform::utf8 reads it, so lengths agree with utf8::utf16Length), each
// unpaired surrogate. The answer is always well formed. Safe from any
// thread.
std::u16string utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::u16string_view utf16);

// The number of characters a reader sees (extended grapheme clusters): "é"
// written as "e" and a combining accent is one, as is a flag of two
// regional indicators. Ill-formed bytes are read as utf16FromUtf8 reads them.
//
// This and the properties below answer ASCII themselves and ask ICU beyond
// it. Where ICU cannot be used (it is named once on standard error), each
// scalar counts as a character, and none beyond ASCII has a property.
std::size_t characterCount(std::string_view utf8);

// Character properties as Unicode defines them: letters (general category
// L, which excludes combining marks), decimal digits (Nd), and the
// White_Space property. A value beyond U+10FFFF has none of them.
bool isLetter(char32_t scalar);
bool isDecimalDigit(char32_t scalar);
bool isWhiteSpace(char32_t scalar);

// Opens ICU now, if it is not open yet and can be (it opens on first need,
// which takes milliseconds once per process): for a caller that times its
// calls into ICU and must not time that.
void openIcu();

}  // namespace platform::text
