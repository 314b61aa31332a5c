/*
 * Checks how raw objects become an APMValue, what the typed accessors answer when the kind
 * differs, and how equality and hashing behave. Inputs and expected values are built with the
 * fixture's short helpers integer, real and text. Conversions that fail are checked twice: by the
 * empty result and by the numeric codes collected through takeCodes().
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace measurement::testing {
namespace {

using platform::plist::Array;
using platform::plist::Data;
using platform::plist::Date;
using platform::plist::Dictionary;
using platform::plist::Value;

class APMValueTest : public ValueFixture {};

TEST_F(APMValueTest, ValueFromObjectConvertsEveryRawKind) {
  // One row of the conversion table: an empty expected value means the object is refused, and
  // codes must match exactly, so an empty list also demands that nothing was reported.
  struct Case {
    const char* label;
    RawValue object;
    bool allowArray;
    std::optional<APMValue> expected;
    std::vector<std::int64_t> codes;
  };
  // Serves as the expected result of the allowed array, whose date entry and bare 7 are dropped,
  // and as the input of the last row, which shows that allowArray does not restrict an object that
  // is already an APMValue.
  const APMValue items = APMValue::initWithArray(APMValue::Array{{{"item_id", text("a")}, {"price", real(2.5)}}});
  // The kind of the input decides the kind of the result: true becomes integer 1, while 3.0 stays
  // a real and does not turn into integer 3. A bare dictionary is refused even with allowArray
  // set.
  const Case cases[] = {
      {"nil", RawValue(), false, std::nullopt, {35000}},
      {"string", "abc", false, text("abc"), {}},
      {"empty string", "", false, text(""), {}},
      {"text that is not UTF-8", std::string("a\xff"), false, std::nullopt, {35003}},
      {"integer", Value(3), false, integer(3), {}},
      {"real", Value(3.0), false, real(3.0), {}},
      {"true", Value(true), false, integer(1), {}},
      {"false", Value(false), false, integer(0), {}},
      {"array not allowed", Value(Array{Value(Dictionary{})}), false, std::nullopt, {35001}},
      // Elements that are no dictionaries and entries that do not convert
      // are left out quietly.
      {"array allowed",
       Value(Array{Value(Dictionary{{"item_id", Value("a")}, {"price", Value(2.5)}, {"when", Value(Date{1})}}),
                   Value(7)}),
       true, items, {}},
      {"dictionary", Value(Dictionary{{"a", Value(1)}}), true, std::nullopt, {35001}},
      {"date", Value(Date{5}), false, std::nullopt, {35001}},
      {"data", Value(Data{1, 2}), false, std::nullopt, {35001}},
      {"null object", RawValue::nullObject(), false, std::nullopt, {35001}},
      {"other object", RawValue::Object{"NSURL", "https://x"}, false, std::nullopt, {35001}},
      {"value", integer(9), false, integer(9), {}},
      {"array value without arrays allowed", items, false, items, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(APMValue::valueFromObject(c.object, c.allowArray), c.expected);
    // Codes must be taken in every pass, after the conversion. The "string" row expects none right
    // after "nil" reported 35000, so a call returns only what was added since the one before.
    EXPECT_EQ(takeCodes(), c.codes);
  }
}

TEST_F(APMValueTest, ValueFromObjectKeepsTheClassOfAValue) {
  const ZIDIValue legacy(text("x"));
  // The legacy value is first turned into a plain APMValue, so its class name has to travel with
  // the value through both that step and the conversion.
  const auto answer = APMValue::valueFromObject(RawValue(APMValue(legacy)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->className(), "ZIDIValue");
  EXPECT_EQ(*answer, legacy);
}

TEST_F(APMValueTest, TypedConstructorsRefuseNilAndOtherObjects) {
  EXPECT_FALSE(APMValue::initWithString(RawValue()));
  EXPECT_FALSE(APMValue::initWithString(Value(4)));
  EXPECT_FALSE(APMValue::initWithArray(RawValue()));
  EXPECT_FALSE(APMValue::initWithArray("abc"));
  // The codes follow the order of the calls: nil and wrong kind for strings, then nil and wrong
  // kind for arrays. Text that is not UTF-8 shares 35003 with the wrong kind of object.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{35002, 35003, 35004, 35005}));
}

TEST_F(APMValueTest, AccessorsAnswerNeutralValuesForOtherKinds) {
  const APMValue number = integer(3);
  const APMValue floating = real(3.5);
  const APMValue string = text("s");
  // Accessors do not convert between number kinds: integer 3 answers 0.0 as a double, and 3.5
  // answers 0 rather than 3 as an integer. For strings and arrays the neutral answer is a null
  // pointer, which callers must check before use.
  EXPECT_EQ(number.doubleValue(), 0.0);
  EXPECT_EQ(floating.int64Value(), 0);
  EXPECT_EQ(number.stringValue(), nullptr);
  EXPECT_EQ(string.arrayValue(), nullptr);
  EXPECT_EQ(number.valueType(), APMValue::Kind::Int64);
  EXPECT_EQ(floating.valueType(), APMValue::Kind::Double);
  EXPECT_EQ(string.description(), "s");
  EXPECT_EQ(floating.description(), "3.5");
}

TEST_F(APMValueTest, EqualityAndHashLaws) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<APMValue> values = {
      integer(3),   real(3.0),        real(-0.0),  real(0.0),        real(nan),
      text("abc"),  text(""),         integer(0),  ZIDIValue(text("abc")),
      APMValue::initWithArray(APMValue::Array{{{"a", integer(1)}}}),
      APMValue::initWithArray(APMValue::Array{{{"a", integer(2)}}}),
  };
  for (const APMValue& a : values) {
    SCOPED_TRACE(a.description());
    // The list includes NaN, which a plain comparison of doubles finds unequal to itself, so
    // equality needs its own handling of that case.
    EXPECT_EQ(a, a);
    EXPECT_EQ(a, APMValue(a));
    for (const APMValue& b : values) {
      EXPECT_EQ(a == b, b == a);
      if (a == b) {
        // The two zeros matter here: -0.0 and 0.0 compare equal but differ in their bits, so a
        // hash taken straight from the bits would break this law.
        EXPECT_EQ(a.hash(), b.hash());
      }
    }
  }
  EXPECT_NE(integer(3), real(3.0));
  EXPECT_EQ(real(-0.0), real(0.0));
  // The class counts in equality as well as the content, and the comparison must give the same
  // answer from either side, as the loop above checks.
  EXPECT_NE(text("abc"), ZIDIValue(text("abc")));
  EXPECT_EQ(ZIDIValue(text("abc")), ZIDIValue(text("abc")));
  EXPECT_EQ(APMValue::initWithArray(APMValue::Array{{{"a", integer(1)}}}),
            APMValue::initWithArray(APMValue::Array{{{"a", integer(1)}}}));
}

}  // namespace
}  // namespace measurement::testing
