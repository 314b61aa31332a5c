/*
 * Pins down the foundation helpers for hashing, decimals, query strings, text, names and log
 * output with known answers and edge cases. The tests are independent of each other and largely
 * table-driven, with SCOPED_TRACE naming the failing row. Refused input yields an empty optional,
 * false or a fallback value, and where a diagnostic belongs to it, the code is read through
 * takeCodes(). The log display test also changes the process-wide class registry and has to
 * restore it.
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMDecimal.h"
#include "measurement/foundation/APMEventUtil.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMNumericUtil.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/Utf8.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/testing/MalformedUtf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace measurement::testing {
namespace {

// The span borrows the characters, so the text must outlive it. A string literal does.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class APMHelpersTest : public ValueFixture {};

TEST_F(APMHelpersTest, MD5KnownAnswers) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // These are the test inputs of the MD5 standard. The 62 and 80 character rows need a second
  // 64-byte block once the padding and length are added.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(apm_MD5String(c.input), c.digest);
  }
  // The low 8 bytes d6963f7d28e17f72 of MD5("abc"), as the same bits signed.
  EXPECT_EQ(apm_64LSBMD5(bytesOf("abc")), -2984127896297046158);
  // A lone 0xFF is malformed UTF-8, so there is no digest at all, not a digest of the raw bytes.
  EXPECT_EQ(apm_MD5String("a\xff"), std::nullopt);
}

TEST_F(APMHelpersTest, LeastSignificantBits) {
  // Bytes are read in big-endian order: 0x01, 0x02 gives 1 × 256 + 2 = 258. Of more than eight
  // bytes the last eight count, so the leading 0xFF drops out, and no bytes give 0.
  const std::uint8_t two[] = {0x01, 0x02};
  const std::uint8_t nine[] = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(apm_64LeastSignificantBits(two), 258u);
  EXPECT_EQ(apm_64LeastSignificantBits(nine), 0x0102030405060708u);
  EXPECT_EQ(apm_64LeastSignificantBits({}), 0u);
}

TEST_F(APMHelpersTest, DecimalsParseCompareAndPrint) {
  struct Case {
    std::string input;
    std::optional<std::string> printed;
    std::vector<std::int64_t> codes;
  };
  // As many significant digits as a decimal holds. Zeros at the end cost none, so a 39th digit of
  // 0 still fits while a 39th digit of 9 is refused.
  const std::string digits38 = "12345678901234567890123456789012345678";
  // The codes sort the refusals: 26001 for text that is not a number, 26002 for a value too large,
  // 26003 for one that needs too many digits or is too small.
  const Case cases[] = {
      {"0", "0", {}},
      {".5", "0.5", {}},
      {"-.5", "-0.5", {}},
      {"+.5", "0.5", {}},
      {"5.", "5", {}},
      {"-0", "0", {}},
      {"007.50", "7.5", {}},
      {"1500", "1500", {}},
      {"0.015", "0.015", {}},
      {"-12.340", "-12.34", {}},
      {digits38, digits38, {}},
      {"-" + digits38 + ".000", "-" + digits38, {}},
      {"0.000" + digits38, "0.000" + digits38, {}},
      {digits38 + "0", digits38 + "0", {}},
      {digits38 + "9", std::nullopt, {26003}},
      {"1." + digits38, std::nullopt, {26003}},
      {"1e5", std::nullopt, {26001}},
      {"abc", std::nullopt, {26001}},
      {"", std::nullopt, {26001}},
      {".", std::nullopt, {26001}},
      {"+", std::nullopt, {26001}},
      {"1.2.3", std::nullopt, {26001}},
      {" 1", std::nullopt, {26001}},
      {"1\n", std::nullopt, {26001}},
      {"1" + std::string(200, '0'), std::nullopt, {26002}},
      {"0." + std::string(200, '0') + "1", std::nullopt, {26003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto decimal = decimalNumberFromString(c.input);
    // Printing normalises: "007.50" becomes "7.5" and "-0" becomes "0", so the text need not match
    // the input.
    EXPECT_EQ(decimal ? std::optional(decimal->toString()) : std::nullopt, c.printed);
    // Tests the syntax alone. A number that is well formed but can't be held, such as a 1 with 200
    // zeros, still counts as a decimal string, and only the 26001 rows give false.
    EXPECT_EQ(isDecimalNumberString(c.input), c.printed.has_value() || c.codes != std::vector<std::int64_t>{26001});
    // Silent warnings (level 2) are sampled, never printed.
    EXPECT_TRUE(takeCodes().empty());
  }

  // Strictly ascending, so comparing two indices gives the expected order of the two values. A new
  // entry must go in at its sorted place.
  const std::vector<std::string> ascending = {"-1500", "-1", "-0.5", "0", "0.015", "0.1", "1.5", "1.51", "10", "1500"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    // Runs through all ordered pairs, each value with itself included, so both directions and
    // equality are covered.
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i] + " vs " + ascending[j]);
      EXPECT_EQ(*APMDecimal::fromString(ascending[i]) <=> *APMDecimal::fromString(ascending[j]), i <=> j);
    }
  }
  EXPECT_EQ(*APMDecimal::fromString("1.50"), *APMDecimal::fromString("1.5"));
  EXPECT_EQ(APMDecimal::fromInt64(-42).toString(), "-42");
  EXPECT_EQ(APMDecimal::fromString("0.25")->toDouble(), 0.25);
}

// Prices in micros: price × quantity × 10^6, truncated toward zero, exactly.
TEST_F(APMHelpersTest, DecimalMoneyArithmetic) {
  struct Case {
    std::string price;
    std::int64_t quantity;
    std::optional<std::int64_t> micros;
  };
  const Case cases[] = {
      {"0.99", 3, 2'970'000},
      {"9.99", 1, 9'990'000},
      {"1.0000009", 1, 1'000'000},  // truncated, not rounded
      {"-1.0000009", 1, -1'000'000},
      {"0.0000001", 5, 0},
      {"0", 7, 0},
      {"2.5", -2, -5'000'000},
      {"9223372036854.775807", 1, INT64_MAX},
      {"-9223372036854.775808", 1, INT64_MIN},
      {"9223372036854.775808", 1, std::nullopt},
      {"-9223372036854.775809", 1, std::nullopt},
      {"4611686018427.387904", 2, std::nullopt},
      {"1", INT64_MIN, std::nullopt},  // INT64_MIN × 10^6
      {"0.000001", INT64_MIN, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price + " x " + std::to_string(c.quantity));
    // The quantity is applied before the shift by 10^6, and the cut to an integer comes last.
    // Cutting earlier would lose fractions: 0.99 × 3 = 2.97 has to become 2970000.
    auto product = APMDecimal::fromString(c.price)->multipliedByInt64(c.quantity);
    ASSERT_TRUE(product);
    auto scaled = product->multipliedByPowerOf10(6);
    // Both steps succeed in every row, even for the values beyond 64 bits. Range is checked just
    // by truncatedInt64(): 4611686018427.387904 × 2 × 10^6 is 9223372036854775808, one above
    // INT64_MAX.
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->truncatedInt64(), c.micros);
  }
  // 38 significant digits times a multi-digit factor cannot be held exactly.
  const auto wide = APMDecimal::fromString(std::string(38, '9'));
  // 38 nines times 11 needs 40 significant digits, so the result is refused and not rounded. Times
  // 10 merely shifts the exponent and fits.
  EXPECT_EQ(wide->multipliedByInt64(11), std::nullopt);
  EXPECT_EQ(wide->multipliedByInt64(10)->toString(), std::string(38, '9') + "0");
  // The exponent is bounded on both sides, so a shift too far down or up gives nothing instead of
  // 0 or a huge value.
  EXPECT_EQ(APMDecimal::fromString("1")->multipliedByPowerOf10(-129), std::nullopt);
  EXPECT_EQ(APMDecimal::fromString("1")->multipliedByPowerOf10(200), std::nullopt);
  EXPECT_EQ(APMDecimal::fromString("-0.5")->multipliedByInt64(-4)->toString(), "2");
}

TEST_F(APMHelpersTest, QueryStringsRoundTrip) {
  // Includes characters that mean something in a query. A plus sign has to be escaped, because
  // unescaping turns a bare one into a space.
  const QueryArguments arguments = {
      {"a&b", "c=d"}, {"plus", "1+1"}, {"space", "x y"}, {"percent", "100%"},
      {"\xC3\xBC", "\xC3\xB6"}, {"empty", ""}, {"hash", "#x?y/z"},
  };
  const std::string query = apm_queryString(arguments);
  EXPECT_EQ(query.find_first_of(" #"), std::string::npos) << query;
  EXPECT_EQ(apm_dictionaryWithHttpArgumentsString(query), arguments);
  // A slash stays as it is.
  EXPECT_EQ(apm_queryString({{"a", "1"}, {"b", "x/y"}}), "a=1&b=x/y");

  // The first of two equal keys wins, a key without "=" gets an empty value, and empty pieces
  // between ampersands are skipped.
  EXPECT_EQ(apm_dictionaryWithHttpArgumentsString("k=1&flag&k=2&&"),
            (QueryArguments{{"k", "1"}, {"flag", ""}}));
  // A value that can't be unescaped becomes empty but keeps its key. The split is at the first
  // "=", so later ones belong to the value.
  EXPECT_EQ(apm_dictionaryWithHttpArgumentsString("a=%zz&b=x=y"), (QueryArguments{{"a", ""}, {"b", "x=y"}}));
  EXPECT_EQ(apm_stringByUnescapingFromURLArgument("a+b%20c%41"), "a b cA");
  EXPECT_EQ(apm_stringByUnescapingFromURLArgument("100%"), std::nullopt);
  // The escape itself is well formed, but 0xC3 alone is an incomplete UTF-8 sequence.
  EXPECT_EQ(apm_stringByUnescapingFromURLArgument("%C3"), std::nullopt);
}

TEST_F(APMHelpersTest, TextHelpers) {
  const std::string script = "\xF0\x9D\x92\x9C";  // one scalar, two UTF-16 units
  EXPECT_EQ(apm_UTF32Length("a" + script + "\xC3\xA9"), 3u);
  // Nine bytes hold two whole UTF-32 units and one spare byte. The third character is left out,
  // not split, so 8 bytes are reported.
  std::uint8_t buffer[9] = {};
  EXPECT_EQ(apm_getUTF32Bytes("a" + script + "b", buffer), 8u);
  // Little-endian units: U+0061, then U+1D49C as 9C D4 01 00.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8),
            (std::vector<std::uint8_t>{0x61, 0, 0, 0, 0x9C, 0xD4, 0x01, 0}));
  EXPECT_EQ(apm_getUTF32Bytes("\xff", buffer), std::nullopt);

  EXPECT_TRUE(isBitEnabledAtIndex("0101", 1));
  EXPECT_FALSE(isBitEnabledAtIndex("0101", 0));
  EXPECT_FALSE(isBitEnabledAtIndex("0101", 4));
  EXPECT_FALSE(isBitEnabledAtIndex("0101", -1));
  // Indices count UTF-16 units. The script letter fills 0 and 1, which puts the "1" at index 2.
  EXPECT_TRUE(isBitEnabledAtIndex(script + "1", 2));
  EXPECT_FALSE(isBitEnabledAtIndex(script + "1", 1));
}

TEST_F(APMHelpersTest, MalformedUtf8IsRefusedByEveryTextEntry) {
  for (const auto& c : platform::testdata::kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    const std::string bytes(c.bytes);
    EXPECT_FALSE(isValidUtf8(bytes));
    EXPECT_FALSE(APMValue::valueFromObject(RawValue(bytes), false));
    EXPECT_EQ(takeCodes(), std::vector<std::int64_t>{35003});
    APMValidationFailure failure{};
    // The leading letter makes a valid start, so the refusal is due to the malformed bytes behind
    // it.
    EXPECT_FALSE(APMDataTypeValidator::isValidPublicEventName("a" + bytes, &failure));
    // Discards the codes of the name check, so that the next round sees 35003 alone.
    takeCodes();
    // Lengths still count each faulty byte as one scalar value.
    EXPECT_EQ(apm_UTF32Length(bytes), c.scalars);
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(apm_getUTF32Bytes(bytes, buffer), std::nullopt);
    EXPECT_EQ(apm_MD5String(bytes), std::nullopt);
  }
}

TEST_F(APMHelpersTest, RandomIntegers) {
  platform::SeededRandom first(7), second(7);
  EXPECT_EQ(APMNumericUtil::randomInt64(first), APMNumericUtil::randomInt64(second));
  // fill() throws while next() would still answer. The result must be 0, without the exception
  // getting out.
  struct Failing : platform::Random {
    std::uint64_t next() override { return 1; }
    void fill(std::span<std::uint8_t>) override { throw std::runtime_error("no entropy"); }
  } failing;
  EXPECT_EQ(APMNumericUtil::randomInt64(failing), 0);
}

TEST_F(APMHelpersTest, NameTests) {
  EXPECT_TRUE(isPublicName("level_up"));
  EXPECT_FALSE(isPublicName("_s"));
  EXPECT_FALSE(isPublicName(""));
  EXPECT_FALSE(isPublicName(std::nullopt));
  EXPECT_FALSE(isNotErrorEventName("_err"));
  EXPECT_TRUE(isNotErrorEventName("error"));
  // "x" is no screen parameter and must be filtered out below.
  const APMParameters parameters{{"_sn", text("Main")}, {"_si", integer(3)}, {"x", integer(1)}};
  EXPECT_TRUE(hasScreenParameters(parameters));
  EXPECT_FALSE(hasScreenParameters({{"x", integer(1)}}));
  EXPECT_EQ(screenParametersFromParameters(parameters),
            (APMParameters{{"_sn", text("Main")}, {"_si", integer(3)}}));
}

TEST_F(APMHelpersTest, LogDisplayNeedsDebugModeAndTheFacade) {
  const APMParameters parameters{
      {"_err", integer(3)},
      {"Zeta", text("z")},
      {"items", APMValue::initWithArray(APMValue::Array{{{"_sc", text("C")}}})},
  };
  EXPECT_EQ(eventNameForLog("_vs"), "_vs");
  // Byte order would put "Zeta" first, as "Z" sorts before "_" and "i". The expected text lists it
  // last.
  EXPECT_EQ(parametersDescription(parameters),
            "{\n    _err = 3;\n    items = [\n    {\n        _sc = C;\n    }\n    ];\n    Zeta = z;\n}");

  // The order of the steps matters: first neither condition holds, then debug mode alone, then
  // debug mode with the facade class registered.
  monitor->setDebugModeEnabled(true);
  EXPECT_EQ(eventNameForLog("_vs"), "_vs");  // no facade yet
  // Error codes and experiment properties are named in debug mode, with or
  // without the facade.
  EXPECT_EQ(userAttributeNameForLog("_exp_12"), "experiment_id (_exp_12)");
  EXPECT_EQ(userAttributeNameForLog("_id"), "_id");
  EXPECT_EQ(parametersDescription(parameters),
            "{\n    _err = InvalidParameterName (3);\n    items = [\n    {\n        _sc = C;\n    }\n    ];\n"
            "    Zeta = z;\n}");
  // From here on events, parameters and user attributes show their readable names, also inside the
  // nested items.
  platform::ClassRegistry::shared().registerClass(std::string(kPublicFacadeClass));
  EXPECT_EQ(eventNameForLog("_vs"), "screen_view (_vs)");
  EXPECT_EQ(eventNameForLog("_cmp"), "da_campaign (_cmp)");
  EXPECT_EQ(eventNameForLog("purchase"), "purchase");
  EXPECT_EQ(eventNameForLog("_unknown"), "_unknown");
  EXPECT_EQ(parameterNameForLog("_o"), "da_event_origin (_o)");
  EXPECT_EQ(parameterNameForLog("_ffr"), "zavizezi_feature_rollouts (_ffr)");
  EXPECT_EQ(userAttributeNameForLog("_id"), "user_id (_id)");
  EXPECT_EQ(userAttributeNameForLog("_exp_12"), "experiment_id (_exp_12)");
  EXPECT_EQ(parametersDescription(parameters),
            "{\n    da_error (_err) = InvalidParameterName (3);\n    items = [\n    {\n"
            "        da_screen_class (_sc) = C;\n    }\n    ];\n    Zeta = z;\n}");
  // The shared registry outlives this test, so a class left behind would change the names that
  // later tests in the process see.
  platform::ClassRegistry::shared().unregisterClass(kPublicFacadeClass);
}

}  // namespace
}  // namespace measurement::testing
