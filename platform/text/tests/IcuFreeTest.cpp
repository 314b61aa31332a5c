// The answers given without ICU (ASCII text, UTF-16 to UTF-8) against ICU's
// own, called directly.
#include "platform/text/CaseMapping.h"
#include "platform/text/Unicode.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::text;

enum class Mapping { Lower, Upper, Fold };

// Three units for each input unit is the most a full case mapping needs, and the extra one keeps
// the buffer from being empty for empty text. The locale has no effect on Fold, as u_strFoldCase
// takes none.
std::u16string icuMapped(const std::u16string& text, Mapping mapping, const std::string& locale) {
  std::u16string out(text.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const auto capacity = static_cast<std::int32_t>(out.size());
  const auto length = static_cast<std::int32_t>(text.size());
  const std::int32_t written =
      mapping == Mapping::Lower   ? u_strToLower(out.data(), capacity, text.data(), length, locale.c_str(), &status)
      : mapping == Mapping::Upper ? u_strToUpper(out.data(), capacity, text.data(), length, locale.c_str(), &status)
                                  : u_strFoldCase(out.data(), capacity, text.data(), length, U_FOLD_CASE_DEFAULT, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  // ICU returns the length it wrote; cutting to it drops the unused zeros, which would otherwise
  // make every comparison fail.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// One UTF-16 unit takes at most three UTF-8 bytes, and a pair takes four for its two units, so the
// buffer always suffices. Passing 0xFFFD makes ICU replace lone surrogates instead of reporting an
// error, which is the behaviour utf8FromUtf16 is compared with.
std::string icuUtf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t written = 0;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &written, text.data(),
                     static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Each char is widened to one unit without decoding, so the text must be ASCII; a UTF-8 sequence
// would turn into several wrong units.
std::size_t icuCharacters(const std::string& text) {
  const std::u16string units(text.begin(), text.end());  // ASCII
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<std::int32_t>(units.size()), &status), &ubrk_close);
  EXPECT_TRUE(U_SUCCESS(status));
  std::size_t count = 0;
  while (ubrk_next(breaks.get()) != UBRK_DONE) ++count;
  return count;
}

// Gives the 127 characters from 0x01 to 0x7F in order. NUL is left out, so tests that need it add
// it themselves.
std::string allAscii() {
  std::string text;
  for (int c = 1; c < 0x80; ++c) text += static_cast<char>(c);
  return text;
}

TEST(IcuFree, AsciiCharacterPropertiesAreIcus) {
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(isLetter(c), (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0);
    EXPECT_EQ(isDecimalDigit(c), u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER);
    EXPECT_EQ(isWhiteSpace(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0);
  }
  // Beyond ASCII, ICU answers.
  EXPECT_TRUE(isLetter(U'\u00E4'));
  // U+0301 is a combining mark, not a letter, while U+0663 is an Arabic-Indic digit and U+3000 the
  // ideographic space. U+200B has no width and lacks the White_Space property. 0x110000 lies just
  // past the last code point.
  EXPECT_FALSE(isLetter(U'\u0301'));
  EXPECT_TRUE(isDecimalDigit(U'\u0663'));
  EXPECT_TRUE(isWhiteSpace(U'\u3000'));
  EXPECT_FALSE(isWhiteSpace(U'\u200B'));
  EXPECT_FALSE(isLetter(0x110000));
}

TEST(IcuFree, AsciiCaseMappingIsIcusInEveryLocale) {
  const std::string ascii = allAscii();
  const std::u16string units(ascii.begin(), ascii.end());
  // The languages whose i differs, in the spellings ICU takes, and others.
  for (const std::string locale : {"", "en", "en_US", "de-AT", "el", "nl", "hy", "tr", "TR", "tr_TR", "tur",
                                   "az", "az@x", "lt", "LIT", "trx", "t", "x1"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(toLower(units, locale), icuMapped(units, Mapping::Lower, locale));
    EXPECT_EQ(toUpper(units, locale), icuMapped(units, Mapping::Upper, locale));
    EXPECT_EQ(utf16FromUtf8(toLower(ascii, locale)), icuMapped(units, Mapping::Lower, locale));
    EXPECT_EQ(utf16FromUtf8(toUpper(ascii, locale)), icuMapped(units, Mapping::Upper, locale));
  }
  EXPECT_EQ(foldCase(units), icuMapped(units, Mapping::Fold, ""));
  EXPECT_EQ(utf16FromUtf8(foldCase(ascii)), icuMapped(units, Mapping::Fold, ""));
}

TEST(IcuFree, AsciiCharacterCountIsIcus) {
  std::vector<std::string> texts = {allAscii(), "\r\n", "\n\r", "\r\r\n\n", "a\r\nb", "\r", "\x7f\r\n\x01"};
  // Runs over the characters with rules of their own: CR, LF, controls.
  std::mt19937 random(7);
  // The explicit length 7 takes the literal without its terminator; the NUL is then appended as an
  // eighth character, so the modulo below picks among eight.
  const std::string alphabet = std::string("\r\n\t a\x7f\x1f", 7) + '\0';
  for (int i = 0; i < 20; ++i) {
    std::string text;
    for (int k = 0; k < 200; ++k) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) EXPECT_EQ(characterCount(text), icuCharacters(text));
}

// The pieces sit at the edges where the UTF-8 length changes: 0x7F takes one byte, 0x80 and 0x7FF
// two, 0x800 three. Of the surrogates, 0xD800 with 0xDC00 makes U+10000 and 0xDBFF with 0xDFFF
// makes U+10FFFF, the first and last scalars that need a pair.
TEST(IcuFree, Utf8FromUtf16IsIcus) {
  // Paired and lone surrogates in every order, among other units.
  const char16_t pieces[] = {u'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFD, 0};
  // The standard fixes this generator's output for a given seed, so a failing text comes up again
  // on each run.
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    std::u16string text;
    for (int k = 0; k < 12; ++k) text += pieces[random() % std::size(pieces)];
    EXPECT_EQ(utf8FromUtf16(text), icuUtf8(text));
  }
}

}  // namespace
