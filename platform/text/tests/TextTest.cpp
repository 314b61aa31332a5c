#include "platform/foundation/Utf8.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/uregex.h>

#include <atomic>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace platform::text;

TEST(Unicode, ConvertsBothWaysAndReplacesIllFormedSequences) {
  EXPECT_EQ(utf16FromUtf8("a\xC3\xA4\xF0\x9F\x98\x80"), u"a\u00E4\U0001F600");
  EXPECT_EQ(utf8FromUtf16(u"a\u00E4\U0001F600"), "a\xC3\xA4\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16FromUtf8(""), u"");
  // A stray continuation byte, an overlong form and a truncated sequence.
  EXPECT_EQ(utf16FromUtf8("a\x80" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf16FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf16FromUtf8("x\xE2\x82"), u"x\uFFFD\uFFFD");
  for (std::string_view text : {"a\x80" "b", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98\x80\xF0\x9F"}) {
    EXPECT_EQ(utf16FromUtf8(text).size(), platform::utf8::utf16Length(text));
  }
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf8FromUtf16(loneSurrogate), "a\xEF\xBF\xBD" "b");
}

TEST(Unicode, CountsCharactersAsReadersSeeThem) {
  struct Row {
    std::string_view text;
    std::size_t characters;
  };
  const Row rows[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xA4", 2},                          // precomposed
      {"e\xCC\x81", 1},                          // e + combining acute
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},  // a flag: two regional indicators
      {"\r\n", 1},
      {"a\x80" "b", 3},                           // a stray byte is a character of its own
  };
  for (const Row& row : rows) EXPECT_EQ(characterCount(row.text), row.characters) << row.text;
}

TEST(CaseMapping, UsesFullMappingsAndTheGivenLocale) {
  struct Case {
    std::string in;
    std::string lower, upper, folded;
  };
  const Case cases[] = {
      {"Straße", "straße", "STRASSE", "strasse"},
      {"ÄÖÜ", "äöü", "ÄÖÜ", "äöü"},
      {"ΣΑΣ", "σας", "ΣΑΣ", "σασ"},  // final sigma when lower-casing, plain sigma when folding
      {"ﬁ", "ﬁ", "FI", "fi"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toLower(c.in), c.lower);
    EXPECT_EQ(toUpper(c.in), c.upper);
    EXPECT_EQ(foldCase(c.in), c.folded);
    EXPECT_EQ(foldCase(utf16FromUtf8(c.in)), utf16FromUtf8(c.folded));
  }
  EXPECT_EQ(foldCase("STRASSE"), foldCase("straße"));
  EXPECT_EQ(toUpper("i"), "I");
  EXPECT_EQ(toUpper("i", "tr"), "İ");
  EXPECT_EQ(toLower("I", "tr"), "ı");
  EXPECT_EQ(toLower(u"İ"), u"i\u0307");
  EXPECT_EQ(toLower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(Regex, FindsTheFirstMatchInUtf16Units) {
  auto digit = Regex::compile("[0-9]+");
  ASSERT_TRUE(digit);
  auto found = digit->find(u"\U0001F600a12b3");
  ASSERT_FALSE(found.failed());
  ASSERT_TRUE(found.found());
  EXPECT_EQ(found.match->start, 3u);  // the emoji is two units
  EXPECT_EQ(found.match->length, 2u);
  EXPECT_EQ(found.match->text, u"12");
  EXPECT_FALSE(digit->find("abc").found());
  EXPECT_FALSE(digit->find("abc").failed());

  EXPECT_FALSE(Regex::compile("^pur")->find("Purchase").found());
  EXPECT_TRUE(Regex::compile("^pur", {.caseInsensitive = true})->find("Purchase").found());
  EXPECT_TRUE(Regex::compile("straße", {.caseInsensitive = true})->find("STRASSE").found());
  EXPECT_EQ(Regex::compile("")->find("abc").match->length, 0u);
  EXPECT_EQ(Regex::compile(u"b")->pattern(), u"b");
}

TEST(Regex, ReportsPatternErrorsWithIcusCodeAndOffset) {
  RegexError error;
  EXPECT_FALSE(Regex::compile("ab(", {}, &error));
  EXPECT_EQ(error.failure, RegexFailure::Pattern);
  EXPECT_EQ(error.name, "U_REGEX_MISMATCHED_PAREN");
  EXPECT_NE(error.code, 0);
  ASSERT_TRUE(error.offset);
  EXPECT_EQ(error.description(), "U_REGEX_MISMATCHED_PAREN at offset " + std::to_string(*error.offset));
  EXPECT_FALSE(Regex::compile("a{2,1}", {}, &error));
  EXPECT_FALSE(Regex::compile("[z-a]", {}, &error));
  EXPECT_FALSE(Regex::compile("*"));
}

TEST(Regex, LimitsEndRunawaySearches) {
  auto nested = Regex::compile("(a+)+$");
  ASSERT_TRUE(nested);
  std::string hostile(30, 'a');
  hostile += 'b';
  auto timedOut = nested->find(hostile);
  ASSERT_TRUE(timedOut.failed());
  EXPECT_EQ(timedOut.error->failure, RegexFailure::TimeLimit);
  EXPECT_EQ(timedOut.error->name, "U_REGEX_TIME_OUT");

  // Each repetition of a group with alternatives keeps a backtracking frame.
  auto alternatives = Regex::compile("(?:a|b)*c");
  const std::string longText(200000, 'a');
  auto overflowed = alternatives->find(longText, {.timeLimit = 0, .stackLimit = 4096, .progress = {}});
  ASSERT_TRUE(overflowed.failed());
  EXPECT_EQ(overflowed.error->failure, RegexFailure::StackLimit);

  int calls = 0;
  auto stopped = nested->find(hostile, {.timeLimit = 0, .progress = [&](const RegexProgress& done) {
                                          ++calls;
                                          return done.timeUnits < 3;
                                        }});
  ASSERT_TRUE(stopped.failed());
  EXPECT_EQ(stopped.error->failure, RegexFailure::Stopped);
  // One report for each place tried before the third time unit, none after.
  EXPECT_GE(calls, 3);
  EXPECT_LT(calls, 40);
  auto thrown = nested->find(hostile, {.timeLimit = 0, .progress = [](const RegexProgress&) -> bool {
                                         throw std::runtime_error("budget");
                                       }});
  ASSERT_TRUE(thrown.failed());
  EXPECT_EQ(thrown.error->failure, RegexFailure::Stopped);
}

// ICU's own first match of `pattern` in `text` handed over whole, as
// [start, end), or nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> icuFind(std::u16string_view pattern,
                                                             std::u16string_view text, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* regex =
      uregex_open(pattern.empty() ? u"" : pattern.data(), pattern.empty() ? -1 : static_cast<std::int32_t>(pattern.size()),
                  caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, nullptr, &status);
  uregex_setText(regex, text.data(), static_cast<std::int32_t>(text.size()), &status);
  uregex_setTimeLimit(regex, 0, &status);
  std::optional<std::pair<std::int64_t, std::int64_t>> found;
  if (uregex_findNext(regex, &status))
    found.emplace(uregex_start64(regex, 0, &status), uregex_end64(regex, 0, &status));
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  uregex_close(regex);
  return found;
}

// A text longer than a piece is handed to ICU in pieces; what a pattern
// needs may straddle two of them, and the answers are those of the whole.
TEST(Regex, LongTextsAnswerAsWholeOnes) {
  const std::size_t piece = Regex::kPieceUnits;
  auto at = [&](std::size_t where, std::u16string_view middle, std::size_t after = 300) {
    return std::u16string(where, u'a') + std::u16string(middle) + std::u16string(after, u'a');
  };
  struct Case {
    std::u16string pattern;
    std::u16string text;
    bool caseInsensitive = false;
  };
  const Case cases[] = {
      // A surrogate pair across the first boundary; a lone one at it.
      {u"\\x{1F600}a", at(piece - 1, u"\U0001F600")},
      {u"[^a]", at(piece - 1, u"\U0001F600")},
      {u"\\x{D800}b", at(piece - 1, std::u16string{char16_t{0xD800}, u'b'})},
      // A back-reference whose halves lie in different pieces.
      {u"(b[a-z]{19})\\1", at(piece - 30, u"bcdefghijklmnopqrstubcdefghijklmnopqrstu")},
      {u"(?i)(b[a-z]{19})\\1", at(3 * piece - 25, u"bcdefghijklmnopqrstuBCDEFGHIJKLMNOPQRSTU")},
      // A look-behind reaching back into the previous piece.
      {u"(?<=q{10})z", at(piece - 5, u"qqqqqqqqqqz")},
      {u"(?<!a)z", at(piece, u"qz")},
      // Case folding that expands across the boundary.
      {u"(?i)stra\\u00dfe", at(piece - 3, u"STRASSE")},
      {u"(?i)STRASSE", at(piece - 3, u"stra\u00dfe")},
      // Word boundaries, ends and nothing.
      {u"\\bword\\b", at(piece - 2, u" word ")},
      {u"a$", at(2 * piece, u"")},
      {u"^a{600}", at(2 * piece, u"")},
      {u"x", at(2 * piece, u"")},
      {u"", at(2 * piece, u"")},
      {u"[ab]+b", at(600, u"")},
      {u"(?:a|b)*?c", at(900, u"c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::text::utf8FromUtf16(c.pattern));
    ASSERT_GT(c.text.size(), piece);
    auto regex = Regex::compile(c.pattern, {.caseInsensitive = c.caseInsensitive});
    ASSERT_TRUE(regex);
    const RegexFindResult result = regex->find(c.text, {.timeLimit = 0, .progress = {}});
    ASSERT_FALSE(result.failed()) << result.error->description();
    const auto expected = icuFind(c.pattern, c.text, c.caseInsensitive);
    ASSERT_EQ(result.found(), expected.has_value());
    if (!expected) continue;
    EXPECT_EQ(result.match->start, static_cast<std::size_t>(expected->first));
    EXPECT_EQ(result.match->start + result.match->length, static_cast<std::size_t>(expected->second));
    EXPECT_EQ(result.match->text, c.text.substr(result.match->start, result.match->length));
  }
}

// What a search reports: the places its scan for a start passed (also those
// a pattern's first characters let it skip), the pieces of a long text it
// fetched, and its time units.
TEST(Regex, ReportsTheWorkItDoes) {
  auto lastReport = [](std::u16string_view pattern, std::u16string_view text) {
    RegexProgress last;
    auto regex = Regex::compile(pattern);
    EXPECT_TRUE(regex);
    regex->find(text, {.timeLimit = 0, .progress = [&](const RegexProgress& done) {
                         EXPECT_GE(done.startIndex, last.startIndex);
                         EXPECT_GE(done.unitsFetched, last.unitsFetched);
                         EXPECT_GE(done.timeUnits, last.timeUnits);
                         last = done;
                         return true;
                       }});
    return last;
  };
  const std::u16string mu(20'000, u'μ');
  RegexProgress skipped = lastReport(u"\\p{Lu}q", mu);
  EXPECT_GE(skipped.startIndex, 19'000);
  EXPECT_GE(skipped.unitsFetched, 19'000);
  EXPECT_EQ(skipped.timeUnits, 0);
  RegexProgress shortText = lastReport(u"[qz]q", mu.substr(0, Regex::kPieceUnits));
  EXPECT_GE(shortText.startIndex, static_cast<std::int64_t>(Regex::kPieceUnits) - 2);
  EXPECT_EQ(shortText.unitsFetched, 0);
  // Comparing a back-reference walks the text: fetched again and again.
  const std::u16string as(600, u'a');
  EXPECT_GE(lastReport(u"(a+)\\1x", as).unitsFetched, 20'000);
  EXPECT_GE(lastReport(u"(a+)+$", u"aaaaaaaaaaaaaaaaaaaab").timeUnits, 10);
}

// A search stopped while it walks a long text (here comparing a capture of
// half the text a hundred times a step) ends as Stopped, with no report
// after the stop: what is left of the text reads as absent, so the engine
// gives up within the step it is in.
TEST(Regex, AStopInsideALongTextEndsTheSearch) {
  std::u16string pattern = u"^(.*)";
  for (int i = 0; i < 100; ++i) pattern += u"(?=\\1)";
  pattern += u"x";
  auto regex = Regex::compile(pattern);
  ASSERT_TRUE(regex);
  const std::u16string as(100'000, u'a');
  int reportsAfterStop = 0;
  bool stopped = false;
  const RegexFindResult result = regex->find(as, {.timeLimit = 0, .progress = [&](const RegexProgress& done) {
                                                    reportsAfterStop += stopped;
                                                    stopped = done.unitsFetched > 20'000'000;
                                                    return !stopped;
                                                  }});
  ASSERT_TRUE(result.failed());
  EXPECT_EQ(result.error->failure, RegexFailure::Stopped);
  EXPECT_EQ(reportsAfterStop, 0);
}

TEST(Regex, OnePatternSearchesFromSeveralThreads) {
  auto pattern = Regex::compile("b+", {.caseInsensitive = true});
  ASSERT_TRUE(pattern);
  std::atomic<int> matched = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, copy = *pattern, i] {
      const std::string text = std::string(static_cast<std::size_t>(i), 'a') + "BBb";
      for (int round = 0; round < 50; ++round) {
        auto found = copy.find(text);
        if (found.found() && found.match->start == static_cast<std::size_t>(i) && found.match->length == 3) ++matched;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched, 200);
}

}  // namespace
