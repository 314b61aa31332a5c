#include "UnicodeScalars.h"

#include <unicode/uchar.h>

namespace measurement::unicode {

char32_t nextScalar(std::string_view text, std::size_t& index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) {
    ++index;
    return lead;
  }
  std::size_t length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    ++index;
    return kReplacement;
  }
  if (text.size() - index < length) {
    ++index;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) {
      ++index;
      return kReplacement;
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    ++index;
    return kReplacement;
  }
  index += length;
  return scalar;
}

bool isWellFormed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t before = i;
    // A well-formed U+FFFD takes three bytes; an ill-formed byte reads as one.
    if (nextScalar(text, i) == kReplacement && i - before == 1) return false;
  }
  return true;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) nextScalar(text, i);
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) count += nextScalar(text, i) > 0xFFFF ? 2 : 1;
  return count;
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string scalarPrefix(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) {
    appendUtf8(out, nextScalar(text, i));
  }
  return out;
}

std::string wellFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) appendUtf8(out, nextScalar(text, i));
  return out;
}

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
