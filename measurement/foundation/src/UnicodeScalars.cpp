/*
 * Classifies single scalars for the name rules by combining the platform's Unicode tables with the
 * underscore, without any ASCII-only shortcut.
 */
#include "UnicodeScalars.h"

#include "platform/text/Unicode.h"

namespace measurement::unicode {

bool isLetter(char32_t scalar) { return platform::text::isLetter(scalar); }

bool isDecimalDigit(char32_t scalar) { return platform::text::isDecimalDigit(scalar); }

bool isNameCharacter(char32_t scalar) {
  return scalar == U'_' || isLetter(scalar) || isDecimalDigit(scalar);
}

}  // namespace measurement::unicode
