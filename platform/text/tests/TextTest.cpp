#include "platform/foundation/Utf8.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <atomic>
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
  auto stopped = nested->find(hostile, {.timeLimit = 0, .progress = [&](std::int64_t units) {
                                          ++calls;
                                          return units < 3;
                                        }});
  ASSERT_TRUE(stopped.failed());
  EXPECT_EQ(stopped.error->failure, RegexFailure::Stopped);
  EXPECT_EQ(calls, 3);
  auto thrown = nested->find(hostile, {.timeLimit = 0, .progress = [](std::int64_t) -> bool {
                                         throw std::runtime_error("budget");
                                       }});
  ASSERT_TRUE(thrown.failed());
  EXPECT_EQ(thrown.error->failure, RegexFailure::Stopped);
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
