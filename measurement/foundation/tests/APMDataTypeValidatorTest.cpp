/*
 * Checks the naming and value rules for events, parameters, origins and user properties, mostly
 * through one large table. Each row wraps a validator call in a function that takes only the
 * failure pointer, so a single loop can run unlike rules the same way and compare verdict, failure
 * kind and logged codes. The log is shared state: codes pile up in the fixture until they are
 * taken, so each row has to collect its own before the next one runs. Shorter tests then pin the
 * message wording, the effect of a configured value length, and the sizes and lookups of the name
 * tables.
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMNameTables.h"

#include <gtest/gtest.h>

#include <functional>

namespace measurement::testing {
namespace {

using F = APMValidationFailure;
using V = APMDataTypeValidator;
using platform::plist::Dictionary;
using platform::plist::Value;

class APMDataTypeValidatorTest : public ValueFixture {};

// Every row is judged on three results, because none of them is enough alone. A leading digit and
// a space both give InvalidCharacters but log 13003 and 13002, while 13000 stands for a text that
// is too long and also for a screen value of the wrong type.
TEST_F(APMDataTypeValidatorTest, EveryRuleByTable) {
  using Rule = std::function<bool(F*)>;
  struct Case {
    std::string label;
    Rule rule;
    bool valid;
    // What the rule must write through its pointer; None when the input is accepted.
    F failure;
    // Codes logged by one call, in order. An empty list does not imply success: an origin without
    // its suffix, an empty origin and an empty user property value are all refused without a code.
    std::vector<std::int64_t> codes;
  };
  // The inner lambda captures the name by value. The parameter is gone once the factory returns,
  // while the rule runs much later, in the loop below; a reference capture would dangle.
  const auto publicEvent = [](std::string name) { return [name](F* f) { return V::isValidPublicEventName(name, f); }; };
  const auto internalEvent = [](std::string name) {
    return [name](F* f) { return V::isValidInternalEventName(name, f); };
  };
  const auto publicParameter = [](std::string name) {
    return [name](F* f) { return V::isValidPublicEventParameterName(name, f); };
  };
  // The argument is the whole origin, suffix included. The length limit applies to the part before
  // "+dtm": 32 letters plus the suffix make 36 characters and still pass, and 33 letters fail.
  const auto forwarded = [](std::string origin) {
    return [origin](F* f) { return V::isValidForwardedEventOrigin(origin, f); };
  };
  const auto publicProperty = [](std::string name) {
    return [name](F* f) { return V::isValidPublicUserAttributeName(name, f); };
  };
  const auto publicValue = [](RawValue value) {
    return [value](F* f) { return V::isValidPublicEventParameterValue(value, f); };
  };
  const auto internalValue = [](RawValue value) {
    return [value](F* f) { return V::isValidInternalEventParameterValue(value, f); };
  };
  // Unlike event parameter values, an empty user property value is refused, and the limit is 36
  // characters where a parameter value may have 500.
  const auto propertyValue = [](RawValue value) {
    return [value](F* f) { return V::isValidPublicUserAttributeValue(value, f); };
  };
  // The name comes first here but second in the validator call. It matters because it selects the
  // limit: "_id" allows 256 characters, "_psmvalue" 512, and a name such as "_fot" already fails
  // at 37.
  const auto internalPropertyValue = [](std::string name, RawValue value) {
    return [name, value](F* f) { return V::isValidInternalUserAttributeValue(value, name, f); };
  };
  // Screen values arrive as plain strings. A wrapped text such as text("Main") is the wrong type
  // here, the reverse of the event parameter rule, which refuses the raw "abc".
  const auto screenValue = [](RawValue value) {
    return [value](F* f) { return V::isValidScreenParameterValue(value, f); };
  };
  const auto currency = [](RawValue value) { return [value](F* f) { return V::isValidCurrencyCode(value, f); }; };
  const auto numeric = [](RawValue value) { return [value](F* f) { return V::isValidNumericValue(value, f); }; };
  // Captures all four arguments by value. The count is passed as a bare number, so the 200 and 201
  // rows need no real arrays.
  const auto arrayParam = [](std::string event, std::string name, std::int64_t count, bool nested) {
    return [=](F* f) { return V::isValidArrayParamForEvent(event, name, count, nested, f); };
  };
  // Separates character counting from byte counting: 40 of these are 80 bytes and still fit the
  // event name limit of 40, and 41 do not.
  const std::string e = "\xC3\xA9";               // é, 2 bytes
  const std::string han = "\xE6\x97\xA5";         // 日, 3 bytes
  // Forty of these take 160 bytes and 80 UTF-16 units, yet pass as an event name. Three of them
  // are refused as a currency code, although three accented letters of two bytes each are
  // accepted.
  const std::string script = "\xF0\x9D\x92\x9C";  // 𝒜, 4 bytes, two UTF-16 units
  // Counts as a digit, not merely as some non-ASCII character: it is accepted after a letter, and
  // in first place it is refused with 13003, just as "1" is.
  const std::string arabicDigit = "\xD9\xA1";     // ١, a decimal digit
  // Shows that names are not normalized before the check. The precomposed letter above is allowed,
  // but the same letter spelled as a base plus a mark is refused with 13002, the code for a
  // character that may not appear at all.
  const std::string combining = "e\xCC\x81";      // e + combining acute accent

  // Limits are tested in pairs, the longest accepted length and one more, so a limit moved by one
  // in either direction breaks a row. A new rule needs both. The strings ending in raw bytes such
  // as "\xff" check that malformed UTF-8 is refused as invalid characters and neither skipped nor
  // counted.
  const std::vector<Case> cases = {
      // Public event names.
      {"plain event", publicEvent("purchase"), true, F::None, {}},
      {"40 latin", publicEvent(repeat("a", 40)), true, F::None, {}},
      {"41 latin", publicEvent(repeat("a", 41)), false, F::TooLong, {13000}},
      {"40 two-byte letters", publicEvent(repeat(e, 40)), true, F::None, {}},
      {"41 two-byte letters", publicEvent(repeat(e, 41)), false, F::TooLong, {13000}},
      {"40 three-byte letters", publicEvent(repeat(han, 40)), true, F::None, {}},
      {"41 three-byte letters", publicEvent(repeat(han, 41)), false, F::TooLong, {13000}},
      {"40 four-byte letters", publicEvent(repeat(script, 40)), true, F::None, {}},
      {"41 four-byte letters", publicEvent(repeat(script, 41)), false, F::TooLong, {13000}},
      {"letters and other digits", publicEvent("a" + arabicDigit), true, F::None, {}},
      {"digit first", publicEvent("1abc"), false, F::InvalidCharacters, {13003}},
      {"other digit first", publicEvent(arabicDigit + "a"), false, F::InvalidCharacters, {13003}},
      {"underscore first", publicEvent("_abc"), false, F::InvalidCharacters, {13003}},
      {"space", publicEvent("ab cd"), false, F::InvalidCharacters, {13002}},
      {"combining mark", publicEvent(combining + "x"), false, F::InvalidCharacters, {13002}},
      {"not UTF-8", publicEvent("ab\xff"), false, F::InvalidCharacters, {13002}},
      {"truncated sequence", publicEvent("ab\xE6\x97"), false, F::InvalidCharacters, {13002}},
      {"empty", publicEvent(""), false, F::NilOrEmpty, {13001}},
      {"nil", [](F* f) { return V::isValidPublicEventName(std::nullopt, f); }, false, F::NilOrEmpty, {13001}},
      {"reserved", publicEvent("session_start"), false, F::Reserved, {13006}},
      {"allowed reserved", publicEvent("ad_impression"), true, F::None, {}},
      {"screen view", publicEvent("screen_view"), true, F::None, {}},
      {"vendor prefix", publicEvent("zavizezi_x"), false, F::Reserved, {13007}},
      {"dudero prefix", publicEvent("dudero_x"), false, F::Reserved, {13007}},
      {"da prefix", publicEvent("da_x"), false, F::Reserved, {13007}},
      // Internal event names.
      {"internal underscore", internalEvent("_abc"), true, F::None, {}},
      {"internal digit first", internalEvent("1abc"), true, F::None, {}},
      {"internal 41", internalEvent("_" + repeat("a", 40)), false, F::TooLong, {13000}},
      {"internal hyphen", internalEvent("a-b"), false, F::InvalidCharacters, {13002}},
      // Parameter names.
      {"public parameter", publicParameter("value"), true, F::None, {}},
      {"public parameter prefix", publicParameter("zavizezi_p"), false, F::Reserved, {13008}},
      {"public parameter underscore", publicParameter("_p"), false, F::InvalidCharacters, {13003}},
      {"internal parameter", [](F* f) { return V::isValidInternalEventParameterName("_p", f); }, true, F::None, {}},
      // Parameter values: values warn and empty ones pass.
      {"value 500", publicValue(text(repeat(e, 500))), true, F::None, {}},
      {"value 501", publicValue(text(repeat(e, 501))), false, F::TooLong, {13000}},
      {"empty value", publicValue(text("")), true, F::None, {}},
      {"number value", publicValue(integer(5)), true, F::None, {}},
      {"nil value", publicValue(RawValue()), false, F::NilOrEmpty, {13004}},
      {"raw string value", publicValue("abc"), false, F::WrongType, {13005}},
      {"internal value 500", internalValue(text(repeat("a", 500))), true, F::None, {}},
      {"internal value 501", internalValue(text(repeat("a", 501))), false, F::TooLong, {13000}},
      {"value object",
       [](F* f) { return validateValueObject(text(""), APMValidationSubject::UserPropertyValue, f); }, true,
       F::None, {}},
      {"nil value object", [](F* f) { return validateValueObject(RawValue(), APMValidationSubject::EventName, f); },
       false, F::NilOrEmpty, {13004}},
      {"number as value object",
       [](F* f) { return validateValueObject(Value(1), APMValidationSubject::ConditionalUserPropertyValue, f); },
       false, F::WrongType, {13005}},
      // Origins.
      {"origin without suffix", forwarded("app"), false, F::MissingForwardedSuffix, {}},
      {"empty origin", forwarded(""), false, F::NilOrEmpty, {}},
      {"suffix alone", forwarded("+dtm"), false, F::NilOrEmpty, {13001}},
      {"forwarded", forwarded("sdk+dtm"), true, F::None, {}},
      {"forwarded 32", forwarded(repeat("o", 32) + "+dtm"), true, F::None, {}},
      {"forwarded 33", forwarded(repeat("o", 33) + "+dtm"), false, F::TooLong, {13000}},
      {"forwarded space", forwarded("a b+dtm"), false, F::InvalidCharacters, {13002}},
      {"internal origin", [](F* f) { return V::isValidInternalEventOrigin("app", f); }, true, F::None, {}},
      // User properties.
      {"property 24", publicProperty(repeat("p", 24)), true, F::None, {}},
      {"property 25", publicProperty(repeat("p", 25)), false, F::TooLong, {13000}},
      {"reserved property", publicProperty("user_id"), false, F::Reserved, {13009}},
      {"property prefix", publicProperty("da_x"), false, F::Reserved, {13010}},
      {"internal property", [](F* f) { return V::isValidInternalUserAttributeName("_id", f); }, true, F::None, {}},
      {"property value empty", propertyValue(text("")), false, F::NilOrEmpty, {}},
      {"property value 36", propertyValue(text(repeat("v", 36))), true, F::None, {}},
      {"property value 37", propertyValue(text(repeat("v", 37))), false, F::TooLong, {13000}},
      {"user id 256", internalPropertyValue("_id", text(repeat("v", 256))), true, F::None, {}},
      {"user id 257", internalPropertyValue("_id", text(repeat("v", 257))), false, F::TooLong, {13000}},
      {"zbraid 256", internalPropertyValue("_zbraid", text(repeat("v", 256))), true, F::None, {}},
      {"psm 512", internalPropertyValue("_psmvalue", text(repeat("v", 512))), true, F::None, {}},
      {"psm 513", internalPropertyValue("_psmvalue", text(repeat("v", 513))), false, F::TooLong, {13000}},
      {"other internal 37", internalPropertyValue("_fot", text(repeat("v", 37))), false, F::TooLong, {13000}},
      // Screen parameter values are plain strings.
      {"screen value", screenValue("Main"), true, F::None, {}},
      {"screen value as value", screenValue(text("Main")), false, F::WrongType, {13000}},
      {"empty screen value", screenValue(""), false, F::NilOrEmpty, {13001}},
      {"screen value 501", screenValue(repeat("s", 501)), false, F::TooLong, {13000}},
      // Conditional user properties.
      {"cup origin 33", [](F* f) { return V::isValidConditionalUserPropertyOrigin(repeat("o", 33), f); }, false,
       F::TooLong, {13000}},
      {"cup name 24", [](F* f) { return V::isValidConditionalUserPropertyName(repeat("n", 24), f); }, true,
       F::None, {}},
      {"cup empty value", [](F* f) { return V::isValidConditionalUserPropertyValue(text(""), f); }, false,
       F::NilOrEmpty, {13001}},
      // Numbers and currencies.
      {"numeric integer", numeric(integer(1)), true, F::None, {}},
      {"numeric double", numeric(real(9.99)), true, F::None, {}},
      {"numeric string", numeric(text("9.99")), false, F::NotNumeric, {13011}},
      {"numeric nil", numeric(RawValue()), false, F::NilOrEmpty, {13004}},
      {"currency lower case", currency(text("usd")), true, F::None, {}},
      {"currency non-latin letters", currency(text("\xC3\x84\xC3\x96\xC3\x9C")), true, F::None, {}},
      {"currency digit", currency(text("US1")), false, F::InvalidCurrencyCode, {13012}},
      {"currency four letters", currency(text("USDX")), false, F::InvalidCurrencyCode, {13012}},
      {"currency astral letters", currency(text(repeat(script, 3))), false, F::InvalidCurrencyCode, {13012}},
      {"currency number", currency(integer(978)), false, F::InvalidCurrencyCode, {13012}},
      // Array parameters.
      {"items 200", arrayParam("purchase", "items", 200, false), true, F::None, {}},
      {"items 201", arrayParam("purchase", "items", 201, false), false, F::TooManyArrayItems, {13013}},
      {"array on other event", arrayParam("ad_click", "items", 1, false), false, F::ArrayOnNonEcommerceEvent,
       {13013}},
      {"array not items", arrayParam("purchase", "things", 1, false), false, F::ArrayNotNamedItems, {13013}},
      {"nested array", arrayParam("purchase", "items", 1, true), false, F::NestedArray, {13013}},
      {"item dictionary", [](F* f) { return V::isValidArrayParamItem(Value(Dictionary{}), f); }, true, F::None, {}},
      {"item string", [](F* f) { return V::isValidArrayParamItem("x", f); }, false, F::ItemNotDictionary, {13014}},
  };
  for (const Case& c : cases) {
    // Adds the label to any failure below; without it a failed check would point to the same
    // source line for every row.
    SCOPED_TRACE(c.label);
    // Starts from something other than None, so a rule that accepts its input but forgets to write
    // the result fails the comparison.
    F failure = F::Reserved;  // overwritten on every path
    EXPECT_EQ(c.rule(&failure), c.valid);
    EXPECT_EQ(failure, c.failure);
    // The failure pointer is optional. The verdict must not depend on it, and this second call
    // logs its codes again.
    EXPECT_EQ(c.rule(nullptr), c.valid);
    // Taken inside the loop so that the next row starts with an empty log. Left until later, the
    // codes of several rows would run together.
    const auto codes = takeCodes();
    // Two calls were made, so the expected list is the row's list doubled: {13000} becomes {13000,
    // 13000}, and an empty list stays empty, which proves that neither call logged.
    std::vector<std::int64_t> twice = c.codes;
    // The appended range comes from the row, not from `twice` itself, because a vector may not be
    // given its own elements as the range to insert.
    twice.insert(twice.end(), c.codes.begin(), c.codes.end());
    EXPECT_EQ(codes, twice);
  }
}

// The same codes serve many kinds of input, so the text has to say which one was at fault. The
// calls leave out the failure pointer and ignore the verdict; only the log matters here.
TEST_F(APMDataTypeValidatorTest, MessagesNameTheirSubject) {
  V::isValidPublicEventName("1abc");
  V::isValidPublicEventName(repeat("a", 41));
  V::isValidScreenParameterValue("");
  validateValueObject(Value(1), APMValidationSubject::ConditionalUserPropertyValue);
  // Messages pass through the monitor's queue, so it has to be drained before the lines are read,
  // or some of the four could still be missing.
  monitor->flush();
  const auto lines = codedLines();
  // Must stop the test on a mismatch, since the lines are indexed right after it.
  ASSERT_EQ(lines.size(), 4u);
  // Only the beginning is compared, which leaves the rest of the line, such as the offending
  // value, free to change.
  EXPECT_TRUE(lines[0].starts_with("I-MEA013003 Event name must start with a letter")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("I-MEA013000 Event name is too long. The maximum supported length is 40"))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("I-MEA013001 Screen parameter value is required and can't be empty"))
      << lines[2];
  EXPECT_TRUE(lines[3].starts_with("I-MEA013005 Conditional user property value must be a APMValue instance. value"))
      << lines[3];
  // A subject number of 12 gets the generic label "Object". The second argument is appended
  // exactly as given, so the caller supplies the space.
  EXPECT_EQ(validationSubjectLabel(static_cast<APMValidationSubject>(12), " x"), "Object x");
}

// The same limit, set at run time, acts differently on the two kinds of event: public values
// follow it exactly, internal ones only down to a floor.
TEST_F(APMDataTypeValidatorTest, ConfiguredValueLengthApplies) {
  // Read when a value is checked, so the change takes effect without any reset. Public values now
  // stop at 100.
  maxValueLength = 100;
  EXPECT_TRUE(V::isValidPublicEventParameterValue(text(repeat("v", 100))));
  EXPECT_FALSE(V::isValidPublicEventParameterValue(text(repeat("v", 101))));
  // The internal maximum never falls below 256.
  EXPECT_TRUE(V::isValidInternalEventParameterValue(text(repeat("v", 256))));
  // With 100 configured, the internal limit is the larger of 100 and 256. The 257th character is
  // therefore one too many, while 256 passed just above.
  EXPECT_FALSE(V::isValidInternalEventParameterValue(text(repeat("v", 257))));
}

// Needs no fixture, because the lookups depend on neither a monitor nor configured limits. The
// sizes are pinned so that an entry added or dropped by accident is noticed.
TEST(APMNameTablesTest, SizesAndEntries) {
  EXPECT_EQ(sharedEventNameMap().size(), 32u);
  EXPECT_EQ(sharedEventNameMap().at("ad_impression"), "_ai");
  EXPECT_EQ(sharedEventNameMap().at("error"), "_err");
  EXPECT_EQ(sharedEventNameMap().at("zavizezi_campaign"), "_cmp");
  // The reverse map is not a plain mirror of the first. "zavizezi_campaign" leads to "_cmp", but
  // "_cmp" leads back to "da_campaign", so that name does not survive a trip in both directions.
  EXPECT_EQ(reverseEventNameMap().size(), 31u);
  EXPECT_EQ(reverseEventNameMap().at("_vs"), "screen_view");
  EXPECT_EQ(reverseEventNameMap().at("_cmp"), "da_campaign");
  EXPECT_EQ(sharedAllowedReservedEventNameMap().size(), 1u);
  EXPECT_EQ(sharedParameterShortNameMap().size(), 54u);
  EXPECT_EQ(sharedParameterShortNameMap().at("da_screen_class"), "_sc");
  // Both prefixes share one short name, so the prefix a caller used cannot be recovered from
  // "_sc".
  EXPECT_EQ(sharedParameterShortNameMap().at("zavizezi_screen_class"), "_sc");
  EXPECT_EQ(sharedParameterShortNameMap().at("update_with_analytics"), "_uwa");
  EXPECT_EQ(userPropertyShortNameMap().size(), 10u);
  EXPECT_EQ(userPropertyShortNameMap().at("user_id"), "_id");
  EXPECT_EQ(sharedErrorCodeNames().size(), 25u);
  EXPECT_EQ(sharedErrorCodeNames().at(28), "ItemScopedCustomParameterLimitReached");
  // The codes have gaps: 28 exists and 24 does not. A lookup with at() throws for a gap, so test
  // for the key first when the code is not known to exist.
  EXPECT_FALSE(sharedErrorCodeNames().contains(24));
  EXPECT_TRUE(isEcommerceEventName("view_search_results"));
  // The comparison is case-sensitive; "Purchase" is a different name from the "purchase" that may
  // carry items.
  EXPECT_FALSE(isEcommerceEventName("Purchase"));
  EXPECT_TRUE(isItemParameterName("item_location_id"));
  EXPECT_FALSE(isItemParameterName("color"));
  EXPECT_TRUE(isPurchaseEventName("_f"));
  // Names are matched whole; starting like a purchase event is not enough.
  EXPECT_FALSE(isPurchaseEventName("_iap_x"));
}

}  // namespace
}  // namespace measurement::testing
