/*
 * Converts between UTF-8 and UTF-16, counts the characters a reader sees and classifies single
 * scalars. ASCII input to the counting and classifying functions is answered directly; anything
 * else goes to the ICU functions reached through icuCommon(), which may be null. In that case
 * counting falls back to scalars and the three predicates answer false. Counting non-ASCII text
 * first runs it through utf16FromUtf8, because the break iterator works on UTF-16 units.
 */
#include "platform/text/Unicode.h"

#include "IcuText.h"
#include "platform/foundation/Utf8.h"
#include "IcuLibrary.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace platform::text {

namespace {

bool isAscii(std::string_view utf8) {
  for (const char byte : utf8) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view utf8) {
  // The program's one UTF-8 reading, so lengths agree with utf8::utf16Length.
  // Never more UTF-16 units than UTF-8 bytes.
  std::u16string out(utf8.size(), u'\0');
  std::size_t length = 0;
  for (std::size_t index = 0; index < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[index]);
    if (byte < 0x80) {
      out[length++] = static_cast<char16_t>(byte);
      ++index;
      continue;
    }
    // utf8::next moves index past what it read; this branch has no increment of its own, so the
    // loop relies on that to end.
    const char32_t scalar = utf8::next(utf8, index);
    if (scalar < 0x10000) {
      out[length++] = static_cast<char16_t>(scalar);
    } else {
      // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten,
      // 0x200, give 0xDE00.
      out[length++] = static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
    }
  }
  out.resize(length);
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  detail::icuLength(utf16.size());
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // Must be char32_t, since a joined pair exceeds 16 bits: 0xD83D 0xDE00 becomes 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. The ++i in the join consumes the low half, so it is not appended
    // again.
    char32_t unit = utf16[i];
    // A pair makes one scalar; a surrogate alone becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
      unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    utf8::append(out, unit);
  }
  return out;
}

std::size_t characterCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  if (isAscii(utf8)) {
    // In ASCII only CR LF joins two characters into one.
    std::size_t count = utf8.size();
    // Starts at 1 so that i - 1 is valid. "a\r\nb" has four bytes and one such pair, hence three
    // characters.
    for (std::size_t i = 1; i < utf8.size(); ++i) {
      if (utf8[i - 1] == '\r' && utf8[i] == '\n') --count;
    }
    return count;
  }
  const std::u16string units = utf16FromUtf8(utf8);
  const IcuCommon* icu = icuCommon();
  if (!icu) {
    // A character a scalar: the units that do not end a pair.
    return static_cast<std::size_t>(
        std::count_if(units.begin(), units.end(), [](char16_t unit) { return unit < 0xDC00 || unit > 0xDFFF; }));
  }
  UErrorCode status = U_ZERO_ERROR;
  // The iterator refers to the buffer of units without copying it, so units must outlive it.
  std::unique_ptr<UBreakIterator, decltype(icu->ubrk_close)> characters(
      icu->ubrk_open(UBRK_CHARACTER, "", units.data(), detail::icuLength(units.size()), &status), icu->ubrk_close);
  if (U_FAILURE(status)) throw std::runtime_error("ICU: " + detail::errorName(status));
  // Iteration starts at boundary 0, which is not counted; each step then lands on the end of one
  // character.
  std::size_t count = 0;
  while (icu->ubrk_next(characters.get()) != UBRK_DONE) ++count;
  return count;
}

bool isLetter(char32_t scalar) {
  if (scalar < 0x80) return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z');
  const IcuCommon* icu = icuCommon();
  // U_MASK turns the category into a bit, so one test covers all the letter categories.
  return icu && (U_MASK(icu->u_charType(static_cast<UChar32>(scalar))) & U_GC_L_MASK) != 0;
}

bool isDecimalDigit(char32_t scalar) {
  if (scalar < 0x80) return scalar >= '0' && scalar <= '9';
  const IcuCommon* icu = icuCommon();
  return icu && icu->u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWhiteSpace(char32_t scalar) {
  // Tab, line feed, vertical tab, form feed, carriage return and space.
  if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
  const IcuCommon* icu = icuCommon();
  return icu && icu->u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

}  // namespace platform::text
