#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Scalar-value access to UTF-8 text for the name and length rules. Text that
// is not well-formed UTF-8 is read, never trusted: each ill-formed byte reads
// as one U+FFFD, which is no letter or digit, so such text fails the name
// rules and still has a length.
namespace measurement::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// The scalar value at `index`; advances `index` past it.
// Precondition: index < text.size().
char32_t nextScalar(std::string_view text, std::size_t& index);

// Whether the text is well-formed UTF-8.
bool isWellFormed(std::string_view text);
// Number of scalar values.
std::size_t scalarCount(std::string_view text);
// Number of UTF-16 code units.
std::size_t utf16Length(std::string_view text);
// The first `count` scalar values, as UTF-8 (ill-formed bytes become U+FFFD).
std::string scalarPrefix(std::string_view text, std::size_t count);
// The text with every ill-formed byte replaced by U+FFFD.
std::string wellFormed(std::string_view text);

void appendUtf8(std::string& out, char32_t scalar);

// Unicode letters (general category L), which excludes combining marks.
bool isLetter(char32_t scalar);
// Unicode decimal digits (general category Nd).
bool isDecimalDigit(char32_t scalar);
// Letters, decimal digits and "_".
bool isNameCharacter(char32_t scalar);

}  // namespace measurement::unicode
