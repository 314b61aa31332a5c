/*
 * Pins down how numbers are printed and read back, how UTF-8 and UTF-16 convert into each other,
 * and which blanks are trimmed. Two tests walk tables of input and expected result; the last
 * compares the blank check with ICU over the whole code point range.
 */
#include "measurement/interpreter/Text.h"

#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace measurement::interpreter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TextTest, NumbersPrintInShortestForm) {
  struct Case {
    double number;
    const char* text;
  };
  // Plain digits serve from 0.000001 up to just below 1e21, an exponent beyond:
  // 123456789012345680000 is written out, 1e21 is not. Digits are the fewest that read back as the
  // same double, so 0.1 + 0.2 needs seventeen.
  const Case cases[] = {
      {100, "100"},
      {1234567.5, "1234567.5"},
      {1234567, "1234567"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {0.5, "0.5"},
      {-0.0, "0"},
      {0.0, "0"},
      {std::nan(""), "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-42.25, "-42.25"},
      {123456789012345680000.0, "123456789012345680000"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numberToAscii(c.number), c.text);
  }
}

TEST(TextTest, TextReadsAsNumberByTheWholeLiteral) {
  struct Case {
    const char16_t* text;
    double number;  // NaN: expect NaN
  };
  const double nan = std::nan("");
  // One stray character gives NaN, yet blank text gives 0. Exponents out of range still read:
  // 1e400 is infinity, and 0.00000000001e-330, which is 1e-341, lies below the smallest double,
  // 5e-324, and becomes 0.
  const Case cases[] = {
      {u"12", 12},
      {u"1e3", 1000},
      {u" 7 ", 7},
      {u"\u00a0\n\t7\u2003", 7},
      {u"", 0},
      {u"   ", 0},
      {u".5", 0.5},
      {u"5.", 5},
      {u"-0.25", -0.25},
      {u"+3", 3},
      {u"1E-2", 0.01},
      {u"1e400", kInf},
      {u"-1e400", -kInf},
      {u"1e-400", 0},
      {u"0.00000000001e-330", 0},
      {u"NaN", nan},
      {u"Infinity", kInf},
      {u"-Infinity", -kInf},
      {u"12px", nan},
      {u"0x10", nan},
      {u"1,5", nan},
      {u"inf", nan},
      {u"infinity", nan},
      {u"+Infinity", nan},
      {u"1e", nan},
      {u".", nan},
      {u"-", nan},
      {u"1 2", nan},
      {u"\uff11", nan},  // a full-width digit is no digit here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromUtf16(c.text));
    const double got = textToNumber(c.text);
    // NaN equals nothing, itself included, so it needs its own check.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.number);
      // 0.0 == -0.0 holds, so only the sign bit reveals a wrong zero.
      EXPECT_EQ(std::signbit(got), std::signbit(c.number));
    }
  }
}

TEST(TextTest, ConversionReplacesWhatIsNotText) {
  EXPECT_EQ(utf16FromUtf8("a\xc3\xa9\xf0\x9f\x98\x80"), u"a\u00e9\U0001F600");
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  EXPECT_EQ(utf16FromUtf8("a\xff"
                          "b"),
            u"a\ufffdb");
  EXPECT_EQ(utf8FromUtf16(u"x\U0001F600"), "x\xf0\x9f\x98\x80");
  // 0xD800 opens a surrogate pair that b cannot complete, so it becomes U+FFFD while b is kept.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf8FromUtf16(lone),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(trimWhiteSpace(u"\u3000 ab \u0085"), u"ab");
}

// The blanks that "trim" and number reading skip come from a table: the
// same code points as ICU's White_Space, without asking ICU about each.
TEST(TextTest, WhiteSpaceIsUnicodesWithoutAskingIcu) {
  // U+3000 is white space in Unicode, so false here means ICU has no answers to compare with.
  if (!platform::text::isWhiteSpace(0x3000)) GTEST_SKIP() << "ICU cannot be used here";
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(isWhiteSpace(c), platform::text::isWhiteSpace(c)) << std::hex << "U+" << std::uint32_t{c};
  EXPECT_EQ(trimWhiteSpace(u"\u3000\u00a0x y\u2028\u0085"), u"x y");
  EXPECT_EQ(textToNumber(u"\u2003 12\u3000"), 12);
}

}  // namespace
}  // namespace measurement::interpreter
