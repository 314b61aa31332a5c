#include "platform/text/Unicode.h"

#include "IcuText.h"

#include <unicode/ustring.h>

namespace platform::text {

namespace {
constexpr UChar32 kReplacement = 0xFFFD;
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::int32_t length = detail::icuLength(utf8.size());
  // Never more UTF-16 units than UTF-8 bytes.
  return detail::withBuffer<char16_t>(utf8.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
    std::int32_t written = 0;
    u_strFromUTF8WithSub(out, capacity, &written, utf8.data(), length, kReplacement, nullptr, status);
    return written;
  });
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

}  // namespace platform::text
