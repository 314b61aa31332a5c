/*
 * Tests validation and evaluation of audience filters, mostly through tables of cases. Validation
 * of an audience reports its first fault through an Error, while checks and evaluation of single
 * filters log numeric codes. Evaluation has three outcomes: true, false and no result. The tests
 * compare the codes from takeCodes after a step with the exact list expected, so an extra log
 * entry fails a case as much as a missing one, and codes must be taken before the next step is
 * checked.
 */
#include "AudienceFilterFixture.h"

#include "measurement/wire/NANOFieldAccess.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

class AudienceFiltersTest : public ConfigFixture {
 protected:
  APMRemoteConfig config{std::nullopt, environment()};  // 10 filters per audience, 25 per event filter

  // Dereferences the optional at once, so it is for strings that APMValue accepts.
  static APMValue text(std::string value) { return *APMValue::initWithString(std::move(value)); }
};

// No result is not the same as false: a complement turns false into true but leaves no result as
// it is.
constexpr auto kNoResult = std::nullopt;

// Each refused row is otherwise well formed up to the fault it names, so the expected text also
// shows which check comes first.
TEST_F(AudienceFiltersTest, ValidationRefusesTheFirstFaultWithItsCodeAndText) {
  const auto named = [](std::int32_t id, std::vector<APMPBFilter> parameters = {}) {
    return eventFilter(id, "purchase", std::move(parameters));
  };
  const auto property = [](std::int32_t id, std::optional<APMPBFilter> inner) {
    return propertyFilter(id, "_ltv_USD", std::move(inner));
  };
  const APMPBFilter goodString = filterOf(stringFilter(2, "pur"), "item");
  const APMPBFilter goodNumber = filterOf(numberFilter(1, "5"), "value");
  // Adding a number filter to a copy of the string filter gives one message with both kinds, which
  // validation must refuse.
  APMPBFilter bothKinds = goodString;
  apmProtoSetMessage(bothKinds, APMPBFilter::kNumberFilter, numberFilter(1, "5"));
  // The IDs run from 0 to 10, so the last is out of range as well; the row expects the count
  // error, which shows that the count is checked before the single filters.
  std::vector<APMPBEventFilter> elevenFilters;
  for (int id = 0; id < 11; ++id) elevenFilters.push_back(named(id));
  // One more than the 25 parameter filters allowed for an event filter.
  std::vector<APMPBFilter> twentySixParameters(26, goodNumber);

  struct Case {
    const char* what;
    APMPBAudience audience;
    std::int64_t code;  // 0: accepted
    std::string description;
  };
  // Code 9 goes with faults of the audience itself, 10 with its event filters and 11 with its
  // property filters. The rows around the limits matter most: with 10 filters allowed, ID 9 is
  // accepted and 10 refused. Event and property filters share one set of IDs, so a property filter
  // may not reuse ID 2 of an event filter.
  const Case cases[] = {
      {"no audience ID", audience(std::nullopt, {named(0)}), 9, "Missing audience ID"},
      {"negative audience ID", audience(-1, {named(0)}), 9, "Audience ID is negative"},
      {"lowest audience ID", audience(INT32_MIN, {named(0)}), 9, "Audience ID is negative"},
      {"accepted before", audience(7, {named(0)}), 9, "Duplicate audience ID"},
      {"no filters", audience(1, {}), 9, "Audience missing filters arrays"},
      {"eleven filters", audience(1, elevenFilters), 9, "Audience filter count out of range"},
      {"no event name", audience(1, {eventFilter(0, std::nullopt)}), 10, "Event filter missing event name"},
      {"empty event name", audience(1, {eventFilter(0, "")}), 10, "Event filter missing event name"},
      {"no event filter ID", audience(1, {eventFilter(std::nullopt, "e")}), 10, "Missing event filter ID"},
      {"event filter ID max", audience(1, {named(10)}), 10, "Event filter ID is out of range"},
      {"event filter ID -1", audience(1, {named(-1)}), 10, "Event filter ID is out of range"},
      {"event filter ID int32 max", audience(1, {named(INT32_MAX)}), 10, "Event filter ID is out of range"},
      {"event filter ID max - 1", audience(INT32_MAX, {named(9)}), 0, ""},
      {"event filter ID twice", audience(1, {named(3), named(3)}), 10, "Duplicate event filter ID"},
      {"float count filter", audience(1, {eventFilter(0, "e", {}, numberFilter(2, "1", {}, {}, true))}), 10,
       "Event filter has float event count filter"},
      {"bad count filter", audience(1, {eventFilter(0, "e", {}, numberFilter(0, "1"))}), 10,
       "Event filter has invalid event count filter"},
      {"26 parameter filters", audience(1, {named(0, twentySixParameters)}), 10,
       "Event filter parameters filters count out of range"},
      {"no parameter name", audience(1, {named(0, {filterOf(stringFilter(2, "x"))})}), 10,
       "Event filter missing parameter name"},
      {"both kinds", audience(1, {named(0, {bothKinds})}), 10,
       "Event filter must have exactly one of number or string filter"},
      {"neither kind", audience(1, {named(0, {[] {
                                                 // Only the name is set, so the missing name cannot
                                                 // be the reason for the refusal.
                                                 APMPBFilter filter;
                                                 apmProtoSetString(filter, APMPBFilter::kParamName, "p");
                                                 return filter;
                                               }()})}),
       10, "Event filter must have exactly one of number or string filter"},
      {"bad number filter", audience(1, {named(0, {filterOf(numberFilter(1, "1e3"), "v")})}), 10,
       "Event filter has invalid number filter"},
      {"empty expression list", audience(1, {named(0, {filterOf(stringFilter(6, std::nullopt), "v")})}), 10,
       "Event filter has invalid string filter"},
      {"bad regular expression", audience(1, {named(0, {filterOf(stringFilter(1, "ab("), "v")})}), 10,
       "Event filter has invalid string filter"},
      {"no property name", audience(1, {}, {propertyFilter(0, std::nullopt, goodNumber)}), 11,
       "Property filter missing property name"},
      {"no property filter ID", audience(1, {}, {propertyFilter(std::nullopt, "p", goodNumber)}), 11,
       "Missing property filter ID"},
      {"property filter ID max", audience(1, {}, {property(10, goodNumber)}), 11, "Property filter ID is out of range"},
      {"ID of an event filter", audience(1, {named(2)}, {property(2, goodNumber)}), 11,
       "Duplicate property filter ID"},
      {"no inner filter", audience(1, {}, {property(0, std::nullopt)}), 11, "Property filter has no filter"},
      {"both kinds in a property", audience(1, {}, {property(0, bothKinds)}), 11,
       "Property filter must have exactly one of number or string filter"},
      {"bad property number filter", audience(1, {}, {property(0, filterOf(numberFilter(9, "1")))}), 11, ""},
      {"bad property string filter", audience(1, {}, {property(0, filterOf(stringFilter(0, "x")))}), 11,
       "Property filter has invalid string filter"},
      {"ten filters of both kinds", audience(1, {named(0, {goodString, goodNumber}), named(9)},
                                             {property(1, goodNumber), property(8, goodString)}),
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error error;
    // A code no row expects, so that an accepted audience can be shown to leave the error
    // untouched.
    error.code = -1;
    // The set {7} holds the audience IDs accepted earlier, which is why the row with audience 7 is
    // a duplicate.
    const bool accepted = validateAudienceDefinition(c.audience, {7}, config, &error);
    EXPECT_EQ(accepted, c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(error.code, -1) << "the error is written only on failure";
      continue;
    }
    // The domain is taken from an error made by the library's own function, so the test does not
    // repeat its text.
    EXPECT_EQ(error.domain, apmErrorWithCode(0, "").domain);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.description.value_or(""), c.description);
  }
  // The error pointer may be null, both when the audience is accepted and when it is refused.
  EXPECT_TRUE(validateAudienceDefinition(audience(1, {named(0)}), {}, config, nullptr));
  EXPECT_FALSE(validateAudienceDefinition(audience(1, {}), {}, config, nullptr));
}

// Audience limits come from the configuration, and the highest filter ID follows the filter limit
// instead of being fixed.
TEST_F(AudienceFiltersTest, ValidationUsesTheConfiguredLimitsAndLogsFilterFaults) {
  APMRemoteConfig narrow(std::string(kAppID), environment());
  // Two filters per audience and one parameter filter per event filter, both below the defaults
  // used by the other tests.
  narrow.useMeasurementConfig(ConfigBuilder()
                                  .setting("measurement.audience.filter_max_count_per_audience", "2")
                                  .setting("measurement.audience.parameter_max_count_filter", "1"));
  const APMPBFilter parameter = filterOf(numberFilter(1, "5"), "v");
  EXPECT_TRUE(validateAudienceDefinition(audience(1, {eventFilter(1, "e", {parameter})}), {}, narrow, nullptr));
  Error error;
  // With a limit of 2 the valid IDs are 0 and 1, so ID 2 is refused even though the audience has a
  // single filter.
  EXPECT_FALSE(validateAudienceDefinition(audience(1, {eventFilter(2, "e")}), {}, narrow, &error));
  EXPECT_EQ(error.description, "Event filter ID is out of range");
  EXPECT_FALSE(validateAudienceDefinition(audience(1, {eventFilter(1, "e", {parameter, parameter})}), {}, narrow, &error));
  EXPECT_EQ(error.description, "Event filter parameters filters count out of range");
  // Drops the codes logged by the validations above; otherwise the first row below would see them
  // too.
  takeCodes();

  // Validity checks log each reason; a between filter checks both bounds.
  struct Case {
    APMPBNumberFilter filter;
    std::vector<std::int64_t> codes;
  };
  // The arguments are type, comparison value, lower bound and upper bound. Type 4 uses only the
  // bounds: a comparison value of "1" does not help when both bounds are missing, and each missing
  // bound logs its own code. A type of -1 is read as unsigned and so counts as too large.
  const Case numbers[] = {
      {numberFilter(std::nullopt, "1"), {8006}},
      {numberFilter(0, "1"), {8007}},
      {numberFilter(2, std::nullopt), {8008}},
      {numberFilter(3, "abc"), {8008}},
      {numberFilter(4, std::nullopt, "x", "1.5"), {8009}},
      {numberFilter(4, "1", std::nullopt, std::nullopt), {8009, 8010}},
      {numberFilter(5, "1"), {8011}},
      {numberFilter(-1, "1"), {8011}},  // 4294967295
      {numberFilter(4, std::nullopt, "-1", "+.5"), {}},
  };
  for (const auto& c : numbers) {
    // A filter is valid exactly when its check logs nothing, so the list of codes also gives the
    // expected answer.
    EXPECT_EQ(isValidNumberFilter(c.filter), c.codes.empty());
    EXPECT_EQ(takeCodes(), c.codes);
  }
  struct StringCase {
    APMPBStringFilter filter;
    std::vector<std::int64_t> codes;
  };
  // Unlike number filters, string filters with an unknown type such as 7 or -3 pass this check if
  // they have an expression. Type 6 needs a list, and a single expression does not replace it.
  const StringCase strings[] = {
      {stringFilter(std::nullopt, "x"), {9000}},
      {stringFilter(0, "x"), {9001}},
      {stringFilter(2, std::nullopt), {9002}},
      {stringFilter(6, "x"), {9003}},
      {stringFilter(1, "(a"), {9004}},
      {stringFilter(1, "[z-a]", true), {9004}},
      {stringFilter(7, "x"), {}},
      {stringFilter(-3, "x"), {}},
      {stringFilter(7, std::nullopt), {9002}},
      {stringFilter(6, std::nullopt, false, {""}), {}},
      {stringFilter(2, ""), {}},
  };
  for (const auto& c : strings) {
    EXPECT_EQ(isValidStringFilter(c.filter), c.codes.empty());
    EXPECT_EQ(takeCodes(), c.codes);
  }
  // A bad pattern is logged every time, cache or not.
  EXPECT_FALSE(isValidStringFilter(stringFilter(1, "(a")));
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{9004}));
}

// Integers and numeric strings are compared as decimals, without rounding. Doubles count as equal
// to the operand when they are at most one representable step away, which absorbs ordinary
// rounding in sums.
TEST_F(AudienceFiltersTest, NumberFiltersCompareDecimalsExactlyAndDoublesWithinOneStep) {
  const double pointThree = 0.3;
  // nextafter gives the neighbouring double, so these values lie exactly one or two steps from
  // 0.3, on either side of the tolerance.
  const double oneUp = std::nextafter(pointThree, 1.0);
  const double twoUp = std::nextafter(oneUp, 1.0);
  const double twoDown = std::nextafter(std::nextafter(pointThree, 0.0), 0.0);
  const std::string fine = "1.00000000000000000001";  // 20 fraction digits: no double tells it from 1
  // The longest operand the decimal comparison accepts; the row with one digit more gets no
  // result.
  const std::string digits38(38, '9');
  struct Case {
    const char* what;
    APMPBNumberFilter filter;
    APMValue value;
    std::optional<bool> result;
    std::vector<std::int64_t> codes;
  };
  // The sum 0.1 + 0.2 is one step above 0.3 and therefore equal, while two steps are too many. The
  // operand with 20 fraction digits separates the two paths: integer 1 is less than it, but double
  // 1.0 equals it, because the operand itself rounds to 1.0. The decimal path takes 1e-128 and
  // refuses 1e-129; the double path refuses 1 followed by 400 zeros, which is beyond the largest
  // double.
  const Case cases[] = {
      {"between 5 and 5", numberFilter(4, {}, "5", "5"), APMValue::initWithInt64(5), true, {}},
      {"less than 5", numberFilter(1, "5"), APMValue::initWithInt64(5), false, {}},
      {"greater than 4.99", numberFilter(2, "4.99"), APMValue::initWithInt64(5), true, {}},
      {"string 42 equals 42", numberFilter(3, "42"), text("42"), true, {}},
      {"string 5.0 equals 5", numberFilter(3, "5"), text("5.0"), true, {}},
      {"string 1e3", numberFilter(3, "1000"), text("1e3"), kNoResult, {7001}},
      {"double 0.30000000000000004", numberFilter(3, "0.3"), APMValue::initWithDouble(0.1 + 0.2), true, {}},
      {"one step up", numberFilter(3, "0.3"), APMValue::initWithDouble(oneUp), true, {}},
      {"two steps up", numberFilter(3, "0.3"), APMValue::initWithDouble(twoUp), false, {}},
      {"two steps down", numberFilter(3, "+.3"), APMValue::initWithDouble(twoDown), false, {}},
      {"double between", numberFilter(4, {}, "-1", "1.5"), APMValue::initWithDouble(1.5), true, {}},
      {"double less", numberFilter(1, "2"), APMValue::initWithDouble(1.999), true, {}},
      {"NaN", numberFilter(3, "1"), APMValue::initWithDouble(NAN), kNoResult, {7002}},
      {"infinity", numberFilter(2, "1"), APMValue::initWithDouble(INFINITY), kNoResult, {7002}},
      {"integer below 20 fraction digits", numberFilter(1, fine), APMValue::initWithInt64(1), true, {}},
      {"integer not equal", numberFilter(3, fine), APMValue::initWithInt64(1), false, {}},
      {"double equal within a step", numberFilter(3, fine), APMValue::initWithDouble(1.0), true, {}},
      {"38 digits", numberFilter(3, digits38), text(digits38), true, {}},
      {"39 digits", numberFilter(3, digits38 + "9"), APMValue::initWithInt64(1), kNoResult, {8002, 8015}},
      {"int64 limit", numberFilter(2, "-9223372036854775808"), APMValue::initWithInt64(INT64_MIN), false, {}},
      {"smallest exponent", numberFilter(2, "0." + std::string(127, '0') + "1"), APMValue::initWithInt64(0), false, {}},
      {"beyond the exponent", numberFilter(2, "0." + std::string(128, '0') + "1"), APMValue::initWithInt64(0),
       kNoResult, {8002, 8015}},
      {"no double for the operand", numberFilter(1, "1" + std::string(400, '0')), APMValue::initWithDouble(1), kNoResult,
       {8012}},
      {"invalid filter", numberFilter(9, "1"), APMValue::initWithInt64(1), kNoResult, {8011}},
      {"array", numberFilter(3, "1"), APMValue::initWithArray(APMValue::Array{}), kNoResult, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluateFilter(filterOf(c.filter), c.value), c.result);
    EXPECT_EQ(takeCodes(), c.codes);
  }
  // A complement inverts a definite result only.
  EXPECT_EQ(evaluateFilter(filterOf(numberFilter(1, "5"), std::nullopt, true), APMValue::initWithInt64(4)), false);
  EXPECT_EQ(evaluateFilter(filterOf(numberFilter(1, "5"), std::nullopt, true), text("x")), kNoResult);
  EXPECT_EQ(evaluateFilter(APMPBFilter(), APMValue::initWithInt64(4)), kNoResult);
  // The string "x" is not a number and logs 7001; the filter with neither kind logs 7000. The
  // calls in between are not drained, so both codes arrive together, in call order.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7001, 7000}));
}

// Covers each type of match with and without regard to case, then the inputs that give no result.
TEST_F(AudienceFiltersTest, StringFiltersMatchWithOrWithoutCase) {
  struct Case {
    std::int32_t type;
    bool caseSensitive;
    std::string value;
    std::string expression;
    bool matches;
  };
  // The rows show the types: 1 is a regular expression, 2 a prefix, 3 a suffix, 4 a substring and
  // 5 the whole string. An unknown type such as 7 gives a definite false and not no result.
  // Ignoring case also covers letters beyond ASCII, and ß matches SS as part of a longer value.
  const Case cases[] = {
      {2, false, "Purchase", "pur", true},      {2, true, "Purchase", "pur", false},
      {2, true, "Purchase", "Pur", true},       {5, false, "Purchase", "PURCHASE", true},
      {5, true, "Purchase", "PURCHASE", false}, {5, true, "Purchase", "Purchase", true},
      {5, false, "Purchases", "PURCHASE", false},
      {3, false, "Purchase", "ASE", true},      {3, true, "Purchase", "ASE", false},
      {3, true, "Purchase", "ase", true},       {3, false, "ase", "Purchase", false},
      {4, false, "Purchase", "RCH", true},      {4, true, "Purchase", "RCH", false},
      {1, false, "a purchase", "pur", true},    {1, true, "a Purchase", "^pur", false},
      {1, false, "Purchase", "^p.*E$", true},   {1, true, "Purchase", "^p.*E$", false},
      {7, false, "Purchase", "Purchase", false}, {-1, false, "Purchase", "Purchase", false},
      {5, false, "Ä", "ä", true},               {5, true, "Ä", "ä", false},
      {3, false, "GROẞE", "ße", true},          {4, false, "straße", "SS", true},
      {5, false, "straße", "STRASSE", false},  // folding changes the length; the lengths must agree
      {2, false, "abc", "", false},             {4, true, "abc", "", false},
      {5, true, "", "", true},                  {5, false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.caseSensitive ? " case " : " any case ") + c.value + " ~ " + c.expression);
    EXPECT_EQ(evaluateFilter(filterOf(stringFilter(c.type, c.expression, c.caseSensitive)), text(c.value)), c.matches);
  }
  // Type 6 takes its expressions from the list, so the single expression is left out.
  const auto inList = [&](bool caseSensitive, std::string value) {
    return evaluateFilter(filterOf(stringFilter(6, std::nullopt, caseSensitive, {"refund", "purchase"})), text(value));
  };
  EXPECT_EQ(inList(false, "PURCHASE"), true);
  EXPECT_EQ(inList(true, "PURCHASE"), false);
  EXPECT_EQ(inList(true, "purchase"), true);
  // List entries must equal the whole value; "purchase" being a prefix of it is not enough.
  EXPECT_EQ(inList(false, "purchases"), false);
  EXPECT_EQ(evaluateFilter(filterOf(stringFilter(2, "p"), std::nullopt, true), text("purchase")), false);
  // Everything so far had a definite result, and neither a match nor a mismatch may log a code.
  EXPECT_TRUE(takeCodes().empty());

  // An integer is not turned into text for a string filter; it gives no result and a code.
  EXPECT_EQ(evaluateFilter(filterOf(stringFilter(2, "p")), APMValue::initWithInt64(1)), kNoResult);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7003}));
  EXPECT_EQ(evaluateFilter(filterOf(stringFilter(1, "(")), text("(")), kNoResult);
  // Two codes for one call: the validity check logs the bad pattern, then the evaluation logs that
  // it cannot use the filter.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{9004, 9006}));
  // A runaway pattern ends at its limit with no result.
  std::string runaway(30, 'a');
  runaway += 'b';
  EXPECT_EQ(evaluateFilter(filterOf(stringFilter(1, "(a+)+$", true)), text(runaway)), kNoResult);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{9009}));
  // Long values are matched, not cut.
  std::string huge(1 << 20, 'x');
  huge += "END";
  EXPECT_EQ(evaluateFilter(filterOf(stringFilter(3, "end")), text(huge)), true);
}

// An event filter first checks the event name, then its count filter, then its parameter filters
// in order, and the first one that is not true settles the result.
TEST_F(AudienceFiltersTest, EventFiltersCountAndTestParameters) {
  // The rows below read 10 as the lifetime count and 2 as the session count; the different values
  // show which one a filter used.
  const auto aggregates = *APMEventAggregates::initWithName("purchase", 10, 1, 2, 0);
  const APMParameters parameters = {{"value", APMValue::initWithInt64(30)},
                                    {"currency", text("USD")},
                                    {"price", APMValue::initWithDouble(1.5)}};
  // Type 3 is equality, so a count filter holds for exactly the number given.
  const auto count = [](std::string value) { return numberFilter(3, std::move(value)); };
  struct Case {
    const char* what;
    APMPBEventFilter filter;
    std::string_view eventName;
    std::optional<bool> result;
    std::vector<std::int64_t> codes;
  };
  // The missing parameter is placed after a false count or a false filter on purpose: reached, it
  // would log 7009 and give no result, so a plain false with no codes proves that evaluation
  // stopped. The count of 10 gives true by default and false when the filter is session-scoped,
  // where the count is 2.
  const Case cases[] = {
      {"no sub-filters", eventFilter(0, "purchase"), "purchase", true, {}},
      {"empty event name", eventFilter(0, "purchase"), "", kNoResult, {7005}},
      {"other event", eventFilter(0, "refund"), "purchase", kNoResult, {7006}},
      {"lifetime count", eventFilter(0, "purchase", {}, count("10")), "purchase", true, {}},
      {"session count", eventFilter(0, "purchase", {}, count("2"), true), "purchase", true, {}},
      {"lifetime count when session-scoped", eventFilter(0, "purchase", {}, count("10"), true), "purchase", false, {}},
      {"count false stops", eventFilter(0, "purchase", {filterOf(stringFilter(2, "x"), "missing")}, count("3")),
       "purchase", false, {}},
      {"all parameters hold",
       eventFilter(0, "purchase", {filterOf(numberFilter(2, "20"), "value"), filterOf(stringFilter(5, "usd"), "currency"),
                                   filterOf(numberFilter(4, {}, "1", "2"), "price")}),
       "purchase", true, {}},
      {"first false wins", eventFilter(0, "purchase", {filterOf(numberFilter(1, "20"), "value"),
                                                       filterOf(stringFilter(2, "x"), "missing")}),
       "purchase", false, {}},
      {"string parameter under a number filter", eventFilter(0, "purchase", {filterOf(numberFilter(3, "1"), "currency")}),
       "purchase", kNoResult, {7010}},
      {"missing parameter", eventFilter(0, "purchase", {filterOf(stringFilter(2, "x"), "coupon")}), "purchase",
       kNoResult, {7009}},
      {"parameter filter without name", eventFilter(0, "purchase", {filterOf(stringFilter(2, "x"))}), "purchase",
       kNoResult, {7008}},
      {"complement", eventFilter(0, "purchase", {filterOf(numberFilter(2, "20"), "value", true)}), "purchase", false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(evaluateEventFilter(c.filter, c.eventName, parameters, aggregates), c.result);
    EXPECT_EQ(takeCodes(), c.codes);
  }
  // The same counts under another event name. A count filter must not use them, so the result is
  // missing and not true.
  const auto otherAggregates = *APMEventAggregates::initWithName("refund", 10, 1, 2, 0);
  EXPECT_EQ(evaluateEventFilter(eventFilter(0, "purchase", {}, count("10")), "purchase", parameters, otherAggregates),
            kNoResult);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7007}));
  // Without a count filter the aggregates are not consulted.
  EXPECT_EQ(evaluateEventFilter(eventFilter(0, "purchase"), "purchase", parameters, otherAggregates), true);
}

// A property filter compares by the kind of its inner filter, so the text "42", the integer 42 and
// the double 42.0 all equal 42.
TEST_F(AudienceFiltersTest, PropertyFiltersTestTheValue) {
  const auto property = [](std::string name, APMValue value) {
    return *APMUserAttribute::initWithOrigin("app", name, value, 0);
  };
  const auto equals42 = propertyFilter(0, "level", filterOf(numberFilter(3, "42")));
  EXPECT_EQ(evaluatePropertyFilter(equals42, property("level", text("42"))), true);
  EXPECT_EQ(evaluatePropertyFilter(equals42, property("level", APMValue::initWithInt64(42))), true);
  EXPECT_EQ(evaluatePropertyFilter(equals42, property("level", APMValue::initWithDouble(42.0))), true);
  // Text that is not a decimal number cannot be compared, which gives no result instead of false.
  EXPECT_EQ(evaluatePropertyFilter(equals42, property("level", text("forty"))), kNoResult);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7001}));
  EXPECT_EQ(evaluatePropertyFilter(equals42, property("score", text("42"))), kNoResult);
  EXPECT_EQ(evaluatePropertyFilter(propertyFilter(0, "level", std::nullopt), property("level", text("42"))), kNoResult);
  // 7013 comes from the property with another name and 7014 from the filter without an inner
  // filter.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7013, 7014}));
}

// A name that cannot be read as text must behave like a missing one, both in validation and in
// evaluation.
TEST_F(AudienceFiltersTest, TextThatIsNotUtf8ReadsAsAbsent) {
  // The wire form of an event filter named "AAAA", its name bytes then
  // replaced by bytes that are not UTF-8.
  auto encoded = audience(1, {eventFilter(0, "AAAA")}).protoBuffer();
  ASSERT_TRUE(encoded);
  const std::string marker = "AAAA";
  // The audience holds this name once, so the first match is the name field of the event filter.
  auto at = std::search(encoded->begin(), encoded->end(), marker.begin(), marker.end());
  ASSERT_NE(at, encoded->end());
  // Four bytes replace four, so the length fields of the wire form stay correct and only the text
  // is damaged. The byte 0xFF occurs nowhere in UTF-8.
  std::fill(at, at + 4, std::uint8_t{0xFF});
  auto decoded = APMPBAudience::initWithBuffer(*encoded);
  // Decoding still succeeds; the damage shows only when the name is read as text.
  ASSERT_TRUE(decoded);
  Error error;
  EXPECT_FALSE(validateAudienceDefinition(*decoded, {}, config, &error));
  EXPECT_EQ(error.description, "Event filter missing event name");
  // at(0) throws if the filter itself was lost, so the evaluation below does test the damaged
  // filter.
  auto filter = apmProtoGetMessageArray<APMPBEventFilter>(*decoded, APMPBAudience::kEventFilters).at(0);
  // The event carries the original name, so a match would mean that the damaged bytes were not
  // noticed. The code is the one for a different event name.
  EXPECT_EQ(evaluateEventFilter(filter, "AAAA", {}, *APMEventAggregates::initWithName("AAAA", 1, 1, 1, 0)), kNoResult);
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{7006}));
}

}  // namespace
}  // namespace measurement::testing
