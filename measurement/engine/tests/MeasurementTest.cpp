/*
 * Checks the controller's life from creation to the end of the process: who may create it, when
 * collection is on, how a start copes with a locked or unusable database, when data is wiped and
 * which consent source wins. Most tests prepare files, settings or services first, make a
 * controller, let the worker queue settle and then look at printed message codes, persisted
 * settings or the database through a second connection. Retries hang on the test clock, so a test
 * clears the obstacle, advances the clock and settles again. Work on the controller's database is
 * passed through the worker queue with sync.
 */
#include "MeasurementFixture.h"

#include "measurement/engine/CurlNetwork.h"

#include "platform/foundation/UserNotice.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace measurement::testing {
namespace {

using MeasurementTest = MeasurementFixture;

// A call with an empty app ID creates nothing but still uses up the one creation, so the call with
// "app1" is ignored as well. After the reset the first call counts again: "app1" stays and "app2"
// changes nothing.
TEST_F(MeasurementTest, OnlyTheFirstCreationOfTheProcessCounts) {
  APMMeasurement::initializeSharedInstanceWithAppID("", true, false, {}, environment());
  APMMeasurement::initializeSharedInstanceWithAppID("app1", true, false, {}, environment());
  EXPECT_FALSE(APMMeasurement::hasSharedInstance());
  auto codes = printedCodes();
  // Counted over both calls above, so a second message from the ignored one would fail the test.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23170), 1);

  APMMeasurement::resetSharedInstanceForTesting();
  APMMeasurement::initializeSharedInstanceWithAppID("app1", true, false, {}, environment());
  APMMeasurement::initializeSharedInstanceWithAppID("app2", true, false, {}, environment());
  ASSERT_TRUE(APMMeasurement::hasSharedInstance());
  EXPECT_EQ(APMMeasurement::sharedInstance()->appID(), "app1");
  // Lets the start finish its queued work before the fixture is torn down.
  settle(*APMMeasurement::sharedInstance());
}

TEST_F(MeasurementTest, AskingBeforeCreationWarnsOnlyWithThePublicFacade) {
  // No controller exists here, so the warning is looked for on the process's console, not on the
  // fixture's own.
  platform::ConsoleCapture processConsole;
  EXPECT_FALSE(APMMeasurement::sharedInstance());
  EXPECT_FALSE(processConsole.contains("I-MEA023147"));
  platform::ClassRegistry::shared().registerClass(std::string(APMMeasurement::kPublicFacadeClass));
  EXPECT_FALSE(APMMeasurement::sharedInstance());
  // The registry belongs to the whole process; a class left registered would change what later
  // tests see. The check of the captured text can follow, since the capture keeps what was
  // printed.
  platform::ClassRegistry::shared().unregisterClass(APMMeasurement::kPublicFacadeClass);
  EXPECT_TRUE(processConsole.contains("I-MEA023147"));
  EXPECT_TRUE(processConsole.contains("Dudero Analytics for Zavizezi has not been created."));
}

TEST_F(MeasurementTest, CreationBindsTheFoundationToTheController) {
  // The overrides are set before creation but have no effect yet: the global function still
  // answers 100. It answers 30 only once a controller has connected it to its remote
  // configuration.
  configurationServices->defaults.overrides().set("measurement.upload.max_public_event_params",
                                                  "30");
  configurationServices->defaults.overrides().set("measurement.ad_id_cache_time", "5000");
  EXPECT_EQ(maxPublicEventParams(), 100);
  APMMeasurement::initializeSharedInstanceWithAppID("1:123:ios:abc", true, false, {},
                                                    environment());
  auto controller = APMMeasurement::sharedInstance();
  ASSERT_TRUE(controller);
  settle(*controller);
  EXPECT_EQ(maxPublicEventParams(), 30);
  // The override is given as 5000 and read back as 5, a thousandth of it.
  EXPECT_EQ(adIDCacheTime(), 5);
  // The fixture's member was filled by the environment's identity function during the start, so
  // equality shows that the global hook hands out that same object.
  EXPECT_EQ(controllerIdentity(), identity);
  EXPECT_EQ(APMMeasurement::remoteConfig(), controller->remoteConfigInstance());
  APMMeasurement::resetSharedInstanceForTesting();
  EXPECT_EQ(maxPublicEventParams(), 100) << "the hooks in place before come back";
  EXPECT_EQ(controllerIdentity(), nullptr);
}

// Deactivation beats everything: with it, even state 1 and option true give false. Otherwise state
// 1 means on and state 2 means off, whatever the option says, while 0 and 3 leave the decision to
// the option. So {false, 1, false} is enabled and {false, 2, true} is not.
TEST_F(MeasurementTest, CollectionFollowsDeactivationThenThePersistedStateThenTheOption) {
  auto controller = makeController(false);
  const struct {
    bool deactivated;
    std::int64_t persistedState;
    bool option;
    bool enabled;
  } cases[] = {
      {true, 0, true, false},  {true, 1, true, false},   {true, 2, true, false},
      {false, 0, true, true},  {false, 0, false, false}, {false, 1, false, true},
      {false, 2, true, false}, {false, 3, true, true},
  };
  // One controller serves all rows. Each row sets all three inputs before asking, so nothing
  // carries over from the row before.
  for (const auto& c : cases) {
    controller->setIsAnalyticsCollectionDeactivated(c.deactivated);
    controller->setIsAnalyticsCollectionEnabled(c.option);
    persistedConfig->set(settings::measurementEnabledState, c.persistedState);
    EXPECT_EQ(controller->shouldEnableMeasurement(), c.enabled)
        << c.deactivated << " " << c.persistedState << " " << c.option;
  }
}

TEST_F(MeasurementTest, DeactivatedCollectionCannotBeEnabled) {
  auto controller = makeController(true, true);
  EXPECT_FALSE(controller->isEnabled());
  EXPECT_FALSE(analytics->deferredAnalyticsCollection()) << "never written when deactivated";
  // Drops what the start printed, so the codes checked below come from the calls to setEnabled.
  clearPrinted();
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(printed(23206));
  EXPECT_FALSE(controller->isEnabled());
  EXPECT_EQ(configurationServices->made, 0) << "no set-up";
  controller->setEnabled(false);
  settle(*controller);
  EXPECT_TRUE(printed(23013));
}

// A start with collection off stores 1. Enabling runs the set-up, whose first open uses the value
// up and leaves it unset; disabling after that stores 1 again.
TEST_F(MeasurementTest, DeferredCollectionIsWrittenOnlyWhileUnset) {
  auto controller = makeController(false);
  EXPECT_EQ(analytics->deferredAnalyticsCollection(), platform::plist::Value(std::int64_t{1}));
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_FALSE(analytics->deferredAnalyticsCollection()) << "reported by the first open";
  analytics->setDeferredAnalyticsCollection(std::nullopt);
  controller->setEnabled(false);
  settle(*controller);
  EXPECT_EQ(analytics->deferredAnalyticsCollection(), platform::plist::Value(std::int64_t{1}));
}

TEST_F(MeasurementTest, ASetUpThatCannotOpenTheDatabaseWaitsAndIsTriedAgain) {
  // A folder where the database file belongs: the store can neither open
  // nor delete it.
  ASSERT_TRUE(platform::files::createDirectories(databasePath() / "in-the-way"));
  auto controller = makeController(true);
  EXPECT_TRUE(printed(23226));
  EXPECT_THAT(printedText(23226), ::testing::HasSubstr("sqlite code 14")) << "the one line says why";
  EXPECT_FALSE(printed(23011)) << "not given up";
  EXPECT_FALSE(controller->isEnabled());
  EXPECT_FALSE(controller->didInitializeComponents());
  // The counter moves only when a set-up has opened the database, so zero shows that this one
  // stopped earlier.
  EXPECT_EQ(configurationServices->made, 0);

  // The next try, after the back-off, finds the file free.
  fs::remove_all(databasePath());
  // The back-off runs on the test clock, so the retry becomes due here without real waiting. The
  // folder has to be gone first, or the retry would meet the same obstacle.
  clock.advance(1);
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_TRUE(controller->didInitializeComponents());
  EXPECT_EQ(configurationServices->made, 1);
  ASSERT_TRUE(controller->database());
  EXPECT_TRUE(fs::exists(databasePath()));

  // Enabling an already running controller must not repeat the set-up; the count would rise to 2
  // if it did.
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_EQ(configurationServices->made, 1) << "the set-up ran once";
}

// At the end of the process a start still waiting for a database it cannot
// open tries once more, then gives its events up: said once to the user,
// never a run with measurement off that nobody hears of.
TEST_F(MeasurementTest, AStartThatNeverOpensTheDatabaseSaysSoOnceAtTheEnd) {
  // The folder stays in place for the whole test, so the last try at the end fails too.
  ASSERT_TRUE(platform::files::createDirectories(databasePath() / "in-the-way"));
  auto controller = makeController(true);
  for (const char* name : {"one", "two"}) {
    // Logged while the start still waits for its database, so there are events to give up at the
    // end.
    controller->logEventWithOrigin("app", true, name, {}, clock.now(), true, false, false, nullptr, {});
  }
  settle(*controller);
  // Picks the lines meant for the user out of everything captured; userNoticeText gives an empty
  // text for the others, which are skipped.
  auto notices = [&] {
    std::vector<std::string> said;
    for (const auto& line : capture.lines()) {
      if (auto text = platform::userNoticeText(line); !text.empty()) said.emplace_back(text);
    }
    return said;
  };
  EXPECT_TRUE(notices().empty()) << "the start still waits";
  // The call belongs on the worker queue, as its name says, and sync makes the test wait until it
  // has finished before reading the output.
  controller->scheduler().workerQueue().sync([&] { controller->finishWorkOnWorkerQueue(); });
  EXPECT_TRUE(printed(23011));
  const auto said = notices();
  // Two events are given up but one notice is expected, so the message goes with the failed start
  // and not with each event.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("unable to open database file"), std::string::npos) << said[0];
}

TEST_F(MeasurementTest, ASecondProcessHoldingTheWriteLockDelaysButLosesNothing) {
  // The file as an earlier launch left it, then written by another process
  // for a second while this one starts, and again while it logs.
  ASSERT_TRUE(openOrFail());
  RawConnection other(databasePath());
  auto holdForASecond = [&other] {
    // The lock is taken on the calling thread, before the releasing thread starts, so the
    // controller is sure to find it held. The connection then belongs to that thread until it is
    // joined; the test uses it again only after the join.
    other.run("BEGIN EXCLUSIVE");
    return std::thread([&other] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      other.run("COMMIT");
    });
  };
  std::thread release = holdForASecond();
  auto controller = makeController(true);
  release.join();
  ASSERT_TRUE(controller->didInitializeComponents());
  EXPECT_TRUE(controller->isEnabled());

  release = holdForASecond();
  // Logged while the lock is held for the second time. Settling before the join makes the worker
  // meet the lock and wait, instead of starting after it was released.
  for (const char* name : {"one", "two", "three"}) {
    controller->logEvent(APMEvent::initWithOrigin("app", true, name, clock.now(), 0, {}));
  }
  settle(*controller);
  release.join();
  // Ordered by rowid, so this checks the order of storing as well as that nothing was lost.
  EXPECT_EQ(other.dump("SELECT name FROM raw_events WHERE name IN ('one', 'two', 'three') ORDER BY rowid"),
            "name='one'\nname='two'\nname='three'");
  // The delayed start must still record the first open, and not twice.
  EXPECT_EQ(other.dump("SELECT count(*) FROM raw_events WHERE name = '_f'"), "count(*)=1");
  EXPECT_FALSE(printed(23011));
  EXPECT_FALSE(printed(12056));
}

// Another process takes the database as this one comes to decide its first
// open, and holds it past the busy timeout: the start waits for it, as for
// a lock at open, and then makes the first open, once.
TEST_F(MeasurementTest, AFirstOpenThatFindsTheDatabaseLockedWaitsForIt) {
  // Kept short so that the lock outlasts it. The lock is released only by the COMMIT below, not
  // after a set time, so the first try is bound to run into the timeout.
  busyTimeout = std::chrono::milliseconds(100);
  std::optional<RawConnection> other;
  configurationServices->whenMade = [&] {
    // The hook runs again when the set-up is retried. Without this check the second try would lock
    // the database afresh and could not succeed either.
    if (other) return;
    other.emplace(databasePath());
    other->run("BEGIN EXCLUSIVE");
  };
  auto controller = makeController(true);
  ASSERT_TRUE(other);
  EXPECT_TRUE(printed(23086));
  EXPECT_FALSE(printed(23011)) << "not given up";
  EXPECT_FALSE(controller->isEnabled());
  // A start that waits exposes no database, even though this one had been opened before the lock
  // got in the way.
  EXPECT_FALSE(controller->database());
  other->run("COMMIT");

  // The lock is released before the clock moves, so the retry that falls due now finds the
  // database free.
  clock.advance(1);
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_TRUE(controller->didInitializeComponents());
  // The first try must leave no partial first open behind: after the retry there is one event and
  // one of each of the two attributes.
  EXPECT_EQ(other->dump("SELECT count(*) FROM raw_events WHERE name = '_f'"), "count(*)=1");
  EXPECT_EQ(other->dump("SELECT count(*) FROM user_attributes WHERE name IN ('_fi', '_fot')"), "count(*)=2");
}

TEST_F(MeasurementTest, WithoutPersistedSettingsThereIsNoControllerAndNoCrash) {
  // The process's settings cannot be made in a container under a file; made
  // once per process, so shown in a process of its own, which runs the
  // component's queues afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A plain file used as the parent of the container, so no folder can be created below it.
  const fs::path file = directory.path() / "file";
  ASSERT_TRUE(platform::files::writeFileAtomically(file, "not a folder"));
  // The child reports through its exit code: 0 when no controller was returned and the message was
  // printed, 1 otherwise. A crash gives neither a normal exit nor code 0, so it fails the
  // expectation. _exit ends the child without running destructors.
  EXPECT_EXIT(
      {
        platform::Container::setProcessDefault(platform::Container(file / "container"));
        auto settingsLeftOut = environment();
        settingsLeftOut.persistedConfig = nullptr;
        auto controller = APMMeasurement::make("1:123:ios:abc", true, false, {}, settingsLeftOut);
        _exit(!controller && printed(23268) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MeasurementTest, RacingEnablesRunTheSetUpOnce) {
  // Starts disabled so that the set-up is still to be done when the two threads compete for it.
  // Which one gets there first does not matter; the counter has to end at 1 either way.
  auto controller = makeController(false);
  std::thread first([&] { controller->setEnabled(true); });
  std::thread second([&] { controller->setEnabled(true); });
  first.join();
  second.join();
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(configurationServices->made, 1);
}

// The number that opens each row's text is the step that decides it. One to nine retries force a
// wipe; 0 and 10 go on to compare IDs. VUD IDs decide if both are known, otherwise a stored DuZod
// ID is compared, and so on down. An empty string counts as unknown: with "" stored, "b" now and
// DuZod IDs "m" and "n", the VUD IDs are passed over and the changed DuZod ID causes the wipe.
TEST(AppIdentityRule, WipesWhenTheAppIdentityChanged) {
  using std::nullopt;
  const struct {
    std::int64_t retries;
    std::optional<std::string> persistedVUD, vud, persistedDuZod, duZod;
    std::string_view appID;
    bool wipe;
    std::string_view row;
  } cases[] = {
      {1, "a", "a", nullopt, nullopt, "x", true, "1: an earlier wipe failed"},
      {9, "a", "a", nullopt, nullopt, "x", true, "1: ninth retry"},
      {10, "a", "a", nullopt, nullopt, "x", false, "1: no longer forced after 9"},
      {0, "a", "a", nullopt, nullopt, "x", false, "2: same VUD ID"},
      {0, "a", "b", nullopt, nullopt, "x", true, "2: changed VUD ID"},
      {0, nullopt, "b", "m", "m", "x", false, "3: same DuZod ID"},
      {0, "", "b", "m", "n", "x", true, "3: changed DuZod ID"},
      {0, nullopt, "b", "m", nullopt, "x", true, "3: no DuZod ID now"},
      {0, "a", "", nullopt, "m", "x", true, "4: VUD ID gone, DuZod ID new"},
      {0, "a", nullopt, nullopt, "m", "", false, "4: without app ID"},
      {0, nullopt, nullopt, "m", nullopt, "x", true, "5: app ID differs from DuZod ID"},
      {0, nullopt, nullopt, "x", "y", "x", false, "5: app ID is the DuZod ID"},
      {0, nullopt, nullopt, nullopt, nullopt, "x", false, "6: nothing known"},
      {0, nullopt, "b", nullopt, nullopt, "x", false, "6: first VUD ID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(APMMeasurement::shouldWipeDataWithAppID(c.appID, c.vud, c.duZod, c.persistedVUD,
                                                      c.persistedDuZod, c.retries),
              c.wipe)
        << c.row;
  }
}

TEST_F(MeasurementTest, SetUpWipesTheDataOfAnotherAppIdentity) {
  // Differs from the fixture's current ID, 1:123:ios:abc, which is what makes the set-up wipe. The
  // session number is there to show that other settings go too.
  persistedConfig->set(settings::appIDFromVUD, std::string("1:999:ios:old"));
  persistedConfig->set(settings::sessionNumber, std::int64_t{7});
  ASSERT_TRUE(platform::files::createDirectories(databasePath().parent_path()));
  // Not a database at all, so the working database checked below must be a new file.
  ASSERT_TRUE(platform::files::writeFileAtomically(databasePath(), "left by the other app"));

  auto controller = makeController(true);
  EXPECT_TRUE(printed(23171));
  EXPECT_EQ(controller->previousVUDAppID(), "1:999:ios:old");
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 0) << "persisted settings cleared";
  // Written again after the clearing, with the current ID; otherwise the next start would have
  // nothing to compare with.
  EXPECT_EQ(persistedConfig->get(settings::appIDFromVUD), "1:123:ios:abc");
  EXPECT_EQ(analytics->resetRetryCount(), 0);
  ASSERT_TRUE(controller->database());
  // Read through a separate connection, so the count comes from the file itself.
  EXPECT_EQ(RawConnection(databasePath())
                .integers("SELECT count(*) FROM raw_events WHERE name NOT IN ('_f', '_e')"),
            std::vector<std::int64_t>{0})
      << "a fresh file, with the first open of the new app only";
}

// The number in a row's text is the priority step expected to decide. `settings` holds the consent
// that should be applied; nullopt means that only the source is checked. In the first row TCF,
// Info.plist and start settings are all present and TCF wins with source 5; without TCF, the next
// candidate is Info.plist with source 20.
TEST_F(MeasurementTest, ProspectiveConsentFollowsTheSourcePriority) {
  const ConsentSettings tcf{{"ad_storage", "denied"}};
  const ConsentSettings plist{{"analytics_storage", "granted"}};
  const ConsentSettings firstPartyStart{{"ad_user_data", "granted"}};
  const ConsentSettings thirdParty{{"ad_personalization", "denied"}};
  const struct {
    std::string_view row;
    int currentSource;
    bool withTCF, withPlist, withStart, withThirdParty, facade;
    std::optional<ConsentSettings> settings;
    int source;
  } cases[] = {
      {"1: TCF", 100, true, true, true, false, false, tcf, 5},
      {"1: TCF over 3P only from TCF", 5, true, false, false, true, false, tcf, 5},
      {"2: Info.plist", 100, false, true, true, true, false, plist, 20},
      {"2: TCF loses to 3P without TCF source", 10, true, true, false, true, false, std::nullopt,
       10},
      {"3: facade present, 1P source", 30, false, false, true, true, true, std::nullopt, 100},
      {"4: 1P start settings", 100, false, false, true, true, false, firstPartyStart, 40},
      {"5: 3P", 100, false, false, false, true, false, thirdParty, 10},
      {"5: nothing at all", 100, false, false, false, false, false, std::nullopt, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    DefaultConsentState consent(c.withPlist ? std::optional(plist) : std::nullopt);
    consent.setConsentSource(c.currentSource);
    // The name is built from the source, the step digit and the facade flag, which keeps most rows
    // apart. The last two rows both end in "1005" and share a suite, so without clearAllData the
    // final row would find the third-party consent of the one before.
    auto suite =
        openPreferences(std::string(APMAnalytics::kSuiteName) + std::to_string(c.currentSource) +
                        std::string(c.row.substr(0, 1)) + (c.facade ? "f" : ""));
    suite->clearAllData();
    APMAnalytics state({suite, &clock, [&]() -> ConsentState& { return consent; }, &console});
    if (c.withTCF) state.persistConsentSettings(tcf, 5);
    if (c.withThirdParty) state.persistConsentSettings(thirdParty, 10);
    if (c.withStart) state.setConsentSettings1PStart(firstPartyStart);
    // Drops the stored source that the preparation may have left, so that it does not influence
    // the decision. Only the row with source 30 stores one again, on the next line.
    suite->removeObjectForKey("consent_source");
    if (c.currentSource == 30) state.persistConsentSettings({{"ad_storage", "granted"}}, 30);

    APMMeasurement::setProspectiveConsentSettings(consent, state, c.facade);
    if (c.settings) {
      EXPECT_EQ(consent.consentSettings(), c.settings);
      EXPECT_EQ(consent.consentSource(), c.source);
      EXPECT_EQ(state.persistedConsentSource(), c.source);
    } else {
      EXPECT_EQ(consent.consentSource(), c.source);
    }
    // With the facade present, a stored first-party source is not applied but cleared: the source
    // goes from 30 back to 100, and third-party settings are removed with it.
    if (c.facade) {
      EXPECT_FALSE(state.consentSettings3P()) << "the stored consent is cleared";
      EXPECT_FALSE(consent.consentSettings());
    }
  }
}

// Lower numbers stand for stronger sources. Settings are kept per source, so storing 30 leaves
// those from 10 in place, and storing 5 afterwards makes the TCF settings win on the next load.
// 100 is the value when nothing is stored.
TEST_F(MeasurementTest, PersistedConsentComesBackWithItsSource) {
  DefaultConsentState consent;
  APMAnalytics state({openPreferences("consent-suite"), &clock,
                      [&]() -> ConsentState& { return consent; }, &console});
  state.loadPersistedConsentSettings();
  EXPECT_EQ(consent.consentSource(), 100) << "nothing stored";
  state.persistConsentSettings({{"ad_storage", "granted"}}, 10);
  EXPECT_EQ(state.persistedConsentSource(), 10);
  state.loadPersistedConsentSettings();
  EXPECT_EQ(consent.consentSource(), 10) << "min(10, 20)";
  state.persistConsentSettings({{"ad_storage", "denied"}}, 30);
  EXPECT_EQ(state.consentSettings1P(), (ConsentSettings{{"ad_storage", "denied"}}));
  state.persistConsentSettings({{"analytics_storage", "denied"}}, 5);
  state.loadPersistedConsentSettings();
  EXPECT_EQ(consent.consentSettings(), (ConsentSettings{{"analytics_storage", "denied"}}))
      << "TCF wins";
  EXPECT_EQ(consent.consentSource(), 5);
  // Clears the stored settings and also resets the live consent object, whose source is back at
  // 100 without another load.
  state.clearConsent();
  EXPECT_EQ(state.persistedConsentSource(), 100);
  EXPECT_FALSE(state.consentSettingsTCF());
  EXPECT_EQ(consent.consentSource(), 100);
}

TEST_F(MeasurementTest, FirstOpenTimestampFromTheUserProperties) {
  network->setNetworkConnected(false);  // no upload meanwhile
  auto controller = makeController(true);
  ASSERT_TRUE(controller->database());
  (void)takeSampled();  // what the start sampled goes out first
  settle(*controller);
  // The start has already written its own first-open attributes; they are removed so that the
  // steps below begin with an empty table.
  RawConnection(databasePath()).run("DELETE FROM user_attributes");  // the first open's
  auto set = [&](std::string name, double time) {
    // The database is used on the worker queue, so the write is passed there and waited for. A
    // failed ASSERT leaves just the inner lambda; the test itself goes on.
    controller->scheduler().workerQueue().sync([&] {
      ASSERT_TRUE(controller->database()->updateUserAttribute(
          *APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(1), time),
          nullptr));
    });
  };
  auto firstOpen = [&] {
    return controller->scheduler().workerQueue().sync(
        [&] { return controller->firstOpenTimestamp(); });
  };
  // Without attributes the answer is 0, together with a sampled message, which is looked for next.
  EXPECT_EQ(firstOpen(), 0);
  EXPECT_NE(takeSampled().find("Cannot extract first open timestamp. Empty user properties"),
            std::string::npos);
  set("_sid", 500);
  set("score", 300);
  // Without _fot the smallest time is taken: 300 out of 500 and 300. Once _fot exists its own
  // time, 400, is returned although 300 is earlier.
  EXPECT_EQ(firstOpen(), 300) << "the earliest property";
  set("_fot", 400);
  EXPECT_EQ(firstOpen(), 400);
}

TEST_F(MeasurementTest, QueriesAnswerNeutrallyWithoutADatabase) {
  // Collection is off, so no set-up runs and the database stays null while the queries are made.
  auto controller = makeController(false);
  EXPECT_FALSE(controller->database());
  controller->scheduler().workerQueue().sync([&] {
    EXPECT_FALSE(controller->hasDataToUpload());
    EXPECT_FALSE(controller->removeBundlesFromDatabaseWithIDs({1}));
    EXPECT_EQ(controller->firstOpenTimestamp(), 0);
  });
  // An empty path and a missing file both give no attributes; an existing folder shows that the
  // call does answer when there is something to describe.
  EXPECT_FALSE(controller->fileAttributesForPath(""));
  EXPECT_FALSE(controller->fileAttributesForPath(directory.path() / "missing"));
  auto attributes = controller->fileAttributesForPath(directory.path());
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->isDirectory);
}

TEST_F(MeasurementTest, WithoutANetworkTheControllerStillStarts) {
  // Has to come before makeController, because the factory in the services reads this member when
  // the controller asks for its network.
  network = nullptr;
  auto controller = makeController(true);
  EXPECT_TRUE(printed(23010));
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(controller->network(), nullptr);
}

TEST_F(MeasurementTest, TheDefaultNetworkIsCurlWithTheControllersDiagnostics) {
  // Replaces the factory that returns the fake. environment() copies the services, so this has to
  // happen before the controller is made.
  services.makeNetwork = MeasurementServices::defaults().makeNetwork;
  auto controller = makeController(true);
  auto* curl = dynamic_cast<CurlNetwork*>(controller->network().get());
  ASSERT_TRUE(curl);
  EXPECT_FALSE(printed(23010));
  // Its own messages reach the monitor at the mapped level (3 → 1).
  EXPECT_EQ(curl->getURL("not a url", {}, controller->scheduler().workerQueue(), false, {}), "");
  EXPECT_TRUE(printed(CurlNetwork::kLogRequestNotStarted));
}

TEST_F(MeasurementTest, DebugLaunchArgumentShowsTheStartOnTheConsole) {
  console.setLevel(platform::LogLevel::Notice);
  // The monitor has to know the launch argument before the controller starts, or the messages of
  // the start would be judged without it.
  installMonitor({"-APMAnalyticsDebugEnabled"});
  auto controller = makeController(true);
  EXPECT_EQ(controller->network(), network);
  EXPECT_TRUE(network->isDebugModeEnabled());
  // Sent through the fake to show that the controller connected the network's log output to the
  // monitor, and that the text arrives unchanged.
  network->emitLog(3, 909, "from the network");
  EXPECT_EQ(printedText(909), "from the network");
  EXPECT_TRUE(printed(23016));
  EXPECT_TRUE(printed(23007));
  EXPECT_TRUE(printed(23012));
}

}  // namespace
}  // namespace measurement::testing
