/*
 * Pins how runtime values convert, compare and get created, mostly as tables of a label, an input
 * and the expected answer. It keeps two kinds of equality apart, structural and strict, and covers
 * self-containing values, conversions to integers, and the limits on string length and creation
 * budget. Most loops use a fresh error per row, because an error once set is not replaced by a
 * later one.
 */
#include "InterpreterFixture.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <cmath>
#include <limits>

namespace measurement::interpreter::testing {
namespace {

class RuntimeValueTest : public ValueFixture {};

TEST_F(RuntimeValueTest, ConversionsByKind) {
  auto function =
      std::make_shared<APMPFunctionValue>(u"f", std::vector<Text>{}, ValueList{}, nullptr, state_);
  struct Case {
    const char* label;
    V value;
    std::string text;
    double number;  // NaN: expect NaN
    bool truth;
  };
  const double nan = std::nan("");
  // Truth does not follow the number: the texts "0" and "  " convert to 0 and are still true, as
  // is an empty array. Inside an array null and undefined print as nothing, giving 1,,2, while
  // alone they print their names. An array's number is that of its text, so an array holding "7"
  // converts to 7.
  const Case cases[] = {
      {"number", num(12.5), "12.5", 12.5, true},
      {"zero", num(0), "0", 0, false},
      {"negative zero", num(-0.0), "0", -0.0, false},
      {"NaN", num(nan), "NaN", nan, false},
      {"string", str(u" 7 "), " 7 ", 7, true},
      {"string 0 is truthy", str(u"0"), "0", 0, true},
      {"string false is truthy", str(u"false"), "false", nan, true},
      {"empty string", str(u""), "", 0, false},
      {"blanks", str(u"  "), "  ", 0, true},
      {"true", boolean(true), "true", 1, true},
      {"false", boolean(false), "false", 0, false},
      {"null", V::null(), "null", 0, false},
      {"undefined", V(), "undefined", nan, false},
      {"array with undefined", V(array({num(1), V(), num(2)})), "1,,2", nan, true},
      {"array with null", V(array({num(1), V::null(), num(3)})), "1,,3", nan, true},
      {"empty array", V(array({})), "", 0, true},
      {"array of one numeric string", V(array({str(u"7")})), "7", 7, true},
      {"nested arrays", V(array({num(1), V(array({num(2), num(3)}))})), "1,2,3", nan, true},
      {"map", V(map()), "[object Object]", nan, true},
      {"function", V(function), "f", nan, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    EXPECT_EQ(text(c.value), c.text);
    const double number = c.value.doubleValueOrError(error);
    // NaN never compares equal to itself, so it needs its own check.
    if (std::isnan(c.number)) {
      EXPECT_TRUE(std::isnan(number));
    } else {
      // Compares 0 and -0.0 as equal, so the negative zero row does not check the sign.
      EXPECT_EQ(number, c.number);
    }
    EXPECT_EQ(c.value.booleanValueOrError(error), c.truth);
    EXPECT_FALSE(error);
  }
}

TEST_F(RuntimeValueTest, StatementsControlValuesAndHolesHaveNoConversion) {
  const V values[] = {V(std::make_shared<const APMPStatementValue>(u"0", ValueList{})),
                      V(APMPControlValue::breakValue()),
                      V(APMPControlValue::returnValueWithData(num(1))), V::hole()};
  // A failed conversion still returns something usable, empty text, NaN or false, so callers have
  // to look at the error to tell it from a real result. Three separate errors are needed, since
  // the first would otherwise hide the next two.
  for (const V& value : values) {
    APMPError text;
    EXPECT_EQ(value.stringValueOrError(text), u"");
    EXPECT_TRUE(text.is(kAPMPErrorNoString));
    APMPError number;
    EXPECT_TRUE(std::isnan(value.doubleValueOrError(number)));
    EXPECT_TRUE(number.is(kAPMPErrorNoNumber));
    APMPError truth;
    EXPECT_FALSE(value.booleanValueOrError(truth));
    EXPECT_TRUE(truth.is(kAPMPErrorNoBoolean));
  }
}

TEST_F(RuntimeValueTest, TheFirstErrorSticks) {
  // Both conversions fail, with different codes, into the same error object. The code of the first
  // must remain, so that a chain of steps reports its original cause.
  APMPError error;
  V::hole().stringValueOrError(error);
  V::hole().doubleValueOrError(error);
  EXPECT_EQ(error.code(), kAPMPErrorNoString);
  EXPECT_EQ(error.domain(), kInterpreterErrorDomain);
}

TEST_F(RuntimeValueTest, StructuralEquality) {
  auto named = [&](const char16_t* name) {
    return V(std::make_shared<APMPFunctionValue>(name, std::vector<Text>{}, ValueList{}, nullptr,
                                                 state_));
  };
  auto mapOf = [&](std::initializer_list<std::pair<const char16_t*, V>> entries) {
    auto m = map();
    APMPError error;
    for (const auto& [name, value] : entries) m->setValue(value, name, error);
    return V(m);
  };
  auto statement = [](const char16_t* name, ValueList arguments) {
    return V(std::make_shared<const APMPStatementValue>(name, std::move(arguments)));
  };
  struct Case {
    const char* label;
    V a;
    V b;
    bool equal;
  };
  // Structural equality looks at content: NaN equals NaN, maps match whatever the order of
  // insertion, and functions match by name even as separate objects. Unnamed functions have
  // nothing to match by and differ. There is no conversion, so 1 and "1" differ.
  const Case cases[] = {
      {"NaN equals NaN", num(std::nan("")), num(std::nan("")), true},
      {"number and string", num(1), str(u"1"), false},
      {"texts", str(u"ab"), str(u"ab"), true},
      {"null and undefined", V::null(), V(), false},
      {"arrays by content", V(array({num(1), str(u"x")})), V(array({num(1), str(u"x")})), true},
      {"arrays of different length", V(array({num(1)})), V(array({num(1), num(2)})), false},
      {"maps by content", mapOf({{u"a", num(1)}, {u"b", num(2)}}),
       mapOf({{u"b", num(2)}, {u"a", num(1)}}), true},
      {"maps with other names", mapOf({{u"a", num(1)}}), mapOf({{u"b", num(1)}}), false},
      {"functions by name", named(u"f"), named(u"f"), true},
      {"anonymous functions", named(u""), named(u""), false},
      {"statements", statement(u"0", {num(1)}), statement(u"0", {num(1)}), true},
      {"statements with other arguments", statement(u"0", {num(1)}), statement(u"0", {num(2)}),
       false},
      {"returns with equal data", V(APMPControlValue::returnValueWithData(num(3))),
       V(APMPControlValue::returnValueWithData(num(3))), true},
      {"break and continue", V(APMPControlValue::breakValue()),
       V(APMPControlValue::continueValue()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Tested in both directions, as a comparison that walks only one side could miss extra
    // elements or names on the other.
    EXPECT_EQ(c.a.isEqualToRuntimeValue(c.b), c.equal);
    EXPECT_EQ(c.b.isEqualToRuntimeValue(c.a), c.equal);
  }
}

TEST_F(RuntimeValueTest, SelfContainingStructuresCompareWithoutHanging) {
  APMPError error;
  auto a = array({});
  auto b = array({});
  // Each contains itself twice: a naive comparison would branch 2^256 ways.
  a->appendElements(ValueList{V(a), V(a)}, error);
  // Now a is [a, a] and b is [b, b]. They have the same shape at any depth, so no difference is
  // ever found by descending, and the comparison has to give up at some point.
  b->appendElements(ValueList{V(b), V(b)}, error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(V(a).isEqualToRuntimeValue(V(a)));
  // The expected answer is false: two distinct endless structures count as unequal, while a value
  // compared with itself is equal.
  EXPECT_FALSE(V(a).isEqualToRuntimeValue(V(b)));
  auto m = map();
  auto n = map();
  m->setValue(V(m), u"self", error);
  n->setValue(V(n), u"self", error);
  EXPECT_FALSE(V(m).isEqualToRuntimeValue(V(n)));
  // Each object holds a reference to itself, so reference counting alone would never free it.
  // Sweeping comes last because the comparisons need the contents.
  a->sweep();
  b->sweep();
  m->sweep();
  n->sweep();
}

TEST(ValueRoutinesTest, IntegerConversions) {
  struct Case {
    double value;
    std::int32_t int32;
    std::uint32_t uint32;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The expected values fit a remainder by 2^32 that is then clamped to the signed range:
  // 4294967297 leaves 1, while 3000000000 is unchanged by the remainder and clamps to 2147483647.
  // 1e300 is a multiple of 2^32 and gives 0. The unsigned column is the signed result modulo 2^32,
  // so -1 becomes 4294967295.
  const Case cases[] = {
      {-1, -1, 4294967295u},
      {4294967297, 1, 1},
      {3000000000, 2147483647, 2147483647u},  // saturates, does not wrap
      {-3000000000, -2147483648, 2147483648u},
      {std::nan(""), 0, 0},
      {inf, 0, 0},
      {-inf, 0, 0},
      {1.9, 1, 1},
      {-1.9, -1, 4294967295u},
      {2147483647, 2147483647, 2147483647u},
      {-2147483648.0, -2147483648, 2147483648u},
      {1e300, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(APMPToInt32(c.value), c.int32);
    EXPECT_EQ(APMPToUint32(c.value), c.uint32);
  }
  EXPECT_EQ(APMPToInteger(std::nan("")), 0);
  // Truncates toward zero, so -2.7 gives -2 and not -3. Infinity passes through unchanged.
  EXPECT_EQ(APMPToInteger(-2.7), -2);
  EXPECT_EQ(APMPToInteger(inf), inf);
  // Needs signbit, because an equality check would accept a positive zero as well.
  EXPECT_TRUE(std::signbit(APMPToInteger(-0.0)));
  EXPECT_EQ(saturatingInt64(std::nan("")), 0);
  // Values outside the 64-bit range, infinities included, go to the nearest end, since casting
  // them directly is undefined in C++.
  EXPECT_EQ(saturatingInt64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturatingInt64(-inf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturatingInt64(-7.9), -7);
}

TEST_F(RuntimeValueTest, StrictEqualityAndIndexes) {
  auto m = map();
  struct Case {
    const char* label;
    V a;
    V b;
    bool equal;
  };
  // Unlike structural equality above, NaN differs from itself and two empty maps differ, because
  // maps compare by identity. The two zeros are equal.
  const Case cases[] = {
      {"number and numeric string", num(1), str(u"1"), false},
      {"NaN and itself", num(std::nan("")), num(std::nan("")), false},
      {"two empty maps", V(map()), V(map()), false},
      {"a map and itself", V(m), V(m), true},
      {"equal texts", str(u"ab"), str(u"ab"), true},
      {"booleans", boolean(true), boolean(true), true},
      {"zeros", num(0), num(-0.0), true},
      {"null and undefined", V::null(), V(), false},
      {"two undefined", V(), V(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APMPError error;
    EXPECT_EQ(APMPStrictEquals(c.a, c.b, error), c.equal);
    EXPECT_FALSE(error);
  }

  struct IndexCase {
    V value;
    bool index;
  };
  // Texts count by their numeric value, so "2.0" and " 2" pass. The kind matters too: true and an
  // array holding 1 would convert to 1, yet neither is an index.
  const IndexCase indexes[] = {{num(2), true},         {str(u"2"), true},
                               {str(u"2.0"), true},    {str(u" 2"), true},
                               {num(-1), false},       {num(1.5), false},
                               {str(u"a"), false},     {num(std::nan("")), false},
                               {boolean(true), false}, {V(array({num(1)})), false}};
  for (const IndexCase& c : indexes) {
    SCOPED_TRACE(text(c.value));
    EXPECT_EQ(APMPIsArrayIndex(c.value), c.index);
  }
  // Maps count as string-like here, not only texts.
  EXPECT_TRUE(APMPIsStringLike(V(m)));
  EXPECT_TRUE(APMPIsStringLike(str(u"")));
  EXPECT_FALSE(APMPIsStringLike(num(1)));
}

TEST_F(RuntimeValueTest, StringsStayWithinTheirLimit) {
  APMPError error;
  // The limit itself is allowed and one character more is refused, with undefined as the result
  // instead of a shortened text.
  V ok = makeString(Text(RuntimeLimits::kMaxStringLength, u'a'), state_.get(), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(ok.textPayload().size(), RuntimeLimits::kMaxStringLength);
  V tooLong = makeString(Text(RuntimeLimits::kMaxStringLength + 1, u'a'), state_.get(), error);
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
  EXPECT_TRUE(tooLong.isUndefined());
}

TEST_F(RuntimeValueTest, CreationBudgetStopsNewCells) {
  APMPError error;
  // Leaves 3 cells, too few for a text of four characters. The same text then succeeds after the
  // reset, which shows that the budget refused it and not the text itself.
  state_->chargeCells(RuntimeLimits::kCellBudget - 3, error);
  ASSERT_FALSE(error);
  makeString(u"abcd", state_.get(), error);
  EXPECT_TRUE(error.is(kAPMPErrorResourceLimit));
  // Clearing is needed as well as resetting the budget, or the old error would still be set at the
  // final check.
  error.clear();
  state_->resetBudget();
  makeString(u"abcd", state_.get(), error);
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace measurement::interpreter::testing
