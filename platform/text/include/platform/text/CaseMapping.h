#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Full Unicode case mappings: one character may become several ("ß" upper
// cases to "SS"), so the length may change. `locale` is an ICU locale
// identifier ("tr", "de_AT"); empty means the root locale, the mapping that
// depends on no language. Ill-formed UTF-8 is mapped after its ill-formed
// sequences became U+FFFD; unpaired surrogates of UTF-16 text stay as they
// are. Safe from any thread. Where ICU cannot be used (it is named once on
// standard error), only ASCII letters change, as in the root locale.
std::u16string toLower(std::u16string_view text, std::string_view locale = {});
std::u16string toUpper(std::u16string_view text, std::string_view locale = {});
std::string toLower(std::string_view utf8, std::string_view locale = {});
std::string toUpper(std::string_view utf8, std::string_view locale = {});

// Default case folding, the form in which texts that differ only in case
// compare equal ("Straße" and "STRASSE" both fold to "strasse").
std::u16string foldCase(std::u16string_view text);
std::string foldCase(std::string_view utf8);

}  // namespace platform::text
