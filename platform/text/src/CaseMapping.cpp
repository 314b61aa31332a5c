#include "platform/text/CaseMapping.h"

#include "IcuText.h"
#include "platform/text/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace platform::text {

namespace {

enum class Mapping { Lower, Upper, Fold };

std::u16string map(std::u16string_view text, Mapping mapping, std::string_view locale) {
  if (text.empty()) return {};
  const std::int32_t length = detail::icuLength(text.size());
  // ICU reads "" as the root locale (a null locale would be the process's).
  const std::string localeID(locale);
  // Most texts keep their length; a few characters grow (at most threefold).
  return detail::withBuffer<char16_t>(text.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
    switch (mapping) {
      case Mapping::Lower:
        return u_strToLower(out, capacity, text.data(), length, localeID.c_str(), status);
      case Mapping::Upper:
        return u_strToUpper(out, capacity, text.data(), length, localeID.c_str(), status);
      case Mapping::Fold:
        break;
    }
    return u_strFoldCase(out, capacity, text.data(), length, U_FOLD_CASE_DEFAULT, status);
  });
}

std::string mapUtf8(std::string_view utf8, Mapping mapping, std::string_view locale) {
  return utf8FromUtf16(map(utf16FromUtf8(utf8), mapping, locale));
}

}  // namespace

std::u16string toLower(std::u16string_view text, std::string_view locale) { return map(text, Mapping::Lower, locale); }
std::u16string toUpper(std::u16string_view text, std::string_view locale) { return map(text, Mapping::Upper, locale); }
std::string toLower(std::string_view utf8, std::string_view locale) { return mapUtf8(utf8, Mapping::Lower, locale); }
std::string toUpper(std::string_view utf8, std::string_view locale) { return mapUtf8(utf8, Mapping::Upper, locale); }
std::u16string foldCase(std::u16string_view text) { return map(text, Mapping::Fold, {}); }
std::string foldCase(std::string_view utf8) { return mapUtf8(utf8, Mapping::Fold, {}); }

}  // namespace platform::text
