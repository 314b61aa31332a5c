/*
 * Tests how conditional user properties are stored, triggered, timed out, expired, cleared and
 * queried, first against the controller directly and then through the interop connector up to an
 * upload. In the first fixture a test sets a request, moves the fake clock and logs an event; the
 * write of that event on the worker queue is what advances the properties. Results are read from
 * the database on the same queue, and each helper that changes something waits for the queue to
 * settle, so a test sees finished work. The second fixture goes through the front controller,
 * whose own queue has to be drained before the worker queue.
 */
#include "ConfigFixture.h"

#include "measurement/config/APMConditionalUserPropertyController.h"

#include "measurement/engine/RUZIzaveridoConnector.h"



#include <gmock/gmock.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Names = std::vector<std::string>;

constexpr std::string_view kName = "level_badge";

// A measurement controller on the test's clock and container whose
// conditional user properties are kept by a controller of the test's own.
// Events the road stores are read back from the raw-events table, in the
// order they were written.
class ConditionalUserPropertyTest : public StoreFixture {
 protected:
  ConditionalUserPropertyTest() {
    // Nothing here uploads.
    services.makeNetwork = [](std::string_view) { return nullptr; };
    // The set-up sits in a function of its own because ASSERT macros need a void function and
    // cannot be used in a constructor.
    start(true);
  }
  ~ConditionalUserPropertyTest() override {
    // Work still queued holds the controller; it ends before the fixture's
    // stand-ins go.
    settle();
    properties.reset();
    controller.reset();
  }

  // Makes the controllers, collection on or off, and lets the set-up end.
  void start(bool enabled, std::chrono::milliseconds queryTimeout =
                               APMConditionalUserPropertyController::kQueryTimeout) {
    APMConditionalUserPropertyController::Environment environment;
    // Runs whenever the properties controller needs the measurement controller, possibly on the
    // worker queue while start is still running, hence the lock. Until start has stored the
    // pointer it answers null. The member is weak, so this callback does not keep the measurement
    // controller alive; the caller gets a strong reference for as long as it holds the result.
    environment.measurement = [this] {
      std::lock_guard lock(measurementMutex);
      return measurement.lock();
    };
    environment.clock = &clock;
    environment.queryTimeout = queryTimeout;
    properties = APMConditionalUserPropertyController::make(std::move(environment));
    services.configuration =
        std::make_shared<ConditionalUserPropertyConfigurationServices>(baseConfiguration, properties);

    database.reset();  // the controller opens the file itself
    controller = APMMeasurement::make(kAppID, enabled, false, {}, controllerEnvironment());
    ASSERT_TRUE(controller);
    {
      // The controller's set-up already asks for it on the worker queue.
      std::lock_guard lock(measurementMutex);
      measurement = controller;
    }
    settle();
    // Read after settling, when the set-up work has run. With collection off there may be no
    // database, so its presence is asserted only for an enabled controller.
    database = controller->database();
    if (enabled) {
      ASSERT_TRUE(database);
    }
    // Rows written by the set-up lie at or below this mark, so the first call of written() reports
    // the test's own events.
    if (database) controller->scheduler().workerQueue().sync([&] { writtenMark = lastRowID(); });
    // Drops the codes logged during set-up, so a test's first takeCodes() is not mixed up with
    // them.
    takeCodes();
  }

  // Runs the block on the worker queue, waits for it and hands back its result. Tests reach the
  // database this way, so their reads do not overlap with the controller's queued work.
  template <class Block>
  auto onController(Block block) {
    return controller->scheduler().workerQueue().sync(block);
  }
  void settle() { StoreFixture::settle(*controller); }

  // The default timestamp of 0 is a placeholder: the tests expect a triggered or clearing event to
  // be stored with the time at which it was logged, not with the one given here.
  static APMEvent event(std::string_view name, std::string_view origin = "zcm", double timestamp = 0) {
    auto made = APMEvent::initWithOrigin(origin, false, name, timestamp, 0,
                                         {{"level", RawValue(platform::plist::Value(3))}});
    EXPECT_TRUE(made) << name;
    return *made;
  }
  static APMValue text(std::string_view value) {
    return *APMValue::initWithString(RawValue(std::string(value)));
  }

  // A request of origin "zcm" with the value "gold" and all three events.
  static APMConditionalUserProperty request(std::optional<std::string> trigger, double timeout = 60,
                                            double timeToLive = 600) {
    // The name stays unset, because set() passes it separately. A test that writes a record
    // straight to the database has to fill in the name and the creation time itself.
    APMConditionalUserProperty property;
    property.origin = "zcm";
    property.value = text("gold");
    property.triggerEventName = std::move(trigger);
    property.triggerTimeout = timeout;
    property.timeToLive = timeToLive;
    property.triggeredEvent = event("cup_triggered");
    property.timedOutEvent = event("cup_timed_out");
    property.expiredEvent = event("cup_expired");
    return property;
  }

  void set(const APMConditionalUserProperty& property, std::string_view name = kName) {
    properties->setConditionalUserProperty(property, name);
    settle();
  }
  void clear(std::optional<APMEvent> clearEvent, std::string_view name = kName) {
    properties->clearConditionalUserPropertyWithClearEvent(clearEvent, name);
    settle();
  }
  // An event of the app through the write that advances the properties.
  void log(std::string_view name) {
    onController([&] {
      // The event is stamped with the fake clock, so how far a test advances the clock before
      // log() decides whether a time-out or an expiry has passed.
      auto logged = APMEvent::initWithOrigin("app", true, name, clock.now(), 0, {});
      ASSERT_TRUE(logged);
      controller->writeEventOnWorkerQueue(*logged);
    });
    settle();
  }

  // Reads the database directly rather than asking the properties controller, so it still answers
  // while measurement is disabled or queries time out.
  std::optional<APMConditionalUserProperty> stored(std::string_view name = kName) {
    return onController([&] { return database->conditionalUserPropertyWithName(name, nullptr); });
  }
  std::optional<APMUserAttribute> userProperty(std::string_view name = kName) {
    return onController([&] { return database->userAttributeWithName(name, nullptr); });
  }

  // Has to run on the worker queue, as both callers see to. On an empty table max(rowid) is NULL
  // and the result becomes 0, which lies below the row ids SQLite assigns itself, so the next read
  // starts at the first row.
  std::int64_t lastRowID() {
    auto last = database->store()->numberForQuery("SELECT max(rowid) FROM raw_events", {}, nullptr);
    return last ? last->int64Value().value_or(0) : 0;
  }
  // The events stored since the last call, leaving out the component's own
  // ("_" names: sessions, first open).
  std::vector<APMEvent> written() {
    // Reading the rows and moving the mark happen in one block, so no event can slip in between
    // and be lost. With the mark at 4 and the rows 5 "_x" and 6 "score", the call returns "score"
    // and moves the mark to 6; a second call returns nothing. Tests also call it just to discard
    // the events of their preparation.
    return onController([&] {
      std::vector<APMEvent> events;
      auto rows = database->store()->recordsForQuery(
          "SELECT rowid, * FROM raw_events WHERE rowid > ? ORDER BY rowid", {writtenMark}, nullptr);
      for (const auto& row : rows.value_or(std::vector<SqliteRecord>{})) {
        auto data = database->rawEventDataFromDictionary(row, nullptr);
        EXPECT_TRUE(data);
        if (data && !data->rawEvent().name().starts_with("_")) events.push_back(data->rawEvent());
      }
      writtenMark = lastRowID();
      return events;
    });
  }
  static Names names(const std::vector<APMEvent>& events) {
    Names list;
    for (const auto& event : events) list.push_back(event.name());
    return list;
  }
  Names writtenNames() { return names(written()); }

  std::int64_t count(std::int64_t code, const std::vector<std::int64_t>& codes) {
    return std::count(codes.begin(), codes.end(), code);
  }

  // Taken before the constructor body runs, since start() replaces services.configuration with a
  // wrapper. A second start() thus wraps the original services again and not the wrapper of the
  // first.
  const std::shared_ptr<ConfigurationServices> baseConfiguration = services.configuration;
  std::shared_ptr<APMMeasurement> controller;
  // Guards the weak pointer below, which the test thread sets while the worker queue may be
  // reading it.
  std::mutex measurementMutex;
  std::weak_ptr<APMMeasurement> measurement;
  std::shared_ptr<APMConditionalUserPropertyController> properties;
  // Highest row id already reported by written(). It is read and changed in worker queue blocks
  // only.
  std::int64_t writtenMark = 0;
};

TEST_F(ConditionalUserPropertyTest, RequestsOutsideTheTimeBoundsAreRefusedBeforeAnythingIsQueued) {
  struct Case {
    double timeout;
    double timeToLive;
    const char* refusal;  // nullptr: accepted
  };
  // The last two rows show that both ends are allowed: 0.001 seconds and 15'552'000 seconds, which
  // is 180 days of 86'400 seconds. The refused values lie outside, with 200 days giving
  // 17'280'000. Each refused row has one bad value, so the message shows which check caught it.
  const Case cases[] = {
      {0, 600, "Invalid conditional user property trigger timeout"},
      {200.0 * 86'400, 600, "Invalid conditional user property trigger timeout"},
      {60, 0.0005, "Invalid conditional user property time to live"},
      {0.001, 0.001, nullptr},
      {15'552'000, 15'552'000, nullptr},
  };
  for (const bool removal : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.timeout << " / " << c.timeToLive
                                        << (removal ? " removal" : " set"));
      // A removal is refused or reaches a stored record.
      clear(std::nullopt);
      if (removal) set(request("level_up"));
      // Empties both logs of what the preparation wrote, so the checks below see the tested
      // request alone.
      takeCodes();
      takeSampled();
      auto property = request("level_up", c.timeout, c.timeToLive);
      // A request without a value is a removal, and it must pass the same time checks as a set.
      if (removal) property.value.reset();
      set(property);
      const auto codes = takeCodes();
      if (c.refusal) {
        EXPECT_THAT(takeSampled(), HasSubstr(c.refusal));
        // A refusal leaves the store as it was: a refused set has stored nothing, while a refused
        // removal leaves the record prepared above in place.
        EXPECT_EQ(stored().has_value(), removal);
      } else if (removal) {
        EXPECT_FALSE(stored());
      } else {
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->triggerTimeout, c.timeout);
        EXPECT_EQ(stored()->timeToLive, c.timeToLive);
        EXPECT_THAT(codes, Contains(11013));
      }
    }
  }
}

// An empty and an absent trigger name must behave alike, so the same steps run for both.
TEST_F(ConditionalUserPropertyTest, AnEmptyTriggerSetsTheUserPropertyAtOnceAndLogsTheTriggeredEventOnce) {
  for (const std::optional<std::string>& trigger : {std::optional<std::string>(""),
                                                     std::optional<std::string>()}) {
    const double created = clock.now();
    set(request(trigger));
    auto property = userProperty();
    ASSERT_TRUE(property);
    EXPECT_EQ(property->value(), text("gold"));
    EXPECT_EQ(property->origin(), "zcm");
    EXPECT_EQ(property->lastSetTimestamp(), created);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->active);
    EXPECT_EQ(stored()->triggeredTimestamp, created);

    auto events = written();
    ASSERT_THAT(names(events), ElementsAre("cup_triggered"));
    EXPECT_EQ(events[0].origin(), "zcm");
    EXPECT_EQ(events[0].timestamp(), created);
    // A later event must not log the triggered event again, now that the property is active.
    clock.advance(1);
    log("level_up");
    EXPECT_THAT(writtenNames(), ElementsAre("level_up"));

    // Clears the record so that the second round starts afresh, and moves the clock so that a
    // timestamp left over from the first round would not match.
    clear(std::nullopt);
    clock.advance(1);
  }
}

TEST_F(ConditionalUserPropertyTest, TheTriggerCountsUpToTheTimeOutAndTheSameEventTimesItOutASecondLater) {
  struct Case {
    double after;
    Names events;
    bool triggered;
  };
  // With a time-out of 10 seconds, an event exactly 10 seconds after the request still triggers,
  // and one at 11 seconds does not. The order matters too: the timed-out event is stored before
  // the logged event, the triggered event after it.
  const Case cases[] = {
      {10, {"level_up", "cup_triggered"}, true},
      {11, {"cup_timed_out", "level_up"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    set(request("level_up", 10));
    clock.advance(c.after);
    log("level_up");
    EXPECT_EQ(writtenNames(), c.events);
    EXPECT_EQ(userProperty().has_value(), c.triggered);
    if (c.triggered) {
      EXPECT_EQ(userProperty()->lastSetTimestamp(), clock.now());
      ASSERT_TRUE(stored());
      EXPECT_TRUE(stored()->active);
      EXPECT_EQ(stored()->triggeredTimestamp, clock.now());
    } else {
      EXPECT_FALSE(stored());
    }
    // Removes the user property the first case set; otherwise the second would find it and seem to
    // have triggered.
    clear(std::nullopt);
  }
}

TEST_F(ConditionalUserPropertyTest, AnAdImpressionTriggersWhatWaitsForItsInternalName) {
  set(request("_ai"), "internal_wait");
  log("ad_impression");
  EXPECT_TRUE(userProperty("internal_wait"));
  // The logged event is stored under its public name, although the property was waiting for the
  // internal one.
  EXPECT_THAT(writtenNames(), ElementsAre("ad_impression", "cup_triggered"));

  // Properties waiting for the public name come first; the internal one is
  // then not looked at.
  set(request("_ai"), "second_internal");
  set(request("ad_impression"), "public_wait");
  log("ad_impression");
  EXPECT_TRUE(userProperty("public_wait"));
  EXPECT_FALSE(userProperty("second_internal"));
  // Still stored and waiting, so it was passed over and not removed.
  EXPECT_FALSE(stored("second_internal")->active);
}

TEST_F(ConditionalUserPropertyTest, AnActivePropertyExpiresOnTheFirstEventAfterItsTimeToLive) {
  set(request("level_up", 60, 100));
  log("level_up");
  // Discards "level_up" and the triggered event, so the list below begins with the first "score".
  written();
  // The time to live of 100 seconds runs from the trigger. At exactly 100 the property is still
  // there; one second later the next event expires it, and the expired event is stored ahead of
  // that event.
  clock.advance(100);
  log("score");
  EXPECT_TRUE(userProperty());
  clock.advance(1);
  log("score");
  auto events = written();
  EXPECT_THAT(names(events), ElementsAre("score", "cup_expired", "score"));
  EXPECT_EQ(events[1].origin(), "zcm");
  EXPECT_FALSE(userProperty());
  EXPECT_FALSE(stored());
}

TEST_F(ConditionalUserPropertyTest, ClearingRemovesTheRecordAndOnlyAnActivePropertysUserProperty) {
  // Waiting: a user property of the same name set elsewhere stays.
  onController([&] {
    auto other = APMUserAttribute::initWithOrigin("app", kName, text("silver"), clock.now());
    ASSERT_TRUE(database->updateUserAttribute(*other, nullptr));
  });
  set(request("level_up"));
  clear(event("cup_cleared", "app"));
  EXPECT_FALSE(stored());
  // The record was never active, so the value "silver" was not its own and clearing must leave it
  // alone.
  EXPECT_EQ(userProperty()->value(), text("silver"));
  auto events = written();
  ASSERT_THAT(names(events), ElementsAre("cup_cleared"));
  EXPECT_EQ(events[0].origin(), "zcm") << "the stored property's origin";
  EXPECT_EQ(events[0].timestamp(), clock.now());

  // Unknown: nothing happens but the log.
  clear(event("cup_cleared"), "unknown_name");
  EXPECT_THAT(takeCodes(), Contains(11018));
  EXPECT_THAT(written(), IsEmpty());

  // Active: its user property goes too; a removal without value clears as
  // well.
  set(request(""));
  written();
  auto removal = request("");
  removal.value.reset();
  // The event logged for a removal is the expired event of the removal request, not the
  // "cup_expired" kept in the stored record.
  removal.expiredEvent = event("cup_removed");
  set(removal);
  EXPECT_FALSE(stored());
  EXPECT_FALSE(userProperty());
  EXPECT_THAT(writtenNames(), ElementsAre("cup_removed"));
}

TEST_F(ConditionalUserPropertyTest, SettingAnActivePropertyAgainKeepsItsTriggerAndTakesTheNewValue) {
  const double triggered = clock.now();
  set(request("", 60, 100));
  written();
  clock.advance(50);
  // Changes nearly everything at once to show what a second set may alter on an active property.
  // The value, the time to live and the expired event are taken over; the origin, trigger name,
  // trigger time-out, creation time and triggered time stay as they were.
  auto again = request("other_trigger", 30, 500);
  again.value = text("silver");
  again.origin = "zdl";
  again.expiredEvent = event("cup_gone");
  set(again);
  EXPECT_THAT(takeCodes(), Contains(11013));
  EXPECT_THAT(written(), IsEmpty()) << "no second triggered event";

  auto property = stored();
  ASSERT_TRUE(property);
  EXPECT_TRUE(property->active);
  EXPECT_EQ(property->triggeredTimestamp, triggered);
  EXPECT_EQ(property->creationTimestamp, triggered);
  EXPECT_EQ(property->origin, "zcm");
  EXPECT_EQ(property->triggerEventName, "");
  EXPECT_EQ(property->triggerTimeout, 60);
  EXPECT_EQ(property->timeToLive, 500);
  EXPECT_EQ(property->value, text("silver"));
  auto attribute = userProperty();
  ASSERT_TRUE(attribute);
  EXPECT_EQ(attribute->value(), text("silver"));
  // The new value keeps the old set time, in step with the trigger time it belongs to.
  EXPECT_EQ(attribute->lastSetTimestamp(), triggered);

  // The new time to live is the one that counts.
  clock.advance(100);
  log("score");
  EXPECT_TRUE(userProperty());
  // The first "score" came 150 seconds after the trigger, past the old limit of 100 but within the
  // new 500. This one comes at 550. Counted from the second set it would be exactly 500 and not
  // yet expired, so the expiry also proves that the time still runs from the original trigger.
  clock.advance(400);
  log("score");
  EXPECT_THAT(writtenNames(), ElementsAre("score", "cup_gone", "score"));
}

TEST_F(ConditionalUserPropertyTest, ARecordRefusedAtTheNameLimitCommitsNothing) {
  onController([&] {
    // Fills the table with 1000 names directly, in one transaction, which bypasses the properties
    // controller and its logging. Their trigger "never" is not logged here, so the fillers stay
    // waiting.
    ASSERT_TRUE(database->performTransaction([&] {
      for (int i = 0; i < 1000; ++i) {
        auto filler = request("never");
        filler.name = "filler_" + std::to_string(i);
        filler.creationTimestamp = clock.now();
        if (!database->updateConditionalUserProperty(filler, nullptr)) return false;
      }
      return true;
    }));
  });
  set(request(""));
  // The empty trigger would have set the user property and logged an event at once. As the record
  // itself is refused, neither may remain.
  EXPECT_THAT(takeCodes(), Contains(11014));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(userProperty());
  EXPECT_THAT(written(), IsEmpty());

  // A stored name is replaced, not added, so it still goes in.
  set(request(""), "filler_7");
  EXPECT_TRUE(userProperty("filler_7"));
}

TEST_F(ConditionalUserPropertyTest, QueriesSelectByPrefixAndOriginAndRefuseWhatIsNoString) {
  set(request("level_up"), "level_badge");
  set(request("level_up"), "level_rank");
  auto other = request("level_up");
  other.origin = "zdl";
  set(other, "score_badge");

  // Treats a refused query like an empty result, so refusals are checked on the optional itself
  // further down. The names are sorted because the test does not depend on the order of the
  // answer.
  auto namesOf = [](const std::optional<std::vector<APMConditionalUserProperty>>& found) {
    Names list;
    for (const auto& property : found.value_or(std::vector<APMConditionalUserProperty>{}))
      list.push_back(property.name);
    std::sort(list.begin(), list.end());
    return list;
  };
  // An empty RawValue means no restriction, so the first query selects by prefix alone and the
  // second by origin alone.
  EXPECT_EQ(namesOf(properties->conditionalUserPropertiesWithNamePrefix(RawValue("level"), RawValue())),
            (Names{"level_badge", "level_rank"}));
  EXPECT_EQ(namesOf(properties->conditionalUserPropertiesWithNamePrefix(RawValue(), RawValue("zdl"))),
            (Names{"score_badge"}));
  // The interface takes plain strings and returns a plain list. Empty strings restrict nothing
  // there, so all three records come back.
  ConditionalUserProperties& seam = *properties;
  EXPECT_EQ(seam.conditionalUserPropertiesWithNamePrefix("", "").size(), 3u);

  EXPECT_FALSE(properties->conditionalUserPropertiesWithNamePrefix(RawValue(platform::plist::Value(4)),
                                                                   RawValue()));
  EXPECT_THAT(takeSampled(), HasSubstr("Name prefix is not a string"));
  EXPECT_FALSE(properties->conditionalUserPropertiesWithNamePrefix(RawValue(), RawValue(platform::plist::Value(4))));
  EXPECT_THAT(takeSampled(), HasSubstr("Origin is not a string"));
}

TEST_F(ConditionalUserPropertyTest, WithMeasurementDisabledNothingChangesAndTheQueryAnswersNothing) {
  set(request(""));
  onController([&] { controller->setEnabledOnWorkerQueue(false); });
  // Discards what switching off logged, so the codes checked below come from the three calls that
  // follow.
  takeCodes();

  auto again = request("");
  again.value = text("silver");
  set(again);
  clear(event("cup_cleared"));
  // The answer is an empty optional and not an empty list, so a caller can tell "disabled" from
  // "nothing found".
  EXPECT_FALSE(properties->conditionalUserPropertiesWithNamePrefix(RawValue(), RawValue()));
  const auto codes = takeCodes();
  EXPECT_THAT(codes, Contains(11007));
  EXPECT_THAT(codes, Contains(11015));
  EXPECT_THAT(codes, Contains(11005));
  // The direct reads show that neither the set nor the clear reached the stored data.
  EXPECT_EQ(stored()->value, text("gold"));
  EXPECT_EQ(userProperty()->value(), text("gold"));
}

TEST_F(ConditionalUserPropertyTest, AQueryThatTimesOutAnswersNothingAndItsLateBlockHarmsNothing) {
  // Lets go of the first controller before start() opens the same database file again with a
  // time-out of zero.
  controller.reset();
  start(true, std::chrono::milliseconds(0));
  set(request("level_up"));

  std::promise<void> release;
  // Blocks the worker queue, so the query's block cannot run before its time-out ends and the
  // outcome does not depend on timing. The shared future makes the lambda copyable, which a plain
  // future would not.
  controller->scheduler().workerQueue().async([wait = release.get_future().share()] { wait.wait(); });
  EXPECT_FALSE(properties->conditionalUserPropertiesWithNamePrefix(RawValue(), RawValue()));
  // The late block answers into the slot it shares with the caller that
  // has returned.
  release.set_value();
  // Has to come after the release; waiting for the blocked queue earlier would never end.
  settle();
  EXPECT_THAT(takeCodes(), Not(Contains(11006)));
  EXPECT_TRUE(stored());
}

TEST_F(ConditionalUserPropertyTest, AFailedTriggerLookupRollsBackTheWholeEventsWork) {
  set(request("level_up", 60, 10), "expiring");
  // Triggers "expiring" while "unreadable" does not exist yet, so the latter is still waiting for
  // the next "level_up".
  log("level_up");
  set(request("level_up"), "unreadable");
  written();
  // Damages the stored record through the raw SQLite handle, past the database class, so that it
  // is the later trigger lookup that fails on it.
  onController([&] {
    ASSERT_EQ(sqlite3_exec(database->store()->sqliteHandle(),
                           "UPDATE conditional_properties SET timed_out_event = x'ff' "
                           "WHERE name = 'unreadable'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  });
  takeCodes();
  // Eleven seconds exceed the 10 second time to live of "expiring" but not the 60 second time-out
  // of "unreadable". The next event therefore has an expiry to carry out and then a lookup that
  // fails.
  clock.advance(11);
  log("level_up");
  const auto codes = takeCodes();
  EXPECT_EQ(count(10008, codes), 1);
  EXPECT_EQ(count(23050, codes), 1);
  // The expiry was rolled back with the rest; the event itself is still
  // written.
  EXPECT_TRUE(stored("expiring"));
  EXPECT_TRUE(userProperty("expiring"));
  // No "cup_expired" shows up, so the event logged for the expiry was undone together with the
  // removal.
  EXPECT_THAT(writtenNames(), ElementsAre("level_up"));

  // An event without a name cannot look its properties up.
  EXPECT_FALSE(onController(
      [&] { return properties->updateConditionalUserPropertiesWithEventNameOnWorkerQueue(""); }));
  EXPECT_THAT(takeCodes(), Contains(10008));
}

}  // namespace
}  // namespace measurement::testing

namespace measurement::testing {
namespace {

// The whole component as a sibling meets it: the front controller started
// over the shared controller and the scripted network, with this module's
// conditional-property keeper in the process's services, reached through
// the interop connector.
class ConditionalUserPropertyScenarioTest : public StoreFixture {
 protected:
  ConditionalUserPropertyScenarioTest() {
    APMConditionalUserPropertyController::Environment keeping;
    keeping.clock = &clock;
    services.configuration = std::make_shared<ConditionalUserPropertyConfigurationServices>(
        remoteConfigServices(), APMConditionalUserPropertyController::make(std::move(keeping)));
    // Captures the network by value and ignores the argument, so each request for a network gets
    // the one scripted here.
    services.makeNetwork = [network = network](std::string_view) { return network; };
    scopedServices.emplace(services);
    database.reset();  // the controller opens the file itself

    // The front controller of an app with the facade, as the app core starts
    // it.
    classes.registerClass(std::string(APMMeasurement::kPublicFacadeClass));
    APMAnalytics::Environment front{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return services.configuration->consent(); }, &console};
    front.classes = &classes;
    front.bundle = bundle;
    front.measurement = [this] { return controllerEnvironment(); };
    analytics = std::make_unique<APMAnalytics>(std::move(front));
    analytics->startWithAppID(kAppID, "fa");
    EXPECT_TRUE(analytics->hasStarted());
    // Waits for the queued start, since the shared controller is fetched right after it. The
    // member is still null here, so passFront() does not settle the worker queue; that follows
    // once the pointer is set.
    passFront();
    controller = APMMeasurement::sharedInstance();
    EXPECT_TRUE(controller);
    // A constructor cannot use ASSERT, so it stops here and leaves it to the test to assert the
    // controller.
    if (!controller) return;
    settle(*controller);
    // A configuration in force, so that uploads go out.
    FakeNetwork::Answer served;
    served.body = ConfigBuilder().build().protoBuffer().value();
    controller->scheduler().workerQueue().sync([&] {
      // The answer is registered under the path of the URL the controller itself would ask for,
      // and it has to be in place before the fetch below.
      network->setAnswer(
          pathOfURL(controller->remoteConfigInstance()->remoteConfigURL("ios", 0, 0).value_or("")),
          served);
      controller->fetchRemoteConfig();
    });
    settle(*controller);

    RUZIzaveridoConnector::Environment environment;
    environment.frontController = analytics.get();
    environment.clock = &clock;
    connector = std::make_unique<RUZIzaveridoConnector>(std::move(environment));
  }
  ~ConditionalUserPropertyScenarioTest() override {
    // The connector holds a plain pointer to the front controller, so it goes first. Queued work
    // is then drained while both controllers still exist, and the front controller is released
    // last.
    connector.reset();
    passFront();
    controller.reset();
    APMMeasurement::resetSharedInstanceForTesting();
    analytics.reset();
  }

  // Waits until what the front controller queued has reached the worker
  // queue and what that queued in turn has run.
  void passFront() {
    std::promise<void> passed;
    // Relies on the front controller running its blocks in the order they were queued: once this
    // one runs, the earlier ones have passed their work on. The worker queue is settled second
    // because that work lands there.
    analytics->queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
    if (controller) settle(*controller);
  }

  // Uploads what the front controller has passed on.
  std::vector<APMPBMeasurementBundle> uploadNow() {
    passFront();
    return upload(*controller);
  }

  static platform::plist::Value number(double value) { return platform::plist::Value(value); }
  static platform::plist::Value string(std::string_view value) {
    return platform::plist::Value(std::string(value));
  }

  std::shared_ptr<APMMeasurement> controller;
  std::unique_ptr<RUZIzaveridoConnector> connector;
};

TEST_F(ConditionalUserPropertyScenarioTest, ATriggeredPropertyReachesTheUploadWithItsEventAfterTheTrigger) {
  ASSERT_TRUE(controller);
  connector->setConditionalUserProperty(
      {{"name", RawValue(string("level_badge"))},
       {"origin", RawValue(string("zcm"))},
       {"value", RawValue(string("gold"))},
       {"triggerEventName", RawValue(string("x"))},
       {"triggerTimeout", RawValue(number(60))},
       {"timeToLive", RawValue(number(600))},
       {"triggeredEvent", RawValue(platform::plist::Value(platform::plist::Dictionary{
                              {"origin", string("zcm")}, {"name", string("badge_won")}}))}});
  settle(*controller);
  // Before the trigger the property can already be queried, as a dictionary whose values have the
  // form the sibling passed in.
  const auto waiting = connector->conditionalUserProperties("zcm", "level");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].at("value"), string("gold"));

  // Five seconds lie well within the 60 second trigger time-out.
  clock.advance(5);
  connector->logEventWithOrigin("zcm", "x", {});
  const auto bundles = uploadNow();

  // The bundle of "x" carries the property the trigger set; earlier ones
  // do not.
  std::vector<std::string> events;
  std::optional<std::string> badge;
  for (const auto& bundle : bundles) {
    // Reset for each bundle, so that after the loop it describes the bundle that ended it and not
    // an earlier one.
    badge.reset();
    for (const auto& attribute : apmProtoGetMessageArray<APMPBUserAttribute>(
             bundle, APMPBMeasurementBundle::kUserAttributes)) {
      if (apmProtoGetString(attribute, APMPBUserAttribute::kName) == "level_badge")
        badge = apmProtoGetString(attribute, APMPBUserAttribute::kStringValue);
    }
    for (const auto& name : eventNames(bundle)) {
      if (!name.starts_with("_")) events.push_back(name);
    }
    // Ends at the first bundle with an event of the app. Bundles before it hold internal events
    // alone and must not carry the property yet, which the next check asserts. Both expected
    // events must therefore sit in this one bundle.
    if (!events.empty()) break;
    EXPECT_FALSE(badge);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"x", "badge_won"}));
  EXPECT_EQ(badge, "gold");
}

}  // namespace
}  // namespace measurement::testing
