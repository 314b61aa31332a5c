/*
 * Stores events through the measurement controller into an SQLite file and checks what is kept,
 * counted, printed and rolled back. Many cases go through the fixture's store and then read raw
 * rows, daily counts or metadata. The limit and realtime cases call the controller directly on the
 * worker queue with counts of their own. Clock, keychain, persisted settings and database carry
 * over between the steps of one test, so the order of its steps matters.
 */
#include "EventFixture.h"

#include "measurement/foundation/APMIdentitySupport.h"
#include "measurement/foundation/Constants.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Bundle = APMPBMeasurementBundle;

class StorageTest : public EventFixture {
 protected:
  // The controller is already running when a test body begins. A test that replaces a service or
  // the identity does so first and then calls start() again.
  StorageTest() { start(); }
};

// Each dictionary has just an item_id, from sku0 up; a count of 0 gives an empty array.
platform::plist::Value items(int count) {
  platform::plist::Array array;
  for (int i = 0; i < count; ++i) {
    array.push_back(platform::plist::Value(
        platform::plist::Dictionary{{"item_id", platform::plist::Value("sku" + std::to_string(i))}}));
  }
  return platform::plist::Value(std::move(array));
}

// A drop for the daily limit is no failure to the caller: store returns true for all four names
// though only three rows are written. The fourth still raises the total, so the count runs past
// the limit of 3 to 4.
TEST_F(StorageTest, TheTotalLimitDropsTheEventButKeepsItsCount) {
  setting("measurement.upload.max_events_per_day", "3");
  for (std::string name : {"_a", "_b", "_c", "_d"}) EXPECT_TRUE(store(name));
  EXPECT_EQ(rawEventCount(), 3);
  EXPECT_EQ(counts().allEventsCount(), 4) << "the dropped event is counted";
  EXPECT_EQ(printedCount(23055), 1);

  // A new measurement day starts the counts afresh.
  clock.advance(86'400);
  // Rows of the day before stay, so the raw count goes from 3 to 4, while the total restarts and
  // holds just this event.
  EXPECT_TRUE(store("_e"));
  EXPECT_EQ(rawEventCount(), 4);
  EXPECT_EQ(counts().allEventsCount(), 1);
}

// The controller changes the counts it is given in place, so each limit gets a fresh object and
// neither sees the other's events.
TEST_F(StorageTest, ErrorAndPublicLimitsCountAsTheyDrop) {
  setting("measurement.upload.max_error_events_per_day", "2");
  setting("measurement.upload.max_public_events_per_day", "2");
  onWorker([&] {
    APMDailyCounts errors = freshCounts();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(controller->shouldProcessEvent(event("_err"), errors, false));
    }
    // The refused third error raises the error count to 3 but leaves the total at 2, unlike a drop
    // by the total limit, which the total includes.
    EXPECT_FALSE(controller->shouldProcessEvent(event("_err"), errors, false));
    EXPECT_EQ(errors.errorEventsCount(), 3);
    EXPECT_EQ(errors.allEventsCount(), 2) << "only the error count grew";

    APMDailyCounts publics = freshCounts();
    EXPECT_TRUE(controller->shouldProcessEvent(event("shop"), publics, true));
    EXPECT_TRUE(controller->shouldProcessEvent(event("shop"), publics, true));
    // Two shop events bring both counts to 2. The event with three items adds 4 to each, giving 6
    // and 6, and its refusal takes 1 back from the total, so 5 in total and 6 public remain.
    EXPECT_FALSE(
        controller->shouldProcessEvent(event("add_to_cart", {{"items", items(3)}}), publics, true));
    EXPECT_EQ(publics.allEventsCount(), 2 + 3) << "four counted, one taken back";
    EXPECT_EQ(publics.publicEventsCount(), 2 + 4);
  });
  EXPECT_EQ(printedCount(23056), 1);
  EXPECT_EQ(printedCount(23057), 1);
  // Both limits print a message, yet the two drops record a single error code between them.
  EXPECT_EQ(recordedErrorCodes(), std::vector<std::int64_t>{16});
}

// With a limit of 0 the first call is already a drop. One counts object goes through all the calls
// so that the count runs on: drop 1 prints, drops 2 to 1,000 are silent and drop 1,001 prints
// again.
TEST_F(StorageTest, LimitMessagesAtTheFirstAndEveryThousandthDrop) {
  setting("measurement.upload.max_events_per_day", "0");
  onWorker([&] {
    APMDailyCounts counts = freshCounts();
    const APMEvent dropped = event("_a");
    for (int i = 0; i < 1000; ++i) controller->shouldProcessEvent(dropped, counts, false);
    EXPECT_EQ(printedCount(23055), 1);
    controller->shouldProcessEvent(dropped, counts, false);
  });
  EXPECT_EQ(printedCount(23055), 2) << "the 1,001st drop";
}

// isRealtimeEvent gives two results, its answer and the flag it leaves on the event, and they can
// differ: purchase at count 9 is answered true while its flag stays false. At count 10 purchase
// and shop are refused, but _iap, _f and _fx still pass.
TEST_F(StorageTest, RealtimeDecision) {
  const struct {
    std::string_view name;
    bool conversion, realtime;
    // The _dcu rows show that a low realtime count is not enough: with 0 and a dcuCount of 1 the
    // event is refused, while with 10 and 0 it passes.
    std::int32_t realtimeCount, dcuCount;
    bool debug;
    // A refused event loses its realtime flag, as shop does at count 10. Debug mode sets the flag
    // even on an event that came without it.
    bool answer, flagAfter;
  } cases[] = {
      {"_iap", true, true, 10, 0, false, true, true},
      {"_f", true, false, 10, 0, false, true, false},
      {"_fx", true, true, 10, 0, false, true, true},
      {"_dcu", true, true, 10, 0, false, true, true},
      {"_dcu", false, true, 0, 1, false, false, false},
      {"purchase", true, false, 9, 0, false, true, false},
      {"purchase", true, false, 10, 0, false, false, false},
      {"shop", false, true, 9, 0, false, true, true},
      {"shop", false, true, 10, 0, false, false, false},
      {"shop", false, false, 10, 0, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(c.realtimeCount) +
                 (c.debug ? " debug" : ""));
    monitor->setDebugModeEnabled(c.debug);
    APMEvent logged = event(std::string(c.name));
    logged.setConversion(c.conversion);
    logged.setRealtime(c.realtime);
    // A new object for each row keeps counts raised by one row out of the next.
    APMDailyCounts counts(0, 0, 0, 0, 0, c.realtimeCount, c.dcuCount);
    EXPECT_EQ(onWorker([&] { return controller->isRealtimeEvent(logged, counts); }), c.answer);
    EXPECT_EQ(logged.isRealtime(), c.flagAfter);
    EXPECT_EQ(logged.isDebug(), c.debug);
  }
  EXPECT_EQ(printedCount(23060), 1);
  EXPECT_TRUE(printed(23073));
}

// Two events stored in the same state share one metadata row; once the state differs, the next
// event brings a second row.
TEST_F(StorageTest, MetadataIsSharedWhileTheStateStaysTheSame) {
  EXPECT_TRUE(store("shop"));
  EXPECT_TRUE(store("_a"));
  EXPECT_EQ(metadataCount(), 1);
  const Bundle metadata = latestMetadata();
  EXPECT_EQ(apmProtoGetString(metadata, Bundle::kPlatform), "ios");
  EXPECT_EQ(apmProtoGetInt32(metadata, Bundle::kProtocolVersion), 1);
  EXPECT_EQ(apmProtoGetString(metadata, Bundle::kAppId), "org.pellor.tests");
  EXPECT_EQ(apmProtoGetString(metadata, Bundle::kAppStore), "manual_install");
  EXPECT_EQ(apmProtoGetString(metadata, Bundle::kAppVersion), "1.0");
  EXPECT_EQ(apmProtoGetString(metadata, Bundle::kMeasurementAppId), "1:123:ios:abc");
  EXPECT_EQ(apmProtoGetInt64(metadata, Bundle::kLibraryVersion),
            APMIdentity::measurementLibraryVersion());
  EXPECT_TRUE(apmProtoHasField(metadata, Bundle::kAppInstanceId));
  EXPECT_TRUE(apmProtoHasField(metadata, Bundle::kConsentDiagnostics)) << "DMA consent is on";
  EXPECT_TRUE(apmProtoHasField(metadata, Bundle::kOsVersion));

  // This write goes straight to the database and not through the controller, so the next store has
  // to pick up the stored attributes to notice the change.
  onWorker([&] {
    ASSERT_TRUE(database->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("app", "level", APMValue::initWithInt64(3), clock.now()),
        nullptr));
  });
  EXPECT_TRUE(store("shop"));
  EXPECT_EQ(metadataCount(), 2) << "a user property changes the fingerprint";
  auto attributes = apmProtoGetMessageArray<APMPBUserAttribute>(latestMetadata(),
                                                                Bundle::kUserAttributes);
  // Calling back() on an empty array is undefined, so the test stops here if there are none.
  ASSERT_FALSE(attributes.empty());
  EXPECT_EQ(apmProtoGetString(attributes.back(), APMPBUserAttribute::kName), "level");
}

// A _cmp event without a click ID leaves no campaign info. One with zclid is remembered and
// appears in the metadata of an event stored after it.
TEST_F(StorageTest, ACampaignClickGoesIntoLaterMetadata) {
  EXPECT_TRUE(store("_cmp", {{"source", platform::plist::Value("x")}}));
  EXPECT_FALSE(apmProtoHasField(latestMetadata(), Bundle::kAdCampaignInfo)) << "no click ID";

  EXPECT_TRUE(store("_cmp", {{"zclid", platform::plist::Value("click-1")},
                             {"zad_source", platform::plist::Value("search")}}));
  // The gap of 5 seconds tells two times apart: the campaign must carry the time of the click,
  // (now - 5) * 1000, not that of the shop event.
  clock.advance(5);
  EXPECT_TRUE(store("shop"));
  auto campaign =
      apmProtoGetMessage<APMPBAdCampaignInfo>(latestMetadata(), Bundle::kAdCampaignInfo);
  ASSERT_TRUE(campaign);
  EXPECT_EQ(apmProtoGetString(*campaign, APMPBAdCampaignInfo::kZclid), "click-1");
  EXPECT_EQ(apmProtoGetString(*campaign, APMPBAdCampaignInfo::kZadSource), "search");
  EXPECT_FALSE(apmProtoHasField(*campaign, APMPBAdCampaignInfo::kZbraid));
  EXPECT_EQ(apmProtoGetInt64(*campaign, APMPBAdCampaignInfo::kTimestampMillis),
            static_cast<std::int64_t>((clock.now() - 5) * 1000));
}

TEST_F(StorageTest, AFailedRawInsertRollsEverythingBackAndLeavesTheCountAlone) {
  keychain.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.tests");
  EXPECT_TRUE(store("_a"));
  const APMDailyCounts before = counts();
  // The trigger is part of the database file's schema, so the controller's own connection meets it
  // too. It refuses inserts into raw_events alone; other tables still take writes, which the
  // rollback has to undo.
  RawConnection(databasePath())
      .run("CREATE TRIGGER refuse BEFORE INSERT ON raw_events BEGIN SELECT RAISE(ABORT, "
           "'refused'); END");
  EXPECT_FALSE(store("_f"));
  EXPECT_TRUE(printed(23071));
  EXPECT_EQ(counts(), before);
  EXPECT_TRUE(integers("SELECT count(*) FROM events WHERE name = '_f'") ==
              std::vector<std::int64_t>{0});
  // The keychain lies outside the SQLite transaction and no rollback restores it, so the count may
  // be raised only for a first open that was really stored.
  EXPECT_FALSE(firstOpenCount()) << "not raised for a first open that was not stored";
  EXPECT_FALSE(persistedConfig->get(settings::unmatchedFirstOpenWithoutIDFA));

  RawConnection(databasePath()).run("DROP TRIGGER refuse");
  EXPECT_TRUE(store("_f"));
  EXPECT_EQ(firstOpenCount(), "1");
  EXPECT_TRUE(persistedConfig->get(settings::unmatchedFirstOpenWithoutIDFA))
      << "a first open without advertising ID waits for one";
}

// The count is kept as text. Negative or unreadable text counts as 0 before the raise, so "-3"
// gives 1 and not -2, and the largest 64-bit value stays as it is instead of overflowing.
TEST_F(StorageTest, TheFirstOpenCountIsRaisedFromWhatTheKeychainHolds) {
  const struct {
    std::string_view stored, after;
  } cases[] = {
      {"4", "5"},
      {"0", "1"},
      {"-3", "1"},
      {"many", "1"},
      {"9223372036854775807", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    keychain.upsertKeychainValue(c.stored, "_pfo", "org.pellor.tests");
    EXPECT_TRUE(store("_f"));
    EXPECT_EQ(firstOpenCount(), c.after) << c.stored;
  }
  keychain.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.tests");
  EXPECT_TRUE(store("_f"));
  EXPECT_EQ(firstOpenCount(), "1") << "a missing count is 0";
}

TEST_F(StorageTest, NameCardinality) {
  setting("measurement.upload.max_event_name_cardinality", "500");
  onWorker([&] {
    // Writing e0 to e499 directly fills the limit exactly without storing 500 events. A failed
    // ASSERT leaves just the lambda, not the test.
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(database->updateEventAggregates(
          *APMEventAggregates::initWithName("e" + std::to_string(i), 0, 0, 0, 0), nullptr));
    }
  });
  const APMDailyCounts before = counts();
  EXPECT_FALSE(store("new_name"));
  EXPECT_TRUE(printed(23065));
  EXPECT_EQ(recordedErrorCodes(), std::vector<std::int64_t>{8});
  EXPECT_EQ(counts(), before) << "rolled back";
  EXPECT_TRUE(store("e7")) << "a known name is stored";
  // This adds a row beyond the limit, so the table now holds 501 names.
  EXPECT_TRUE(store("_internal")) << "internal names are not limited";

  // At the default the table's own limit of 1000 names is met first.
  setting("measurement.upload.max_event_name_cardinality", "2000");
  onWorker([&] {
    // The 501 names and these 499 make exactly 1000. The refused new_name must have left no row,
    // or the sum would not come out.
    for (int i = 0; i < 499; ++i) {
      ASSERT_TRUE(database->updateEventAggregates(
          *APMEventAggregates::initWithName("_i" + std::to_string(i), 0, 0, 0, 0), nullptr));
    }
  });
  EXPECT_EQ(integers("SELECT count(*) FROM events").at(0), 1000);
  const APMDailyCounts full = counts();
  EXPECT_FALSE(store("new_name"));
  EXPECT_TRUE(printed(23066));
  EXPECT_EQ(counts(), full);
}

// The keychain's 3 comes out as _pfo 2, one less than it holds, and the time handed in becomes the
// event's timestamp.
TEST_F(StorageTest, AFirstOpenConsentedLaterIsReportedOnce) {
  keychain.upsertKeychainValue("3", "_pfo", "org.pellor.tests");
  persistedConfig->set(settings::unmatchedFirstOpenWithoutIDFA, true);
  onWorker([&] {
    ASSERT_TRUE(database->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("auto", "_fi", APMValue::initWithInt64(0), clock.now()),
        nullptr));
    controller->logFirstOpenConsentedEvent(1'700'000'000);
  });
  // Checked before settle: the flag has to be down by the time the call has returned.
  EXPECT_FALSE(persistedConfig->get(settings::unmatchedFirstOpenWithoutIDFA));
  settle(*controller);
  auto events = storedEvents();
  ASSERT_EQ(events.size(), 1u);
  const APMEvent& consented = events[0];
  EXPECT_EQ(consented.name(), "_fx");
  EXPECT_EQ(consented.origin(), "auto");
  EXPECT_EQ(consented.timestamp(), 1'700'000'000);
  EXPECT_TRUE(consented.isRealtime());
  EXPECT_EQ(consented.parameters().at("_pfo").int64Value(), 2);
  EXPECT_EQ(consented.parameters().at("_uwa").int64Value(), 1);
}

// Events stored under one commit once an advertising ID is known report
// the first open it now matches once, not once each.
TEST_F(StorageTest, EventsSharingACommitReportTheMatchedFirstOpenOnce) {
  // Supplies an advertising ID with tracking not limited, so that the first open waiting for an ID
  // can be matched.
  class KnownAdvertisingID final : public APMIdentitySupport {
   public:
    bool hasAppDataConsentStatus() override { return true; }
    std::int64_t appDataConsentStatus() override { return 3; }
    bool hasLimitedAdTracking() override { return true; }
    bool limitedAdTracking() override { return false; }
    std::optional<std::string> resettableDeviceID() override {
      return "6D92078A-8246-4BA4-AE5B-76104861E7DC";
    }
  };
  classes.registerClass(std::string(kPlatformIdentitySupportClass), [] {
    // std::any gives back only the exact type put in, so the pointer is cast to the base type
    // first; a shared_ptr to the derived class would fail an any_cast to the base pointer.
    return std::any(std::static_pointer_cast<APMIdentitySupport>(std::make_shared<KnownAdvertisingID>()));
  });
  {
    // An identity made afresh, over the support just registered.
    std::lock_guard lock(identityMutex);
    identity.reset();
  }
  persistedConfig->set(settings::unmatchedFirstOpenWithoutIDFA, true);
  start();
  onWorker([&] {
    // The outer transaction puts both stores under one commit. Both events are made with the
    // unmatched flag raised beforehand, and a single _fx after _a and _b shows that the report is
    // not repeated.
    ASSERT_TRUE(database->performTransaction([&] {
      APMEvent first = event("_a");
      APMEvent second = event("_b");
      return controller->storeEventOnWorkerQueue(first) && controller->storeEventOnWorkerQueue(second);
    }));
  });
  settle(*controller);
  std::vector<std::string> names;
  for (const auto& stored : storedEvents()) names.push_back(stored.name());
  EXPECT_EQ(names, (std::vector<std::string>{"_a", "_b", "_fx"}));
  EXPECT_FALSE(persistedConfig->get(settings::unmatchedFirstOpenWithoutIDFA));
}

// The lifetime value is part of storing a purchase: when recording it returns false, store fails
// and the daily counts stay as they were. Only _iap is a purchase here, so _a is still stored
// afterwards.
TEST_F(StorageTest, APurchaseWhoseLifetimeValueFailsIsNotStored) {
  class FailingPurchases final : public DefaultReporterServices {
   public:
    bool isPurchaseEvent(const APMEvent& event) override { return event.name() == "_iap"; }
    bool recordLifetimeValueToDatabase(APMDatabase&, const APMEvent&) override { return false; }
  };
  services.reporters = std::make_shared<FailingPurchases>();
  // The second start() comes after the reporters are replaced, so that the controller runs with
  // them.
  start();
  const APMDailyCounts before = counts();
  EXPECT_FALSE(store("_iap", {{"value", platform::plist::Value(2.5)},
                              {"currency", platform::plist::Value("EUR")}}));
  EXPECT_TRUE(printed(23053));
  EXPECT_EQ(counts(), before);
  EXPECT_TRUE(store("_a"));
}

}  // namespace
}  // namespace measurement::testing
