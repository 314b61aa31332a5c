#include "platform/text/Unicode.h"

#include "IcuText.h"
#include "platform/foundation/Utf8.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <memory>
#include <stdexcept>

namespace platform::text {

namespace {
constexpr UChar32 kReplacement = 0xFFFD;
}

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
    const char32_t scalar = utf8::next(utf8, index);
    if (scalar < 0x10000) {
      out[length++] = static_cast<char16_t>(scalar);
    } else {
      out[length++] = static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
    }
  }
  out.resize(length);
  return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  const std::int32_t length = detail::icuLength(utf16.size());
  return detail::withBuffer<char>(utf16.size() * 3, [&](char* out, std::int32_t capacity, UErrorCode* status) {
    std::int32_t written = 0;
    u_strToUTF8WithSub(out, capacity, &written, utf16.data(), length, kReplacement, nullptr, status);
    return written;
  });
}

std::size_t characterCount(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const std::u16string units = utf16FromUtf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> characters(
      ubrk_open(UBRK_CHARACTER, "", units.data(), detail::icuLength(units.size()), &status),
      &ubrk_close);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU: ") + u_errorName(status));
  std::size_t count = 0;
  while (ubrk_next(characters.get()) != UBRK_DONE) ++count;
  return count;
}

}  // namespace platform::text
