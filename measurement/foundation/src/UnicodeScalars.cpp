#include "UnicodeScalars.h"

#include <unicode/uchar.h>

namespace measurement::unicode {

bool isLetter(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0;
}

bool isDecimalDigit(char32_t scalar) {
  return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isNameCharacter(char32_t scalar) {
  return scalar == U'_' || isLetter(scalar) || isDecimalDigit(scalar);
}

}  // namespace measurement::unicode
