/*
 * Drives bundling from stored events to queued and uploaded bundles and checks what each stage
 * leaves behind. Events go in through the fixture's store, the controller turns one run of waiting
 * rows after another into bundles, and the tests read those back from the queue, the counters and
 * the posted requests. Controller and database calls are made on the worker through onWorker,
 * while separate raw connections damage or empty tables directly. The clock decides which events
 * belong together, so tests move it on by an hour to begin a new run. A consent and an audience
 * double, installed before the fixture starts, let a test switch consent and see which events were
 * evaluated.
 */
#include "EventFixture.h"

#include "measurement/foundation/APMPersistedConfig.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Bundle = APMPBMeasurementBundle;

// Consent whose analytics storage the test denies and grants; the signal
// every stored event's metadata carries follows it.
class SwitchableConsent final : public DefaultConsentState {
 public:
  bool isAnalyticsStorageDenied() override { return denied; }
  // The two signals differ in the fourth character, the one for analytics storage.
  std::string consentSignals() override { return denied ? "G110" : "G111"; }
  // Atomic because the test flips it from its own thread while the controller's work runs on the
  // worker.
  std::atomic<bool> denied = false;
};

// Audiences that record what they are asked and always have one result.
class RecordingAudience final : public Audience {
 public:
  std::unique_ptr<AudienceTimestampsCache> makeTimestampsCache() override {
    return std::make_unique<AudienceTimestampsCache>();
  }
  bool evaluateFiltersForUserProperty(const APMPBUserAttribute&, AudienceTimestampsCache*,
                                      std::optional<double>) override {
    ++propertyEvaluations;
    return true;
  }
  bool evaluateFiltersForEvent(const APMEvent& event, const APMEventAggregates&,
                               AudienceTimestampsCache*) override {
    // Keeps names in order, so a test can tell which events were evaluated and which were passed
    // over.
    evaluatedEvents.push_back(event.name());
    return true;
  }
  bool clearEvaluationResultsForSessionScopedFilters() override {
    ++sessionClears;
    return true;
  }
  // The one result is there whatever the consent, so a bundle without results shows that bundling
  // left them out.
  std::optional<std::vector<APMPBAudienceLeafFilterResult>> resultsForBundling(Error*) override {
    APMPBAudienceLeafFilterResult result;
    apmProtoSetInt32(result, APMPBAudienceLeafFilterResult::kAudienceId, 7);
    return std::vector<APMPBAudienceLeafFilterResult>{result};
  }
  bool updateAudiences(const std::vector<APMPBAudience>&) override { return true; }

  int propertyEvaluations = 0;
  int sessionClears = 0;
  std::vector<std::string> evaluatedEvents;
};

std::vector<APMPBEvent> eventsOf(const Bundle& bundle) {
  return apmProtoGetMessageArray<APMPBEvent>(bundle, Bundle::kEvents);
}

std::string nameOf(const APMPBEvent& event) {
  return apmProtoGetString(event, APMPBEvent::kName).value_or("");
}

// The first entry with the name decides. An absent parameter gives nullopt and not 0, so a test
// can tell a removed flag from one set to 0.
std::optional<std::int64_t> parameter(const APMPBEvent& event, std::string_view name) {
  for (const auto& entry : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    if (apmProtoGetString(entry, APMPBEventParam::kName) == name) {
      return apmProtoGetInt64(entry, APMPBEventParam::kIntValue);
    }
  }
  return std::nullopt;
}

// Comparing the optional with 1 makes an absent flag false as well as one set to 0.
bool flagged(const APMPBEvent& event, std::string_view flag) {
  return parameter(event, flag) == 1;
}

std::optional<std::int64_t> attribute(const Bundle& bundle, std::string_view name) {
  for (const auto& entry :
       apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes)) {
    if (apmProtoGetString(entry, APMPBUserAttribute::kName) == name) {
      return apmProtoGetInt64(entry, APMPBUserAttribute::kIntValue);
    }
  }
  return std::nullopt;
}

class BundlingTest : public EventFixture {
 protected:
  // `deniedAtStart`: a fresh install that starts with analytics storage
  // denied, whose first open is logged at start.
  explicit BundlingTest(bool deniedAtStart = false) {
    // Both doubles and the consent value must be in place before start(), because a fresh install
    // logs its first open there, under the consent set here.
    scripted->consentOverride = &consent;
    scripted->audienceOverride = audience;
    openedBefore = !deniedAtStart;
    consent.denied = deniedAtStart;
    start();
  }

  // Midnight (UTC) of the clock's day.
  double today() const { return std::floor(clock.now() / 86400) * 86400; }

  // Handles one run of waiting events. True means the run was consumed, even if it gave no bundle
  // because its rows were unreadable or all sampled away. False means nothing was waiting or every
  // event of the run was rejected; in the second case the rows are gone all the same.
  bool bundle() {
    return onWorker([&] { return controller->bundleRawEvents(); });
  }

  // The queued bundles, oldest first.
  std::vector<Bundle> queued() {
    auto bundles = onWorker([&] {
      // The count and size limits are far above what a test stores, so the whole queue comes back.
      return database->queryBundlesWithCountLimit(100000, std::numeric_limits<std::int64_t>::max(),
                                                  nullptr);
    });
    std::vector<Bundle> out;
    if (bundles) {
      for (auto& entry : *bundles) out.push_back(std::move(entry.bundle));
    }
    return out;
  }

  // Bundles everything waiting, empties the queue and answers each
  // bundle's event names.
  std::vector<std::vector<std::string>> drain() {
    // The bound ends the loop if bundling keeps reporting progress without using up its rows, so
    // such an error fails a test instead of hanging it.
    for (int i = 0; i < 1000 && bundle(); ++i) {
    }
    std::vector<std::vector<std::string>> names;
    for (const Bundle& made : queued()) {
      names.emplace_back();
      for (const auto& event : eventsOf(made)) names.back().push_back(nameOf(event));
    }
    // Emptied directly and without an upload, so the next drain lists new bundles alone; the table
    // tests depend on this between their cases.
    RawConnection(databasePath()).run("DELETE FROM queue");
    return names;
  }

  // Uploads what waits (bundling it first) and answers the names of the
  // events every batch posted so far carried, in order.
  std::vector<std::string> uploadAndListSent() {
    onWorker([&] { controller->uploadData(); });
    // Every empty task waits for its turn on the worker, which gives follow-up work of the upload
    // a chance to run before the requests are read.
    for (int i = 0; i < 6; ++i) onWorker([] {});
    return sentEventNames();
  }
  std::vector<std::string> sentEventNames() {
    std::vector<std::string> sent;
    for (const auto& request : network->requests()) {
      // Batches travel in POST requests; anything else the network double recorded has no events
      // to list.
      if (request.method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
      // A body that cannot be decoded fails the test but does not stop the listing of the others.
      EXPECT_TRUE(batch);
      if (!batch) continue;
      for (const auto& made : apmProtoGetMessageArray<Bundle>(*batch, APMPBMeasurementBatch::kBundles)) {
        for (const auto& event : eventsOf(made)) sent.push_back(nameOf(event));
      }
    }
    return sent;
  }

  APMEventAggregates aggregates(std::string_view name) {
    return onWorker([&] { return database->eventAggregatesWithName(name, nullptr); }).value();
  }

  // An event marked this way comes out of bundling with the "_r" flag, unless a daily cap takes
  // the flag away.
  APMEvent realtime(std::string name, std::string origin = "app") {
    APMEvent made = event(std::move(name), {}, std::move(origin));
    made.setRealtime(true);
    return made;
  }

  SwitchableConsent consent;
  // Shared with the fixture, so the test can read the recorded calls from the same object that the
  // controller used.
  std::shared_ptr<RecordingAudience> audience = std::make_shared<RecordingAudience>();
};

std::vector<std::size_t> sizes(const std::vector<std::vector<std::string>>& bundles) {
  std::vector<std::size_t> out;
  for (const auto& names : bundles) out.push_back(names.size());
  return out;
}

TEST_F(BundlingTest, ARunEndsAtTheClockHourAnotherFingerprintAndTheLimits) {
  // Measured from the same event that storeSized stores, so the limits below can lie exactly on,
  // or just above, a multiple of its size. The sum of a bundle must stay below the limit: with 2 *
  // size + 1 two events fit and a third does not, giving 2, 2, 1 for five events; with 2 * size
  // the second event already reaches the limit, giving 1, 1, 1 for three. A limit smaller than one
  // event still lets a single event through, or the queue would never move.
  const double eventSize =
      static_cast<double>(event("a", {{"t", platform::plist::Value(std::string(60, 'x'))}})
                              .protoEvent()
                              .protoBuffer()
                              ->size());
  const auto storeSized = [&](int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(store(event("a", {{"t", platform::plist::Value(std::string(60, 'x'))}})));
    }
  };
  // One case: the settings to apply, the events to log under them, and the number of events
  // expected in each bundle, oldest first.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> settings;
    std::function<void()> log;
    std::vector<std::size_t> bundles;
  };
  const std::vector<Case> cases = {
      {"10:59:59 and 11:00:00",
       {},
       [&] {
         // 10 * 3600 + 3599 is 10:59:59, one second before the next event. Their metadata is the
         // same, so the hour alone splits them.
         clock.setNow(today() + 10 * 3600 + 3599);
         ASSERT_TRUE(store("a"));
         clock.setNow(today() + 11 * 3600);
         ASSERT_TRUE(store("a"));
         EXPECT_EQ(metadataCount(), 1) << "one fingerprint";
       },
       {1, 1}},
      {"another fingerprint between",
       {},
       [&] {
         ASSERT_TRUE(store("a"));
         // The extra attribute changes the metadata and with it the fingerprint. Deleting it
         // afterwards brings the first fingerprint back, so three events share two metadata rows.
         // They still make three bundles, because a run takes neighbouring events and does not
         // reach over "b" to the second "a".
         onWorker([&] {
           database->updateUserAttribute(
               *APMUserAttribute::initWithOrigin("app", "tier", APMValue::initWithInt64(1),
                                                 clock.now()),
               nullptr);
         });
         ASSERT_TRUE(store("b"));
         onWorker([&] { database->deleteUserAttributeWithName("tier", nullptr); });
         ASSERT_TRUE(store("a"));
         EXPECT_EQ(metadataCount(), 2);
       },
       {1, 1, 1}},
      {"events per bundle", {{"measurement.upload.max_events_per_bundle", "2"}},
       [&] { storeSized(5); }, {2, 2, 1}},
      {"size just above two events",
       {{"measurement.upload.max_batch_size", std::to_string(2 * eventSize + 1)}},
       [&] { storeSized(5); }, {2, 2, 1}},
      {"size of exactly two events: the sum stays below",
       {{"measurement.upload.max_batch_size", std::to_string(2 * eventSize)}},
       [&] { storeSized(3); }, {1, 1, 1}},
      {"every event over the size limit", {{"measurement.upload.max_batch_size", "10"}},
       [&] { storeSized(3); }, {1, 1, 1}},
      {"size limit 0", {{"measurement.upload.max_batch_size", "0"}},
       [&] { storeSized(2); }, {1, 1}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    for (const auto& [key, value] : test.settings) setting(key, value);
    test.log();
    EXPECT_EQ(sizes(drain()), test.bundles);
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_EQ(metadataCount(), 0) << "metadata goes with its last event";
    // Taking the overrides away and moving on an hour keeps one case's limits and events out of
    // the next.
    for (const auto& [key, value] : test.settings) scripted->overrides->set(key, std::nullopt);
    clock.advance(3600);
  }
}

TEST_F(BundlingTest, PoisonedRunsAreDroppedAndLaterEventsStillGo) {
  // An unreadable row at the head of a readable run: the rest is bundled.
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(store("b"));
  // The lowest rowid is the row of "a"; its content is replaced by a byte that cannot be read as
  // an event. "b" stays intact.
  RawConnection(databasePath())
      .run("UPDATE raw_events SET data = x'ff' WHERE rowid = (SELECT min(rowid) FROM raw_events)");
  EXPECT_EQ(drain(), (std::vector<std::vector<std::string>>{{"b"}}));
  // One message for the one row that was skipped.
  EXPECT_EQ(printedCount(23096), 1);

  // A run of unreadable rows alone.
  clock.advance(3600);
  ASSERT_TRUE(store("c"));
  RawConnection(databasePath()).run("UPDATE raw_events SET data = x'ff'");
  // Puts "d" in an hour of its own, so the unreadable row of "c" forms a run without a readable
  // neighbour.
  clock.advance(3600);
  ASSERT_TRUE(store("d"));
  EXPECT_TRUE(bundle()) << "the unreadable run counts as consumed";
  EXPECT_TRUE(printed(23097));
  EXPECT_EQ(drain(), (std::vector<std::vector<std::string>>{{"d"}}));

  // A run whose metadata row is gone.
  ASSERT_TRUE(store("e"));
  // Without its metadata row the event cannot become a bundle, so it is dropped and the queue
  // stays empty.
  RawConnection(databasePath()).run("DELETE FROM raw_events_metadata");
  EXPECT_TRUE(bundle());
  EXPECT_TRUE(printed(23098));
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_TRUE(queued().empty());
  // Storing an event writes its metadata again, so bundling recovers without further help.
  ASSERT_TRUE(store("f"));
  EXPECT_EQ(drain(), (std::vector<std::vector<std::string>>{{"f"}}));
}

// A run whose name has no counter row while the table is full would fail
// the same way on every attempt and hold back everything after it: it goes
// without that name's counters, and later events follow it out.
TEST_F(BundlingTest, ARunWhoseCounterRowFindsTheTableFullStillGoes) {
  ASSERT_TRUE(store("uncounted"));
  {
    // The inner block ends this second connection before the controller works on the database
    // again.
    RawConnection raw(databasePath());
    raw.run("DELETE FROM events");
    // The recursion counts from 0 to 999 and so adds 1000 rows, "known0" to "known999", which fill
    // the table. The row of "uncounted" was deleted just before and finds no place.
    raw.run("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
            "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) "
            "SELECT 'known' || i, 0, 0, 0 FROM n");
  }
  // Clears the earlier messages, so the count below belongs to this bundling alone.
  clearPrinted();
  EXPECT_TRUE(bundle());
  EXPECT_EQ(printedCount(23280), 1);
  EXPECT_NE(printedText(23280).find("uncounted"), std::string::npos);

  // This name has a row already, with a count of 0, so it can still be counted and reaches 1.
  ASSERT_TRUE(store("known7"));
  EXPECT_EQ(uploadAndListSent(), (std::vector<std::string>{"uncounted", "known7"}));
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(aggregates("known7").lifetimeCount(), 1);
}

// "ad_impression" is bundled under the reserved name "_ai", and blocking either name drops it.
// With the internal setting on, "_ai" passes although both of its names are blocked. With both
// settings on nothing passes, even though the blocklist is empty.
TEST_F(BundlingTest, RejectedEventsAndReservedNames) {
  struct Case {
    bool internal;
    bool isPublic;
    std::set<std::string, std::less<>> blocklist;
    std::vector<std::string> bundled;
  };
  const std::vector<Case> cases = {
      {false, false, {}, {"_ai", "a"}},
      {false, false, {"ad_impression"}, {"a"}},
      {false, false, {"_ai"}, {"a"}},
      {true, false, {"ad_impression", "_ai"}, {"_ai", "a"}},
      {true, true, {}, {}},
      {false, false, {"a"}, {"_ai"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.blocklist) + (test.internal ? " internal" : "") +
                 (test.isPublic ? " public" : ""));
    ASSERT_TRUE(store("ad_impression"));
    ASSERT_TRUE(store("a"));
    setting("measurement.upload.blacklist_internal", test.internal ? "1" : "0");
    setting("measurement.upload.blacklist_public", test.isPublic ? "1" : "0");
    scripted->script->blocklist = test.blocklist;
    const auto bundles = drain();
    // The case that rejects everything makes no bundle, and front() on an empty vector is
    // undefined, hence the check.
    EXPECT_EQ(bundles.empty() ? std::vector<std::string>{} : bundles.front(), test.bundled);
    scripted->script->blocklist.clear();
    clock.advance(3600);
  }

  // Every event rejected: the rows go, but no bundle was made.
  scripted->script->blocklist = {"a"};
  // Storing accepts a name on the blocklist; the rejection comes later, while bundling.
  ASSERT_TRUE(store("a"));
  EXPECT_FALSE(bundle());
  EXPECT_TRUE(printed(23100));
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_TRUE(queued().empty());

  // A redundant engagement event goes silently.
  scripted->script->blocklist.clear();
  setting("measurement.collection.redundant_engagement_removal_enabled", "1");
  // The two engagement events differ in "_fr", and only one "_e" may be left in the bundle.
  ASSERT_TRUE(store(event("_e", {{"_fr", platform::plist::Value(std::int64_t{1})},
                                  {"_et", platform::plist::Value(std::int64_t{5})}},
                          "auto")));
  ASSERT_TRUE(store(event("_e", {{"_et", platform::plist::Value(std::int64_t{5})}}, "auto")));
  EXPECT_EQ(drain(), (std::vector<std::vector<std::string>>{{"_e"}}));
}

TEST_F(BundlingTest, DailyCapsTakeTheFlagsAwayButKeepTheEvents) {
  setting("measurement.upload.max_conversions_per_day", "2");
  scripted->script->customConversions = {"level_done"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store("level_done"));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(store(realtime("tap")));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(store(realtime("_dcu", "auto")));
  ASSERT_TRUE(store(realtime("_f", "auto")));
  // Read before bundling, so the later comparison shows that this step adds nothing to the daily
  // total of events.
  const std::int32_t allEvents = counts().allEventsCount();
  while (bundle()) {
  }

  std::vector<std::string> conversions, realtimeEvents;
  for (const Bundle& made : queued()) {
    for (const auto& event : eventsOf(made)) {
      if (flagged(event, "_c")) conversions.push_back(nameOf(event));
      if (flagged(event, "_r")) realtimeEvents.push_back(nameOf(event));
    }
  }
  EXPECT_EQ(conversions, (std::vector<std::string>{"level_done", "level_done"}));
  EXPECT_EQ(printedCount(23102), 1);
  // Two conversions and eight taps fill the real-time cap of 10; one "_dcu"
  // fits its cap of 1; a first open is never capped.
  EXPECT_EQ(std::count(realtimeEvents.begin(), realtimeEvents.end(), "level_done"), 2);
  EXPECT_EQ(std::count(realtimeEvents.begin(), realtimeEvents.end(), "tap"), 8);
  EXPECT_EQ(std::count(realtimeEvents.begin(), realtimeEvents.end(), "_dcu"), 1);
  EXPECT_EQ(std::count(realtimeEvents.begin(), realtimeEvents.end(), "_f"), 1);
  // Of 12 taps 8 keep their flag, which leaves 4 messages; the second "_dcu" adds none to this
  // count.
  EXPECT_EQ(printedCount(23104), 4);
  const APMDailyCounts after = counts();
  EXPECT_EQ(after.conversionsCount(), 2);
  // Two conversions and eight taps. "_dcu" has a counter of its own, and the first open is in
  // neither.
  EXPECT_EQ(after.realtimeCount(), 10);
  EXPECT_EQ(after.dcuRealtimeCount(), 1);
  EXPECT_EQ(after.allEventsCount(), allEvents) << "bundling counts no event twice";

  // Debug mode exempts every event from the caps.
  RawConnection(databasePath()).run("DELETE FROM queue");
  // The real-time cap is used up at this point, so a tap that keeps "_r" can owe it to debug mode
  // alone. The count staying at 10 shows that exempt events are not counted.
  monitor->setDebugModeEnabled(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store(realtime("tap")));
  while (bundle()) {
  }
  for (const Bundle& made : queued()) {
    for (const auto& event : eventsOf(made)) EXPECT_TRUE(flagged(event, "_r"));
  }
  EXPECT_EQ(counts().realtimeCount(), 10);
  monitor->setDebugModeEnabled(false);
}

TEST_F(BundlingTest, PurchasesAreMarkedValidated) {
  // Logged without parameters, so a "validated" found later was added on the way to the bundle.
  ASSERT_TRUE(store(event("_iap", {}, "auto")));
  ASSERT_TRUE(bundle());
  const auto events = eventsOf(queued().at(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(parameter(events[0], "validated"), 1);
  EXPECT_EQ(parameter(events[0], "sandbox"), std::nullopt) << "no sandbox receipt";
}

// Stores 100 ticks on each side of the account's midnight and one event with rate 1, then replays
// the random rolls to work out which ticks must have been kept and with which marks.
TEST_F(BundlingTest, SamplingKeepsTheRollsWinnersAndTheFirstEventOfEachAccountDay) {
  // An offset of -300 minutes puts the account five hours behind UTC, so ticks from 04:00 UTC
  // still belong to its previous day and those from 05:00 begin a new one.
  setting("measurement.event_sampling_enabled", "1");
  // The account's day starts at 05:00 UTC.
  setting("measurement.account.time_zone_offset_minutes", "-300");
  scripted->script->samplingRates = {{"tick", 10}, {"flat", 1}};
  const auto logTicks = [&](double at, int first) {
    clock.setNow(at);
    for (int i = first; i < first + 100; ++i) {
      // The running number identifies a tick after bundling, so the result can be matched with its
      // roll.
      ASSERT_TRUE(store("tick", {{"i", platform::plist::Value(std::int64_t{i})}}));
      clock.advance(1);
    }
  };
  logTicks(today() + 4 * 3600, 0);    // the account's previous day
  logTicks(today() + 5 * 3600, 100);  // its new day
  ASSERT_TRUE(store("flat"));
  while (bundle()) {
  }

  // The same rolls, replayed: a winner is kept with "_sr"; the first event
  // of a day is kept even when it lost, marked "_efs".
  platform::SeededRandom replay{2024};
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    // A rate of 10 keeps one event in ten on average: the roll runs from 0 to 9 and 0 wins.
    const bool won = replay.uniform(10) == 0;
    if (won) expected.push_back(std::to_string(i) + " sr");
    else if (i % 100 == 0) expected.push_back(std::to_string(i) + " sr efs");
  }
  std::vector<std::string> kept;
  bool flatSeen = false;
  for (const Bundle& made : queued()) {
    for (const auto& event : eventsOf(made)) {
      if (nameOf(event) == "flat") {
        flatSeen = true;
        EXPECT_EQ(parameter(event, "_sr"), std::nullopt);
        continue;
      }
      std::string entry = std::to_string(parameter(event, "i").value_or(-1));
      // "_sr" carries the sampling rate itself, 10 here, and not just a flag.
      if (parameter(event, "_sr") == 10) entry += " sr";
      if (parameter(event, "_efs") == 1) entry += " efs";
      kept.push_back(entry);
    }
  }
  EXPECT_EQ(kept, expected);
  EXPECT_TRUE(flatSeen) << "a rate of 1 samples nothing";
  const APMEventAggregates ticks = aggregates("tick");
  EXPECT_EQ(ticks.lastSamplingRate(), 10);
  EXPECT_EQ(ticks.lifetimeCount(), 200) << "sampled-away events were counted";
}

TEST_F(BundlingTest, ARunSampledAwayEntirelyGoesWithoutABundle) {
  setting("measurement.event_sampling_enabled", "1");
  scripted->script->samplingRates = {{"rare", 65535}};
  ASSERT_TRUE(store("rare"));
  // This event uses up the day's exemption, so the three below depend on their rolls alone.
  ASSERT_EQ(drain().size(), 1u) << "the first of the day";
  clock.advance(3600);
  for (int i = 0; i < 3; ++i) {
    // Built directly, because these events need an "_eid": 40, 41 and 42, the last of which must
    // end up in the counters.
    auto complex = APMEvent::initWithOrigin(
        "auto", false, "rare", clock.now(), 0,
        {{"_eid", platform::plist::Value(std::int64_t{40 + i})}});
    ASSERT_TRUE(complex);
    ASSERT_TRUE(store(*complex));
  }
  // Checks the precondition of the test: after the first event's roll, the next three must not be
  // 0. With a seed that lets one win, the test stops here instead of failing further down for an
  // unclear reason.
  platform::SeededRandom replay{2024};
  replay.uniform(65535);
  for (int i = 0; i < 3; ++i) ASSERT_NE(replay.uniform(65535), 0u) << "the seed loses every roll";

  // True although no bundle results: the rows are used up, and the caller can go on with the next
  // run.
  EXPECT_TRUE(bundle());
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_EQ(metadataCount(), 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(aggregates("rare").lastSampledComplexEventID(), 42);

  // Events without a name cannot be sampled.
  onWorker([&] {
    // The event is left out and the call still succeeds: the answer is an empty list and not a
    // failure.
    auto kept = controller->sampleEvents({APMPBEvent()}, nullptr);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->empty());
  });
}

// Bundles one run while granted, one while denied and one after consent returns, and follows the
// counters through it. The change to denied keeps the count of 1 for "a"; the denied run raises it
// to 2; the return to granted puts 1 back before the third run adds its own event. Without the
// restoring step the count would end at 3.
TEST_F(BundlingTest, DeniedAnalyticsStorageSnapshotsTheCountersUntilGrantedAgain) {
  setting("measurement.session_stitching_token_enabled", "1");
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(bundle());
  EXPECT_EQ(aggregates("a").lifetimeCount(), 1);

  consent.denied = true;
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(store(event("_f", {}, "auto")));
  ASSERT_TRUE(bundle());
  EXPECT_EQ(aggregates("a").lifetimeCount(), 2) << "counted while denied";
  EXPECT_EQ(aggregates("_f").lifetimeCount(), 1);

  consent.denied = false;
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(bundle());
  EXPECT_EQ(aggregates("a").lifetimeCount(), 2) << "restored to 1, then this bundle's event";
  EXPECT_EQ(aggregates("_f").lifetimeCount(), 1) << "a first open since the snapshot stays";
  // The persisted signal has followed the latest bundle; the run before it carried "G110".
  EXPECT_EQ(persistedConfig->get(settings::previousBundledConsentSignals), "G111");

  const auto bundles = queued();
  ASSERT_EQ(bundles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Only the middle bundle was made while consent was denied. The audience double offers a
    // result every time, so its absence there is the work of bundling.
    const bool denied = i == 1;
    EXPECT_EQ(apmProtoGetMessageArray<APMPBAudienceLeafFilterResult>(
                  bundles[i], Bundle::kAudienceEvaluationResults)
                  .size(),
              denied ? 0u : 1u);
    EXPECT_EQ(apmProtoHasField(bundles[i], Bundle::kSessionStitchingToken), !denied);
  }
  // Events are evaluated for audiences only while analytics storage is
  // granted.
  EXPECT_EQ(audience->evaluatedEvents, (std::vector<std::string>{"a", "a"}));

  // Without the token feature no bundle carries the token.
  scripted->overrides->set("measurement.session_stitching_token_enabled", std::nullopt);
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(bundle());
  EXPECT_FALSE(apmProtoHasField(queued().back(), Bundle::kSessionStitchingToken));
}

class FreshInstallBundlingTest : public BundlingTest {
 protected:
  // Passes true so that consent is denied before the base constructor starts the fixture, which is
  // too early for a test body to arrange.
  FreshInstallBundlingTest() : BundlingTest(true) {}
};

// Here no granted bundle comes before the denied period. Granting consent puts the older counters
// back at the next bundling: "_e" returns to 0, while "_f" keeps its live count of 1, and "a" is
// counted afterwards.
TEST_F(FreshInstallBundlingTest, AFirstOpenWhileDeniedOutlivesTheRestoredCounters) {
  ASSERT_GT(rawEventCount(), 0) << "the first open was logged at start";
  while (bundle()) {
  }
  EXPECT_EQ(aggregates("_f").lifetimeCount(), 1);

  consent.denied = false;
  ASSERT_TRUE(store("a"));
  while (bundle()) {
  }
  EXPECT_EQ(aggregates("_f").lifetimeCount(), 1) << "the live first open stays";
  EXPECT_EQ(aggregates("a").lifetimeCount(), 1);
  EXPECT_EQ(aggregates("_e").lifetimeCount(), 0) << "counted while denied, restored";
}

TEST_F(BundlingTest, BundlesChainTheirAppMetadataAndCarryTheirOwnFields) {
  scripted->script->experimentIDs = {101, 202};
  scripted->script->version = 12;
  // Tomorrow, so that time only moves forward.
  const double base = today() + 86'400;
  // Ten seconds past nine; the second event follows 20 seconds later in the same hour, so both
  // share one bundle whose start and end lie 20'000 ms apart.
  clock.setNow(base + 9 * 3600 + 10);
  ASSERT_TRUE(store("a"));
  clock.advance(20);
  ASSERT_TRUE(store("a"));
  ASSERT_TRUE(bundle());
  clock.setNow(base + 10 * 3600);
  ASSERT_TRUE(store("b"));
  // The value 5 is just a marker: storing a bundle must set it to 0, and a later call that finds
  // nothing waiting must leave it alone.
  onWorker([&] { controller->setSuspendedUploadTimestamp(5); });
  ASSERT_TRUE(bundle());
  EXPECT_EQ(onWorker([&] { return controller->suspendedUploadTimestamp(); }), 0)
      << "a stored bundle lets a suspended upload go on";
  onWorker([&] { controller->setSuspendedUploadTimestamp(5); });
  EXPECT_FALSE(bundle()) << "nothing waits";
  EXPECT_EQ(onWorker([&] { return controller->suspendedUploadTimestamp(); }), 5);

  const auto bundles = queued();
  ASSERT_EQ(bundles.size(), 2u);
  // The clock counts seconds and the bundle fields milliseconds, hence the factor 1000.
  const std::int64_t firstStart = static_cast<std::int64_t>((base + 9 * 3600 + 10) * 1000);
  const std::int64_t firstEnd = firstStart + 20'000;
  const std::int64_t second = static_cast<std::int64_t>((base + 10 * 3600) * 1000);
  EXPECT_EQ(apmProtoGetInt32(bundles[0], Bundle::kBundleSequentialIndex), 1);
  EXPECT_EQ(apmProtoGetInt32(bundles[1], Bundle::kBundleSequentialIndex), 2);
  // The first bundle has no predecessor, so both fields are absent and not 0. The second takes
  // them from the first one's start and end.
  EXPECT_FALSE(apmProtoHasField(bundles[0], Bundle::kPreviousBundleEndTimestampMillis));
  EXPECT_FALSE(apmProtoHasField(bundles[0], Bundle::kPreviousBundleStartTimestampMillis));
  EXPECT_EQ(apmProtoGetInt64(bundles[0], Bundle::kStartTimestampMillis), firstStart);
  EXPECT_EQ(apmProtoGetInt64(bundles[0], Bundle::kEndTimestampMillis), firstEnd);
  EXPECT_EQ(apmProtoGetInt64(bundles[1], Bundle::kPreviousBundleStartTimestampMillis), firstStart);
  EXPECT_EQ(apmProtoGetInt64(bundles[1], Bundle::kPreviousBundleEndTimestampMillis), firstEnd);
  EXPECT_EQ(apmProtoGetInt64(bundles[1], Bundle::kStartTimestampMillis), second);
  for (const Bundle& made : bundles) {
    EXPECT_EQ(apmProtoGetInt64(made, Bundle::kConfigVersion), 12);
    auto experiments = apmProtoGetArray(made, Bundle::kExperimentIds, nullptr);
    ASSERT_TRUE(experiments);
    ASSERT_EQ(experiments->size(), 2u);
    // The array holds generic values, so a number has to be taken out of the variant before it is
    // compared.
    EXPECT_EQ(std::get<NANONumber>((*experiments)[1]).unsignedIntValue(), 202u);
  }

  // Health data once its sample period is over, then not again within it.
  EXPECT_FALSE(apmProtoHasField(bundles[1], Bundle::kHealthMonitorData));
  // Gives the monitor an error to report; the flush comes before the bundling that should pick it
  // up.
  monitor->logWithLevel(1, 23999, "Something failed");
  monitor->flush();
  // One second more than a day, enough to end the sample period. "d" follows an hour later, within
  // the new period, and must carry no health data.
  clock.advance(86'401);
  ASSERT_TRUE(store("c"));
  ASSERT_TRUE(bundle());
  clock.advance(3600);
  ASSERT_TRUE(store("d"));
  ASSERT_TRUE(bundle());
  // The queue was not emptied in between, so index 2 is the bundle of "c" and index 3 that of "d".
  const auto later = queued();
  ASSERT_EQ(later.size(), 4u);
  EXPECT_FALSE(apmProtoGetString(later[2], Bundle::kHealthMonitorData).value_or("").empty());
  EXPECT_FALSE(apmProtoHasField(later[3], Bundle::kHealthMonitorData));
}

// "_lte" adds up engagement over the lifetime and "_se" within the session. The first bundle gives
// 1000 + 500 = 1500 for both. The second holds a session start, so "_se" begins again and ends at
// 200, while "_lte" grows to 1700. If the reset came after the adding, the 200 would be lost.
TEST_F(BundlingTest, ASessionStartResetsTheSessionBeforeItsEngagementIsAdded) {
  const auto engagement = [&](std::int64_t milliseconds) {
    return event("_e", {{"_et", platform::plist::Value(milliseconds)}}, "auto");
  };
  ASSERT_TRUE(store(engagement(1000)));
  ASSERT_TRUE(store(engagement(500)));
  ASSERT_TRUE(bundle());
  EXPECT_EQ(aggregates("_e").currentSessionCount(), 2);

  clock.advance(3600);
  ASSERT_TRUE(store(event("_s", {}, "auto")));
  ASSERT_TRUE(store(engagement(200)));
  ASSERT_TRUE(bundle());
  EXPECT_EQ(audience->sessionClears, 1);
  // The count of 2 falls to 0 at the session start and this bundle adds one; the lifetime count
  // goes on to 3.
  EXPECT_EQ(aggregates("_e").currentSessionCount(), 1) << "cleared, then this bundle's";
  EXPECT_EQ(aggregates("_e").lifetimeCount(), 3);

  const auto bundles = queued();
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(attribute(bundles[0], "_lte"), 1500);
  EXPECT_EQ(attribute(bundles[0], "_se"), 1500);
  EXPECT_EQ(attribute(bundles[1], "_lte"), 1700);
  EXPECT_EQ(attribute(bundles[1], "_se"), 200);
  // The session value must also be in the database, since the next bundle goes on from what is
  // stored.
  const auto stored = onWorker([&] { return database->userAttributeWithName("_se", nullptr); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value().int64Value(), 200);

  onWorker([&] {
    Bundle made;
    // A negative engagement time is refused.
    EXPECT_FALSE(controller->updateUserEngagement(-1, made, false));
  });
}

TEST_F(BundlingTest, AnUploadSendsTheBundledEventsAndEmptiesTheTables) {
  ASSERT_TRUE(store("level_up"));
  ASSERT_TRUE(store("level_up"));
  // The test does not bundle by hand: the upload has to turn the stored rows into a bundle itself
  // before sending it.
  EXPECT_EQ(uploadAndListSent(), (std::vector<std::string>{"level_up", "level_up"}));
  EXPECT_EQ(rawEventCount(), 0);
  EXPECT_TRUE(queued().empty()) << "the answer 200 deleted the bundle";
}

}  // namespace
}  // namespace measurement::testing
