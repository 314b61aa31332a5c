#include "platform/text/CaseMapping.h"

#include "IcuText.h"
#include "IcuLibrary.h"
#include "platform/text/Unicode.h"

#include <algorithm>

namespace platform::text {

namespace {

enum class Mapping { Lower, Upper, Fold };

// Whether ASCII text maps in `locale` as in the root locale: everywhere but
// in the languages with a dotted and a dotless i (Turkish, Azerbaijani) and
// in Lithuanian, whose i keeps its dot above accents. Identifiers of another
// shape are left to ICU.
bool asciiMapsAsRoot(std::string_view locale) {
  if (locale.empty()) return true;
  const std::size_t end = locale.find_first_of("_-@.");
  const std::string_view language = locale.substr(0, end);
  if (language.size() < 2 || language.size() > 3) return false;
  std::string lower;
  for (const char c : language) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    lower += static_cast<char>(c | 0x20);
  }
  for (const char* special : {"tr", "tur", "az", "aze", "lt", "lit"}) {
    if (lower == special) return false;
  }
  return true;
}

template <class Char>
bool isAscii(std::basic_string_view<Char> text) {
  return std::all_of(text.begin(), text.end(), [](Char c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

// ASCII letters change case and nothing else does; folding is lower-casing.
template <class Char>
std::basic_string<Char> mapAscii(std::basic_string_view<Char> text, Mapping mapping) {
  std::basic_string<Char> out(text);
  for (Char& c : out) {
    if (mapping == Mapping::Upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<Char>(c ^ 0x20);
  }
  return out;
}

std::u16string map(std::u16string_view text, Mapping mapping, std::string_view locale) {
  if (text.empty()) return {};
  const std::int32_t length = detail::icuLength(text.size());
  if (isAscii(text) && asciiMapsAsRoot(locale)) return mapAscii(text, mapping);
  // Without ICU only ASCII letters change, as in the root locale.
  const IcuCommon* icu = icuCommon();
  if (!icu) return mapAscii(text, mapping);
  // ICU reads "" as the root locale (a null locale would be the process's).
  const std::string localeID(locale);
  // Most texts keep their length; a few characters grow (at most threefold).
  return detail::withBuffer<char16_t>(text.size(), [&](char16_t* out, std::int32_t capacity, UErrorCode* status) {
    switch (mapping) {
      case Mapping::Lower:
        return icu->u_strToLower(out, capacity, text.data(), length, localeID.c_str(), status);
      case Mapping::Upper:
        return icu->u_strToUpper(out, capacity, text.data(), length, localeID.c_str(), status);
      case Mapping::Fold:
        break;
    }
    return icu->u_strFoldCase(out, capacity, text.data(), length, U_FOLD_CASE_DEFAULT, status);
  });
}

std::string mapUtf8(std::string_view utf8, Mapping mapping, std::string_view locale) {
  if (isAscii(utf8) && asciiMapsAsRoot(locale)) {
    detail::icuLength(utf8.size());  // the same limit as through ICU
    return mapAscii(utf8, mapping);
  }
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
