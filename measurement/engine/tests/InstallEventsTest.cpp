/*
 * Checks what the controller does at an app's first open and at later starts: the first-open event
 * with its user properties, app and OS updates, ad network registration and a stored campaign
 * link. A test first arranges the outside state, such as load time, keychain, receipt or
 * Info.plist, then calls start() or a single report method on the worker queue, and reads stored
 * events, properties, settings and recorded reporter calls. Starts within a test share that state,
 * so a later one sees what the earlier one left. Resetting the analytics data brings on a new
 * first open.
 */
#include "UserPropertyFixture.h"

#include "measurement/engine/APMEngineUtil.h"

namespace measurement::testing {
namespace {

using platform::plist::Value;

// Dividing by this and multiplying again cuts a time down to its full hour: 1,700,000,000,000 /
// 3,600,000 gives 472,222, and times 3,600,000 that is 1,699,999,200,000.
constexpr std::int64_t kHour = 3'600'000;
// 2023-11-14 22:00:00 UTC, in milliseconds.
constexpr std::int64_t kTenPM = 1'700'000'000'000 / kHour * kHour;

class InstallEventsTest : public UserPropertyFixture {
 protected:
  // The controller's load time.
  void loadAt(double seconds) { analytics->setLoadTimestamp(seconds); }

  // A missing or non-integer parameter fails the test but does not end it. A missing one yields
  // -1, so that the caller's comparison fails as well and no empty value is read.
  std::int64_t integerParameter(const APMEvent& event, std::string_view name) {
    auto value = parameter(event, name);
    EXPECT_TRUE(value && value->isInt64()) << name;
    return value ? value->int64Value() : -1;
  }
  // Absence comes back as "(none)", which then fails the caller's comparison. A parameter that is
  // present must hold a string.
  std::string stringParameter(const Logged& event, std::string_view name) {
    auto found = event.parameters.find(name);
    if (found == event.parameters.end()) return "(none)";
    return std::get<std::string>(found->second);
  }
};

TEST_F(InstallEventsTest, FirstOpenTimeIsRoundedUpToTheNextHour) {
  struct Case {
    std::int64_t millis;
    std::int64_t rounded;
  };
  // A time exactly on the hour still moves to the next one, so 22:00:00.000 becomes 23:00. The
  // hour is found by rounding down, also below zero: -1 lies in the hour that ends at 0, while
  // plain integer division would put it in the hour after.
  const Case cases[] = {
      {kTenPM, kTenPM + kHour},
      {kTenPM + 1, kTenPM + kHour},
      {kTenPM + kHour - 1, kTenPM + kHour},
      {0, kHour},
      {-1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(APMMeasurement::timestampMillisRoundedUpToNextHour(c.millis), c.rounded) << c.millis;
  }
}

TEST_F(InstallEventsTest, AFreshInstallReportsItsFirstOpenOnce) {
  // The constants are in milliseconds and load times in seconds. The extra millisecond puts the
  // load just past the hour, so that the exact and the rounded time can be told apart below.
  const double loaded = static_cast<double>(kTenPM + 1) / 1000;
  loadAt(loaded);
  analytics->setDeferredAnalyticsCollection(Value(1));
  reporters->originalVersionMatch = true;
  start();

  auto firstOpens = stored("_f");
  ASSERT_EQ(firstOpens.size(), 1u);
  const APMEvent& firstOpen = firstOpens[0];
  EXPECT_EQ(firstOpen.origin(), "auto");
  EXPECT_DOUBLE_EQ(firstOpen.timestamp(), loaded);
  // No first open was counted in the keychain before this one, so "_pfo" is 0. The count becomes 1
  // afterwards, as checked further down.
  EXPECT_EQ(integerParameter(firstOpen, "_pfo"), 0);
  EXPECT_EQ(integerParameter(firstOpen, "_uwa"), 0);
  EXPECT_EQ(integerParameter(firstOpen, "_dac"), 1);
  EXPECT_FALSE(parameter(firstOpen, "_pvud"));
  EXPECT_FALSE(parameter(firstOpen, "_et"));
  EXPECT_EQ(parameter(firstOpen, "_sn"), APMValue::initWithString(RawValue(Value("Home"))));
  auto engagements = stored("_e");
  ASSERT_EQ(engagements.size(), 1u);
  EXPECT_EQ(integerParameter(engagements[0], "_et"), 1);
  EXPECT_TRUE(parameter(engagements[0], "_sn"));

  // The install's receipt says it was not an update.
  EXPECT_EQ(propertyValue("_fi"), APMValue::initWithInt64(1));
  EXPECT_EQ(propertyValue("_fot"), APMValue::initWithInt64(kTenPM + kHour));
  EXPECT_EQ(firstOpenCount(), "1");
  // The setting keeps the exact time, while the "_fot" property holds it rounded up to 23:00.
  EXPECT_EQ(persistedConfig->get(settings::firstOpenTimestampMilliseconds), kTenPM + 1);
  EXPECT_FALSE(persistedConfig->get(settings::loadTimestampValue));
  // The deferred collection value was used up by "_dac" and must not be left for another event.
  EXPECT_FALSE(analytics->deferredAnalyticsCollection());
  EXPECT_EQ(reporters->sessionStarts, std::vector<double>{loaded});
  EXPECT_EQ(reporters->firstOpenSessionStarts, 1) << "the first open's own session";
  EXPECT_EQ(adNetwork.registrationCount(), 1);

  // The next start is no first open.
  reporters->clear();
  loadAt(loaded + 100);
  start();
  EXPECT_EQ(stored("_f").size(), 1u);
  EXPECT_EQ(reporters->sessionStarts, std::vector<double>{loaded + 100});
  EXPECT_EQ(reporters->firstOpenSessionStarts, 0);
  EXPECT_EQ(firstOpenCount(), "1");
  EXPECT_EQ(adNetwork.registrationCount(), 1);

  // A keychain without the count learns of the first open.
  keychain.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.tests");
  // The third start is no first open either, but it must put the missing count back as "1".
  start();
  EXPECT_EQ(firstOpenCount(), "1");
}

TEST_F(InstallEventsTest, FirstOpenParametersAfterAReset) {
  start();
  ASSERT_EQ(stored("_f").size(), 1u);
  EXPECT_EQ(propertyValue("_fi"), APMValue::initWithInt64(0));

  struct Case {
    std::optional<std::string> keychainCount;
    bool receiptMatches;
    std::int64_t fi, uwa, pfo;
  };
  // An earlier install is known from a usable keychain count or from the lack of a matching
  // receipt. A count of "2" gives "_fi" 1 and is reported as "_pfo"; "garbage" is treated like no
  // count. Without a count, the receipt decides: a match gives "_fi" 1 and "_uwa" 0, no match the
  // reverse.
  const Case cases[] = {
      {std::nullopt, false, 0, 1, 0},
      {std::nullopt, true, 1, 0, 0},
      {"2", false, 1, 0, 2},
      {"garbage", false, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keychainCount.value_or("none") + (c.receiptMatches ? " receipt" : ""));
    // Set anew for each case, since the first open of the case before has written its own count.
    if (c.keychainCount) {
      keychain.upsertKeychainValue(*c.keychainCount, "_pfo", "org.pellor.tests");
    } else {
      keychain.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.tests");
    }
    reporters->originalVersionMatch = c.receiptMatches;
    // The reset itself leads to the new first open, without another start(), so the keychain and
    // the receipt have to be arranged before it. It also wipes the earlier events, which leaves a
    // single "_f" each time.
    ASSERT_TRUE(controller->resetAnalyticsDataWithAppInstanceID("b1b2c3d4e5f60718293a4b5c6d7e8f90"));
    settle(*controller);
    auto firstOpens = stored("_f");
    ASSERT_EQ(firstOpens.size(), 1u);
    EXPECT_EQ(propertyValue("_fi"), APMValue::initWithInt64(c.fi));
    EXPECT_EQ(integerParameter(firstOpens[0], "_uwa"), c.uwa);
    EXPECT_EQ(integerParameter(firstOpens[0], "_pfo"), c.pfo);
    // The wipe remembered the app ID configured before it.
    EXPECT_EQ(parameter(firstOpens[0], "_pvud"),
              APMValue::initWithString(RawValue(Value("1:123:ios:abc"))));
  }
}

TEST_F(InstallEventsTest, AFirstOpenThatCannotStoreItsTimeIsTriedAgainAtTheNextStart) {
  // The component's own origin has room for "_fi" but not for "_fot".
  {
    // The 24 fillers leave one place: "_fi" would be the 25th attribute and "_fot" the 26th. The
    // block closes this use of the database before the start.
    auto made = openOrFail();
    for (int i = 0; i < 24; ++i) {
      auto filler = APMUserAttribute::initWithOrigin("auto", "_x" + std::to_string(i),
                                                     APMValue::initWithInt64(i), clock.now());
      ASSERT_TRUE(made->updateUserAttribute(*filler, nullptr));
    }
  }
  start();
  EXPECT_FALSE(propertyValue("_fi")) << "all of the first open or none of it";
  EXPECT_FALSE(propertyValue("_fot"));
  EXPECT_TRUE(printed(23021));
  EXPECT_TRUE(stored("_f").empty());
  EXPECT_EQ(adNetwork.registrationCount(), 0);

  // With 23 fillers left, "_fi" and "_fot" both fit, and the first open that failed is made up for
  // in full.
  onWorker([&] { database->deleteUserAttributeWithName("_x0", nullptr); });
  start();
  EXPECT_TRUE(propertyValue("_fot"));
  EXPECT_EQ(stored("_f").size(), 1u);
  EXPECT_EQ(adNetwork.registrationCount(), 1);
}

TEST_F(InstallEventsTest, LaterStartsOfAPrewarmedSceneAppStartTheSessionWithTheScene) {
  struct Case {
    bool sceneManifest;
    bool prewarmed;
    std::string systemVersion;
    bool sceneStart;
  };
  // The session waits for the scene only if the app has a scene manifest, was prewarmed and runs
  // on system version 15 or later. Each of the last three cases breaks one of these conditions.
  const Case cases[] = {
      {true, true, "17.5", true},
      {true, true, "15.0", true},
      {true, true, "14.8", false},
      {false, true, "17.5", false},
      {true, false, "17.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sceneManifest) + std::to_string(c.prewarmed) + c.systemVersion);
    infoPlist(c.sceneManifest ? "<key>UIApplicationSceneManifest</key><dict/>" : "");
    processInfo.setEnvironment(c.prewarmed ? std::map<std::string, std::string>{{"ActivePrewarm", "1"}}
                                           : std::map<std::string, std::string>{});
    processInfo.setSystemVersion(c.systemVersion);
    start();
    // Discards what start() itself reported, so that the counts below belong to the one call that
    // follows.
    reporters->clear();
    onWorker([&] { controller->reportFirstOpenOnWorkerQueue(); });
    EXPECT_EQ(reporters->sceneSessionStarts, c.sceneStart ? 1 : 0);
    EXPECT_EQ(reporters->sessionStarts.size(), c.sceneStart ? 0u : 1u);
  }
}

TEST_F(InstallEventsTest, AdNetworkRegistrationUnlessTheInfoPlistSaysNo) {
  struct Case {
    std::string entry;
    bool allowed;
  };
  // Only a zero number or false forbids the registration. A missing entry, 0.5 and even the string
  // "NO" leave it allowed.
  const Case cases[] = {
      {"", true},
      {"<true/>", true},
      {"<real>0.5</real>", true},
      {"<string>NO</string>", true},
      {"<integer>0</integer>", false},
      {"<false/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    infoPlist(c.entry.empty() ? ""
                              : "<key>DUDERO_ANALYTICS_REGISTRATION_WITH_AD_NETWORK_ENABLED</key>" +
                                    c.entry);
    start();
    EXPECT_EQ(controller->shouldAllowAdNetworkRegistration(), c.allowed);
  }
  // The refusal (of the last case) is logged where the first open would
  // register.
  ASSERT_TRUE(controller->resetAnalyticsDataWithAppInstanceID("b1b2c3d4e5f60718293a4b5c6d7e8f90"));
  EXPECT_TRUE(printed(23217));
}

TEST_F(InstallEventsTest, AppAndOSUpdatesAgainstTheVersionsSeenLast) {
  // Set before the start, because the first run records these versions and the later comparisons
  // use them.
  processInfo.setOperatingSystem("Debian GNU/Linux", "12");
  start();
  // The first run only records the versions.
  EXPECT_EQ(persistedConfig->get(settings::appVersion), "1.0");
  EXPECT_EQ(persistedConfig->get(settings::osVersion), "12");
  EXPECT_TRUE(loggedEvents("_au").empty());
  EXPECT_TRUE(loggedEvents("_ou").empty());

  // Unchanged versions log nothing.
  onWorker([&] {
    controller->reportAppUpdateOnWorkerQueue();
    controller->reportOSUpdateOnWorkerQueue();
  });
  EXPECT_TRUE(loggedEvents("_au").empty());
  EXPECT_TRUE(loggedEvents("_ou").empty());

  // Winding the stored versions back imitates an update. The events carry the old versions, 0.9
  // and 11, and the settings must then hold the current ones again.
  persistedConfig->set(settings::appVersion, std::string("0.9"));
  persistedConfig->set(settings::osVersion, std::string("11"));
  onWorker([&] {
    controller->reportAppUpdateOnWorkerQueue();
    controller->reportOSUpdateOnWorkerQueue();
  });
  auto appUpdates = loggedEvents("_au");
  ASSERT_EQ(appUpdates.size(), 1u);
  EXPECT_EQ(appUpdates[0].origin, "auto");
  EXPECT_EQ(stringParameter(appUpdates[0], "_pv"), "0.9");
  auto osUpdates = loggedEvents("_ou");
  ASSERT_EQ(osUpdates.size(), 1u);
  EXPECT_EQ(stringParameter(osUpdates[0], "_po"), "11");
  EXPECT_EQ(persistedConfig->get(settings::appVersion), "1.0");
  EXPECT_EQ(persistedConfig->get(settings::osVersion), "12");
}

TEST_F(InstallEventsTest, AStoredCampaignLinkIsReportedOnceAndForgotten) {
  start();
  const double clickedAt = static_cast<double>(kTenPM + 30 * 60'000) / 1000;  // 22:30
  struct Case {
    const char* name;
    double now;
    std::string url;
    RawParameters extra;
  };
  // A link is good for 7 days, or 604800 seconds, so the second case is one second too late: its
  // URL and sources become "(not set)" and "_cc" becomes 1. In the first case, "_cc" is 21:00, one
  // hour before the hour in which both the click and the given time lie.
  const Case cases[] = {
      {"fresh", clickedAt + 60, "pellor://open?utm_source=news",
       {{"_cc", Value(kTenPM - kHour)}}},
      {"expired", clickedAt + 604801, "(not set)",
       {{"_cc", Value(1)}, {"utm_medium", Value("(not set)")}, {"utm_source", Value("(not set)")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is stored together with the clock's time, so the clock stands at the click first
    // and moves on to the time of reporting afterwards.
    clock.setNow(clickedAt);
    storeDeepLinkURL(*sharedPreferences, "pellor://open?utm_source=news", clock);
    clock.setNow(c.now);
    reporters->clear();
    onWorker([&] { controller->reportStoredCampaignEventOnWorkerQueue(kTenPM + 5); });
    ASSERT_EQ(reporters->opened.size(), 1u);
    const auto& opened = reporters->opened[0];
    EXPECT_EQ(opened.url, c.url);
    EXPECT_EQ(opened.clickTimestampMillis, kTenPM + 5);
    EXPECT_DOUBLE_EQ(opened.eventTimestamp, clickedAt);
    EXPECT_EQ(opened.extraParameters, c.extra);
    EXPECT_FALSE(sharedPreferences->objectForKey(kStoredDeepLinkKey));
    EXPECT_FALSE(sharedPreferences->objectForKey(kStoredDeepLinkTimestampKey));

    // The first report removed the link and its time, so a second call finds nothing and the count
    // stays at 1.
    onWorker([&] { controller->reportStoredCampaignEventOnWorkerQueue(std::nullopt); });
    EXPECT_EQ(reporters->opened.size(), 1u);
  }
}

TEST_F(InstallEventsTest, AFirstOpenReportsTheStoredCampaignAsClickedJustBeforeIt) {
  loadAt(static_cast<double>(kTenPM) / 1000);
  clock.setNow(static_cast<double>(kTenPM) / 1000);
  storeDeepLinkURL(*sharedPreferences, "pellor://open?utm_source=news", clock);
  start();
  ASSERT_EQ(reporters->opened.size(), 1u);
  // The first open is at 22:00:00.000, so the click is reported one millisecond earlier and comes
  // before it in time.
  EXPECT_EQ(reporters->opened[0].clickTimestampMillis, kTenPM - 1);
}

}  // namespace
}  // namespace measurement::testing
