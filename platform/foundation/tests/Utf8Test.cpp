/*
 * Checks decoding, counting, cutting and encoding of UTF-8 on well-formed and malformed text.
 * Strict decoding refuses a fault, while the replacing form puts U+FFFD in its place and keeps
 * byte offsets into the original. The counting and cutting functions must agree with the replacing
 * form on how many scalar values a faulty text holds.
 */
#include "platform/foundation/Utf8.h"

#include "platform/testing/MalformedUtf8.h"

#include <gtest/gtest.h>

namespace platform::utf8 {
namespace {

using testdata::kMalformedUtf8;
using namespace std::string_view_literals;

TEST(Utf8Test, DecodesEveryLengthWithOffsets) {
  const std::string_view text = "a\u00E9\u20AC\U0001F600";  // 1, 2, 3 and 4 bytes
  EXPECT_TRUE(isValid(text));
  EXPECT_EQ(decode(text), std::u32string(U"a\u00E9\u20AC\U0001F600"));
  const Decoded decoded = decodeReplacing(text);
  EXPECT_EQ(decoded.scalars, U"a\u00E9\u20AC\U0001F600");
  // The start of each scalar value plus a last entry for the end, so value i spans offsets[i] to
  // offsets[i + 1].
  EXPECT_EQ(decoded.offsets, (std::vector<std::size_t>{0, 1, 3, 6, 10}));
  EXPECT_EQ(scalarCount(text), 4u);
  // The last character lies above U+FFFF and takes a surrogate pair: 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(utf16Length(text), 5u);
  EXPECT_EQ(byteOffsetOfScalar(text, 2), 3u);
  // An index past the last scalar value gives the end of the text.
  EXPECT_EQ(byteOffsetOfScalar(text, 9), text.size());
  EXPECT_EQ(encode(*decode(text)), text);

  // The extremes of each length are well-formed.
  for (std::string_view edge : {"\x7F"sv, "\xC2\x80"sv, "\xDF\xBF"sv, "\xE0\xA0\x80"sv, "\xED\x9F\xBF"sv,
                                "\xEE\x80\x80"sv, "\xEF\xBF\xBF"sv, "\xF0\x90\x80\x80"sv, "\xF4\x8F\xBF\xBF"sv}) {
    // The edges include U+D7FF and U+E000, the neighbours of the surrogate range, which itself is
    // not allowed.
    EXPECT_TRUE(isValid(edge)) << ::testing::PrintToString(std::string(edge));
    EXPECT_EQ(scalarCount(edge), 1u);
  }
  EXPECT_TRUE(isValid(""));
  EXPECT_EQ(decode(""), std::u32string());
  EXPECT_EQ(decodeReplacing("").offsets, std::vector<std::size_t>{0});
}

TEST(Utf8Test, MalformedInputIsRefusedOrReadAsReplacementCharacters) {
  for (const auto& c : kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(isValid(c.bytes));
    EXPECT_FALSE(decode(c.bytes));
    const auto fault = firstFault(c.bytes);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->offset, c.fault);
    EXPECT_EQ(fault->fault, c.truncated ? Fault::Truncated : Fault::Invalid);

    const Decoded decoded = decodeReplacing(c.bytes);
    EXPECT_EQ(decoded.scalars.size(), c.scalars);
    const auto firstReplacement = decoded.scalars.find(kReplacement);
    ASSERT_NE(firstReplacement, std::u32string::npos);
    // Offsets point into the malformed input, so the first replacement leads back to the faulty
    // byte.
    EXPECT_EQ(decoded.offsets[firstReplacement], c.fault);
    EXPECT_EQ(decoded.offsets.size(), c.scalars + 1);
    EXPECT_EQ(decoded.offsets.back(), c.bytes.size());
    EXPECT_EQ(scalarCount(c.bytes), c.scalars);
    // Holds only while no sample contains a character above U+FFFF, which would count as two
    // units.
    EXPECT_EQ(utf16Length(c.bytes), c.scalars);

    // Replacing gives well-formed text with the same number of scalar values.
    const std::string repaired = wellFormed(c.bytes);
    EXPECT_TRUE(isValid(repaired));
    EXPECT_EQ(scalarCount(repaired), c.scalars);
    EXPECT_NE(repaired.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(Utf8Test, CutsOnlyAtSequenceBoundaries) {
  const std::string_view text = "ab\u20AC\U0001F600";  // 2 + 3 + 4 bytes
  EXPECT_EQ(boundaryAtOrBefore(text, 0), 0u);
  EXPECT_EQ(boundaryAtOrBefore(text, 2), 2u);
  // Byte 4 is inside the three-byte character at 2 to 4, so the cut moves back to 2.
  EXPECT_EQ(boundaryAtOrBefore(text, 4), 2u);
  EXPECT_EQ(boundaryAtOrBefore(text, 5), 5u);
  EXPECT_EQ(boundaryAtOrBefore(text, 8), 5u);
  EXPECT_EQ(boundaryAtOrBefore(text, 99), text.size());
  // A faulty byte is a sequence of its own.
  EXPECT_EQ(boundaryAtOrBefore("a\xFF\xFF" "b", 2), 2u);

  // The limit counts scalar values, not bytes: three of them take 2 + 3 = 5 bytes here.
  EXPECT_EQ(scalarPrefix(text, 3), "ab\u20AC");
  EXPECT_EQ(scalarPrefix("a\xFF" "b", 2), "a\uFFFD");

  std::string out;
  // A surrogate, and below it the first number past U+10FFFF: neither can be encoded, so each
  // becomes U+FFFD.
  append(out, 0xD800);
  append(out, 0x110000);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace platform::utf8
