/*
 * Tests events and the records kept about them: how an event is built, copied, flagged, given
 * screen and default parameters, and turned into an editable form and back. An event exists only
 * if its origin and name pass the rules; bad parameters do not stop it but are dropped and noted
 * in "_err" and "_ev" among the remaining ones. Most checks therefore compare the whole parameter
 * map, which shows what was removed, added or left alone. User attributes, aggregates, raw event
 * data and filters follow with their own limits.
 */
#include "ValueFixture.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMEventFilter.h"
#include "measurement/foundation/APMFilterResult.h"
#include "measurement/foundation/APMRawEventData.h"
#include "measurement/foundation/APMUserAttribute.h"

#include <gtest/gtest.h>

#include <limits>

namespace measurement::testing {
namespace {

using platform::plist::Array;
using platform::plist::Dictionary;
using platform::plist::Value;

class APMEventTest : public ValueFixture {
 protected:
  // Builds under the internal rules unless told otherwise, so names such as "_s" are accepted. The
  // result is dereferenced even after a failed check, because a fatal assertion cannot be used in
  // a function that returns a value; pass only names the chosen rules allow.
  static APMEvent make(std::string_view name, const RawParameters& parameters = {}, bool isPublic = false) {
    auto event = APMEvent::initWithOrigin("app", isPublic, name, 1000.5, 0, parameters);
    EXPECT_TRUE(event) << name;
    return *event;
  }
};

// A faulty origin or name yields no event at all, whereas a faulty parameter merely gets dropped.
TEST_F(APMEventTest, OriginAndNameRules) {
  struct Case {
    const char* label;
    std::optional<std::string> origin;
    bool isPublic;
    std::optional<std::string> name;
    bool made;
  };
  // "_s" appears under both rule sets: allowed as an internal name, refused as a public one.
  // Missing and empty origins are separate rows because the optional can express both.
  const Case cases[] = {
      {"internal name from the app", "app", false, "_s", true},
      {"public name", "app", true, "level_up", true},
      {"forwarded origin", "sdk+dtm", false, "_s", true},
      {"forwarded origin with a space", "a b+dtm", false, "_s", false},
      {"suffix alone", "+dtm", false, "_s", false},
      {"empty origin", "", false, "_s", false},
      {"nil origin", std::nullopt, false, "_s", false},
      {"origin with a space", "my app", false, "_s", false},
      {"origin of 33", std::string(33, 'o'), false, "_s", false},
      {"reserved public name", "app", true, "session_start", false},
      {"internal name under public rules", "app", true, "_s", false},
      {"name of 41", "app", false, std::string(41, 'n'), false},
      {"nil name", "app", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto event = APMEvent::initWithOrigin(c.origin, c.isPublic, c.name, 10, 5, {{"p", Value(1)}});
    ASSERT_EQ(event.has_value(), c.made);
    // A refused row has nothing more to compare, and reading the empty optional would be
    // undefined.
    if (!event) continue;
    EXPECT_EQ(event->origin(), *c.origin);
    EXPECT_EQ(event->name(), *c.name);
    EXPECT_EQ(event->timestamp(), 10);
    EXPECT_EQ(event->previousTimestamp(), 5);
    // The origin is stored as the parameter "_o" as well, with its "+dtm" suffix if it has one.
    // Comparing the full map also proves that no error was noted.
    EXPECT_EQ(event->parameters(), (APMParameters{{"p", integer(1)}, {"_o", text(*c.origin)}}));
  }
}

TEST_F(APMEventTest, ParametersAreSanitizedAndCopiesRunTheRulesAgain) {
  // A previous timestamp after the timestamp is logged, not refused.
  const auto event = APMEvent::initWithOrigin("app", true, "level_up", 10, 20,
                                              {{"1bad", Value(1)}, {"long", Value(std::string(300, 'v'))}});
  ASSERT_TRUE(event);
  // "1bad" starts with a digit, which the public rules forbid, so it is dropped and its name is
  // put in "_ev". The value of 300 characters stays, being under the limit in force.
  EXPECT_EQ(event->parameters(), (APMParameters{{"long", text(std::string(300, 'v'))},
                                                {"_err", integer(3)},
                                                {"_ev", text("1bad")},
                                                {"_o", text("app")}}));

  // Copies follow the internal rules: "2nd" is a valid internal name.
  const auto copy = event->copyWithParameters({{"2nd", Value(1)}, {"a b", Value(1)}});
  ASSERT_TRUE(copy);
  // The copy holds only the parameters passed in: "long" is gone, and the error now names "a b"
  // instead of "1bad".
  EXPECT_EQ(copy->parameters(),
            (APMParameters{{"2nd", integer(1)}, {"_err", integer(3)}, {"_ev", text("a b")}, {"_o", text("app")}}));
  EXPECT_EQ(event->copyWithPreviousTimestamp(3)->previousTimestamp(), 3);
  EXPECT_EQ(*event->copy(), *event);

  // Values of internal events are checked again: under a smaller configured
  // length the internal maximum (256) drops a value of 300.
  const APMEvent internal = make("_s", {{"long", Value(std::string(300, 'v'))}});
  // Lowered only after the event was built, so the long value was accepted once and is judged
  // again by the copy.
  maxValueLength = 100;
  const auto shorter = internal.copy();
  ASSERT_TRUE(shorter);
  // The limit is now the larger of 100 and 256, so 300 characters are too many. "_el" keeps the
  // length of the dropped value, and "_err" is 4 here, where a bad name gives 3.
  EXPECT_EQ(shorter->parameters(), (APMParameters{{"_err", integer(4)},
                                                  {"_ev", text("long")},
                                                  {"_el", integer(300)},
                                                  {"_o", text("app")}}));
}

TEST_F(APMEventTest, ConversionFlag) {
  // Starts with an error of its own to show what setting and clearing the flag does to it.
  APMEvent paid = make("purchase", {{"value", Value(9.99)}, {"currency", Value("EUR")}, {"_err", Value(10)}});
  EXPECT_FALSE(paid.isConversion());
  paid.setConversion(true);
  EXPECT_TRUE(paid.isConversion());
  EXPECT_FALSE(paid.parameters().contains("_err"));  // the limit error goes
  paid.setConversion(false);
  EXPECT_FALSE(paid.isConversion());
  // Clearing the flag brings the error back, so the event again looks as it did before it was
  // marked.
  EXPECT_EQ(paid.parameters().at("_err"), integer(10));

  APMEvent noCurrency = make("purchase", {{"value", Value(9.99)}});
  noCurrency.setConversion(true);
  EXPECT_FALSE(noCurrency.isConversion());
  // A value without a currency cannot count as a conversion. The value is removed as well as the
  // flag, and "_ev" names the missing parameter, not the removed one.
  EXPECT_FALSE(noCurrency.parameters().contains("value"));
  EXPECT_EQ(noCurrency.parameters().at("_err"), integer(19));
  EXPECT_EQ(noCurrency.parameters().at("_ev"), text("currency"));

  // Made as a conversion without currency: the flag does not survive.
  const APMEvent made = make("purchase", {{"_c", Value(1)}, {"value", Value(5)}});
  EXPECT_FALSE(made.isConversion());
  EXPECT_EQ(made.parameters().at("_err"), integer(19));
  // Ad impressions are checked the same way.
  EXPECT_FALSE(make("_ai", {{"value", Value("x")}}).parameters().contains("value"));

  APMEvent never = make("level_up");
  never.setConversion(false);
  // Clearing a flag that was never set must not add an error.
  EXPECT_FALSE(never.parameters().contains("_err"));
}

TEST_F(APMEventTest, RealtimeAndDebugFlags) {
  APMEvent event = make("level_up");
  event.setRealtime(true);
  event.setDebug(true);
  EXPECT_TRUE(event.isRealtime());
  EXPECT_TRUE(event.isDebug());
  event.setRealtime(false);
  EXPECT_FALSE(event.isRealtime());
  // Switching the flag off removes "_r" instead of storing a zero.
  EXPECT_FALSE(event.parameters().contains("_r"));
  // The text "1" does not count as set; the flag has to be a number.
  EXPECT_FALSE(make("level_up", {{"_r", Value("1")}}).isRealtime());
}

TEST_F(APMEventTest, ScreenParameters) {
  APMEvent event = make("level_up");
  EXPECT_FALSE(event.addScreenParameters({}));
  EXPECT_FALSE(event.addScreenParameters({{"_sc", Value("Main")}}));
  EXPECT_FALSE(event.addScreenParameters({{"_si", Value("7")}}));
  EXPECT_FALSE(event.addScreenParameters({{"_si", Value(7)}, {"_sc", Value("")}}));
  EXPECT_FALSE(event.addScreenParameters({{"_si", Value(7)}, {"_sn", Value(std::string(501, 'n'))}}));
  // Five calls were refused but only two logged. The empty "_sc" gives 13001 and then 16003, the
  // "_sn" of 501 characters gives 13000 and then 16004; a missing or non-numeric "_si" is refused
  // silently.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{13001, 16003, 13000, 16004}));
  // All or nothing: the valid "_si" of the last two calls was not stored, because another
  // parameter beside it failed.
  EXPECT_FALSE(event.parameters().contains("_si"));

  EXPECT_TRUE(event.addScreenParameters({{"_si", Value(7)}, {"_sn", Value("Settings")}}));
  EXPECT_EQ(event.parameters().at("_si"), integer(7));
  EXPECT_EQ(event.parameters().at("_sn"), text("Settings"));
  EXPECT_FALSE(event.parameters().contains("_sc"));
  EXPECT_FALSE(event.addScreenParameters({{"_si", Value(8)}}));

  APMEvent other = make("level_up");
  // Wrapped values are accepted as well as the raw ones used above.
  EXPECT_TRUE(other.addScreenParameters({{"_si", integer(3)}, {"_sc", text("Root")}}));
  EXPECT_EQ(other.parameters().at("_sc"), text("Root"));
}

TEST_F(APMEventTest, DefaultParametersLieUnderTheEventsOwn) {
  APMEvent event = make("level_up", {{"a", Value(5)}});
  // Defaults fill gaps only: "a" stays 5 and "b" is added. They are held to the public name rules
  // although this event was built under the internal ones, so "_internal" is dropped and noted.
  event.applyParameters({{"a", Value(1)}, {"b", Value(2)}, {"_internal", Value(3)}});
  EXPECT_EQ(event.parameters(), (APMParameters{{"a", integer(5)},
                                               {"b", integer(2)},
                                               {"_err", integer(3)},
                                               {"_ev", text("_internal")},
                                               {"_o", text("app")}}));
}

TEST_F(APMEventTest, EditEventRoundTrip) {
  struct Case {
    std::string internalName;
    std::string publicName;
  };
  // The first two names have a public form and are translated both ways; the last two have none
  // and stay as they are.
  const Case cases[] = {{"_vs", "screen_view"}, {"_cmp", "da_campaign"}, {"level_up", "level_up"}, {"_xyz", "_xyz"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.internalName);
    const APMEvent event = make(c.internalName, {{"n", Value(3)}, {"d", Value(2.5)}, {"s", Value("x")}});
    const APMEditEvent edit = event.editEvent();
    EXPECT_EQ(edit.name, c.publicName);
    EXPECT_EQ(edit.timestamp, 1000.5);
    EXPECT_EQ(edit.parameters,
              (Dictionary{{"n", Value(3)}, {"d", Value(2.5)}, {"s", Value("x")}, {"_o", Value("app")}}));
    // Equality covers the value types too, so 3 must return as an integer and 2.5 as a real
    // number. The origin makes the trip inside "_o".
    EXPECT_EQ(APMEvent::eventFromEditEvent(edit), event);
  }

  // One level of items; arrays inside an item are left out.
  const APMValue items = APMValue::initWithArray(APMValue::Array{
      {{"item_id", text("a")}, {"price", real(1.5)}, {"nested", APMValue::initWithArray(APMValue::Array{{}})}}});
  const APMEvent purchase = make("purchase", {{"items", items}});
  const APMEditEvent edit = purchase.editEvent();
  EXPECT_EQ(edit.parameters.at("items"),
            Value(Array{Value(Dictionary{{"item_id", Value("a")}, {"price", Value(1.5)}})}));
  const auto back = APMEvent::eventFromEditEvent(edit);
  ASSERT_TRUE(back);
  // The nested array was lost on the way out and does not return, so a round trip is exact only
  // for items without arrays.
  EXPECT_EQ(back->parameters().at("items"),
            APMValue::initWithArray(APMValue::Array{{{"item_id", text("a")}, {"price", real(1.5)}}}));

  // Without a text origin the event comes from the app.
  const auto fromProgram = APMEvent::eventFromEditEvent({"screen_view", 5, {{"_o", Value(4)}}});
  ASSERT_TRUE(fromProgram);
  // "_o" holds the number 4 here, which is no usable origin, so "app" takes its place.
  EXPECT_EQ(fromProgram->origin(), "app");
  EXPECT_EQ(fromProgram->name(), "_vs");
  EXPECT_EQ(fromProgram->previousTimestamp(), 0);
}

TEST_F(APMEventTest, EventTests) {
  EXPECT_TRUE(isErrorEvent(make("_err")));
  // The test wants the internal name; the public "error" has to be translated first.
  EXPECT_FALSE(isErrorEvent(make("error")));
  EXPECT_TRUE(isSubscriptionEvent(make("_assr")));
  EXPECT_TRUE(isSubscriptionEvent(make("_iap", {{"subscription", Value(1)}})));
  // Only an integer 1 marks a subscription; the real number 1.0 does not.
  EXPECT_FALSE(isSubscriptionEvent(make("_iap", {{"subscription", Value(1.0)}})));
  EXPECT_FALSE(isSubscriptionEvent(make("_iap")));
  const APMEvent purchase = make("purchase", {{"items", Value(Array{Value(Dictionary{{"item_id", Value("a")}}), Value(Dictionary{{"item_id", Value("b")}})})}});
  EXPECT_EQ(arrayParameterItemCount(&purchase), 2);
  // A null event is allowed and counts as having no items.
  EXPECT_EQ(arrayParameterItemCount(nullptr), 0);
}

TEST_F(APMEventTest, UserAttributes) {
  const auto property = APMUserAttribute::initWithOrigin("app", "favorite_food", text("pizza"), 12.5);
  ASSERT_TRUE(property);
  EXPECT_TRUE(property->isPublic());
  EXPECT_EQ(property->value(), text("pizza"));
  // "_id" may hold 256 characters, while an ordinary property such as "food" below is refused at
  // 37.
  EXPECT_FALSE(APMUserAttribute::initWithOrigin("auto", "_id", text(std::string(256, 'u')), 1)->isPublic());
  EXPECT_FALSE(APMUserAttribute::initWithOrigin("app", "bad name", text("x"), 1));
  EXPECT_FALSE(APMUserAttribute::initWithOrigin("app", "food", text(std::string(37, 'x')), 1));
  EXPECT_FALSE(APMUserAttribute::initWithOrigin("app", "food", text(""), 1));
}

TEST_F(APMEventTest, AggregatesWrapAtTheLimit) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The counts are lifetime, current bundle and current session. Two start at the limit and the
  // bundle count one below it, so a single step shows both reaching the limit and passing it.
  auto aggregates = APMEventAggregates::initWithName("_s", kMax, kMax - 1, kMax, 4.5);
  ASSERT_TRUE(aggregates);
  aggregates->incrementLifetimeCount();
  aggregates->incrementCurrentBundleCount();
  aggregates->incrementCurrentSessionCount();
  // At 2147483647 the next step gives 0. Adding one without this check would overflow a signed
  // integer, which is undefined.
  EXPECT_EQ(aggregates->lifetimeCount(), 0);
  EXPECT_EQ(aggregates->currentBundleCount(), kMax);
  EXPECT_EQ(aggregates->currentSessionCount(), 0);
  aggregates->incrementCurrentBundleCount();
  EXPECT_EQ(aggregates->currentBundleCount(), 0);
  EXPECT_EQ(aggregates->lastSamplingRate(), 1);
  EXPECT_EQ(aggregates->lastSampledComplexEventID(), std::nullopt);
  EXPECT_EQ(aggregates->lastFireTimestamp(), 4.5);
  // A negative count is refused outright, not raised to zero.
  EXPECT_FALSE(APMEventAggregates::initWithName("_s", 0, -1, 0, 0));
  EXPECT_FALSE(APMEventAggregates::initWithName("bad name", 0, 0, 0, 0));
}

TEST_F(APMEventTest, StoredRecords) {
  EXPECT_FALSE(APMRawEventData::initWithRawEvent(std::nullopt, 1, 2));
  EXPECT_FALSE(APMRawEventData::initWithRawEvent(make("_s"), -1, 2));
  // A missing event and a negative row number each have their own code, so the log tells the two
  // refusals apart.
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{28000, 28001}));
  const auto raw = APMRawEventData::initWithRawEvent(make("_s"), 7, -9);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rawEvent().name(), "_s");
  EXPECT_EQ(raw->rowID(), 7);
  // Unlike the row number, the fingerprint may be negative and comes back unchanged.
  EXPECT_EQ(raw->metadataFingerprint(), -9);

  // Filters and results are built directly and cannot be refused, so there is no optional to test
  // first.
  const APMEventFilter filter(1, 2, "purchase", {0x08, 0x01}, true, false, true);
  EXPECT_TRUE(filter.isSessionScoped());
  EXPECT_TRUE(filter.isSequence());
  EXPECT_EQ(filter.data(), (std::vector<std::uint8_t>{0x08, 0x01}));
  const APMFilterResult result(3, {0x01}, {});
  EXPECT_TRUE(result.previousResults().empty());
}

}  // namespace
}  // namespace measurement::testing
