#include "DatabaseFixture.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMIdentity.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace measurement::testing {
namespace {

namespace fs = std::filesystem;

// The default configuration layer, counting the configurations it makes:
// one per successful opening of the database in a set-up.
class CountingConfiguration final : public ConfigurationServices {
 public:
  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override {
    return defaults.defaultRemoteConfig();
  }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    ++made;
    return defaults.makeRemoteConfig(appID, std::move(database));
  }
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override {
    return defaults.makeAudience(std::move(database));
  }
  std::shared_ptr<TCFClient> makeTCFClient() override { return defaults.makeTCFClient(); }
  ConsentState& consent() override { return defaults.consent(); }
  ConditionalUserProperties& conditionalUserProperties() override {
    return defaults.conditionalUserProperties();
  }

  DefaultConfigurationServices defaults;
  std::atomic<int> made = 0;
};

class MeasurementTest : public DatabaseFixture {
 protected:
  MeasurementTest() {
    services = MeasurementServices::defaults();
    services.configuration = configurationServices;
    services.makeNetwork = [this](std::string_view) { return network; };
    analytics = std::make_unique<APMAnalytics>(APMAnalytics::Environment{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return configurationServices->consent(); }});
    const fs::path package = directory.path() / "package";
    EXPECT_TRUE(platform::files::createDirectories(package));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        package / "Info.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>CFBundleIdentifier</key><string>org.pellor.tests</string></dict></plist>)"));
    bundle = std::make_shared<platform::Bundle>(package, std::vector<std::string>{"en"},
                                                [](std::string_view) {});
  }

  ~MeasurementTest() override { APMMeasurement::resetSharedInstanceForTesting(); }

  std::shared_ptr<APMIdentity> makeIdentity() {
    APMIdentity::Environment environment;
    environment.clock = &clock;
    environment.random = &random;
    environment.classes = &classes;
    environment.identitySupport = std::make_shared<APMDefaultIdentitySupport>(&classes);
    if (!vudAppID.empty()) {
      environment.serviceInfo =
          platform::plist::Dictionary{{"DUDERO_APP_ID", platform::plist::Value(vudAppID)}};
    }
    environment.bundleIdentifier = "org.pellor.tests";
    environment.shortVersion = "1.0";
    environment.bundleVersion = "1.0.1";
    return APMIdentity::make(persistedConfig.get(), std::move(environment));
  }

  APMMeasurement::Environment environment() {
    APMMeasurement::Environment environment;
    environment.services = std::make_shared<const MeasurementServices>(services);
    environment.persistedConfig = persistedConfig.get();
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) identity = makeIdentity();
      return identity;
    };
    environment.analytics = analytics.get();
    environment.sharedPreferences = sharedPreferences;
    environment.bundle = bundle;
    environment.container = &container;
    environment.clock = &clock;
    environment.classes = &classes;
    environment.console = &console;
    return environment;
  }

  std::shared_ptr<APMMeasurement> makeController(bool enabled = true, bool deactivated = false) {
    auto controller =
        APMMeasurement::make("1:123:ios:abc", enabled, deactivated, {}, environment());
    EXPECT_TRUE(controller);
    settle(*controller);
    return controller;
  }

  // Waits for the worker queue, and for what its blocks queued in turn.
  static void settle(APMMeasurement& controller) {
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  std::shared_ptr<CountingConfiguration> configurationServices =
      std::make_shared<CountingConfiguration>();
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  MeasurementServices services;
  std::unique_ptr<APMAnalytics> analytics;
  std::shared_ptr<const platform::Bundle> bundle;
  std::string vudAppID = "1:123:ios:abc";
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
};

TEST_F(MeasurementTest, OnlyTheFirstCreationOfTheProcessCounts) {
  APMMeasurement::initializeSharedInstanceWithAppID("", true, false, {}, environment());
  APMMeasurement::initializeSharedInstanceWithAppID("app1", true, false, {}, environment());
  EXPECT_FALSE(APMMeasurement::hasSharedInstance());
  auto codes = printedCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23170), 1);

  APMMeasurement::resetSharedInstanceForTesting();
  APMMeasurement::initializeSharedInstanceWithAppID("app1", true, false, {}, environment());
  APMMeasurement::initializeSharedInstanceWithAppID("app2", true, false, {}, environment());
  ASSERT_TRUE(APMMeasurement::hasSharedInstance());
  EXPECT_EQ(APMMeasurement::sharedInstance()->appID(), "app1");
  settle(*APMMeasurement::sharedInstance());
}

TEST_F(MeasurementTest, AskingBeforeCreationWarnsOnlyWithThePublicFacade) {
  platform::ConsoleCapture processConsole;
  EXPECT_FALSE(APMMeasurement::sharedInstance());
  EXPECT_FALSE(processConsole.contains("I-MEA023147"));
  platform::ClassRegistry::shared().registerClass(std::string(APMMeasurement::kPublicFacadeClass));
  EXPECT_FALSE(APMMeasurement::sharedInstance());
  platform::ClassRegistry::shared().unregisterClass(APMMeasurement::kPublicFacadeClass);
  EXPECT_TRUE(processConsole.contains("I-MEA023147"));
  EXPECT_TRUE(processConsole.contains("Dudero Analytics for Zavizezi has not been created."));
}

TEST_F(MeasurementTest, CreationBindsTheFoundationToTheController) {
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
  EXPECT_EQ(adIDCacheTime(), 5);
  EXPECT_EQ(controllerIdentity(), identity);
  EXPECT_EQ(APMMeasurement::remoteConfig(), controller->remoteConfigInstance());
  APMMeasurement::resetSharedInstanceForTesting();
  EXPECT_EQ(maxPublicEventParams(), 100) << "the hooks in place before come back";
  EXPECT_EQ(controllerIdentity(), nullptr);
}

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

TEST_F(MeasurementTest, DeferredCollectionIsWrittenOnlyWhileUnset) {
  auto controller = makeController(false);
  EXPECT_EQ(analytics->deferredAnalyticsCollection(), platform::plist::Value(std::int64_t{1}));
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(analytics->deferredAnalyticsCollection(), platform::plist::Value(std::int64_t{1}))
      << "kept";
  analytics->setDeferredAnalyticsCollection(std::nullopt);
  controller->setEnabled(false);
  settle(*controller);
  EXPECT_EQ(analytics->deferredAnalyticsCollection(), platform::plist::Value(std::int64_t{1}));
}

TEST_F(MeasurementTest, FailedSetUpSwitchesCollectionOffAndTheNextEnableRetriesOnce) {
  // A folder where the database file belongs: the store can neither open
  // nor delete it.
  ASSERT_TRUE(platform::files::createDirectories(databasePath() / "in-the-way"));
  auto controller = makeController(true);
  EXPECT_TRUE(printed(23011));
  EXPECT_TRUE(printed(23013)) << "switched off again";
  EXPECT_FALSE(controller->isEnabled());
  EXPECT_FALSE(controller->didInitializeComponents());
  EXPECT_EQ(configurationServices->made, 0);

  fs::remove_all(databasePath());
  controller->setEnabled(true);
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_TRUE(controller->didInitializeComponents());
  EXPECT_EQ(configurationServices->made, 1);
  ASSERT_TRUE(controller->database());
  EXPECT_TRUE(fs::exists(databasePath()));

  controller->setEnabled(true);
  settle(*controller);
  EXPECT_EQ(configurationServices->made, 1) << "the set-up ran once";
}

TEST_F(MeasurementTest, RacingEnablesRunTheSetUpOnce) {
  auto controller = makeController(false);
  std::thread first([&] { controller->setEnabled(true); });
  std::thread second([&] { controller->setEnabled(true); });
  first.join();
  second.join();
  settle(*controller);
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(configurationServices->made, 1);
}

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
  persistedConfig->set(settings::appIDFromVUD, std::string("1:999:ios:old"));
  persistedConfig->set(settings::sessionNumber, std::int64_t{7});
  ASSERT_TRUE(platform::files::createDirectories(databasePath().parent_path()));
  ASSERT_TRUE(platform::files::writeFileAtomically(databasePath(), "left by the other app"));

  auto controller = makeController(true);
  EXPECT_TRUE(printed(23171));
  EXPECT_EQ(controller->previousVUDAppID(), "1:999:ios:old");
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 0) << "persisted settings cleared";
  EXPECT_EQ(persistedConfig->get(settings::appIDFromVUD), "1:123:ios:abc");
  EXPECT_EQ(analytics->resetRetryCount(), 0);
  ASSERT_TRUE(controller->database());
  EXPECT_EQ(controller->database()->isRawEventsTableEmpty(nullptr), true) << "a fresh file";
}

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
    auto suite =
        openPreferences(std::string(APMAnalytics::kSuiteName) + std::to_string(c.currentSource) +
                        std::string(c.row.substr(0, 1)) + (c.facade ? "f" : ""));
    suite->clearAllData();
    APMAnalytics state({suite, &clock, [&]() -> ConsentState& { return consent; }});
    if (c.withTCF) state.persistConsentSettings(tcf, 5);
    if (c.withThirdParty) state.persistConsentSettings(thirdParty, 10);
    if (c.withStart) state.setConsentSettings1PStart(firstPartyStart);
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
    if (c.facade) {
      EXPECT_FALSE(state.consentSettings3P()) << "the stored consent is cleared";
      EXPECT_FALSE(consent.consentSettings());
    }
  }
}

TEST_F(MeasurementTest, PersistedConsentComesBackWithItsSource) {
  DefaultConsentState consent;
  APMAnalytics state(
      {openPreferences("consent-suite"), &clock, [&]() -> ConsentState& { return consent; }});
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
  state.clearConsent();
  EXPECT_EQ(state.persistedConsentSource(), 100);
  EXPECT_FALSE(state.consentSettingsTCF());
  EXPECT_EQ(consent.consentSource(), 100);
}

TEST_F(MeasurementTest, FirstOpenTimestampFromTheUserProperties) {
  auto controller = makeController(true);
  ASSERT_TRUE(controller->database());
  auto set = [&](std::string name, double time) {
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
  EXPECT_EQ(firstOpen(), 0);
  EXPECT_NE(sampledHealth().find("Cannot extract first open timestamp. Empty user properties"),
            std::string::npos);
  set("_sid", 500);
  set("score", 300);
  EXPECT_EQ(firstOpen(), 300) << "the earliest property";
  set("_fot", 400);
  EXPECT_EQ(firstOpen(), 400);
}

TEST_F(MeasurementTest, QueriesAnswerNeutrallyWithoutADatabase) {
  auto controller = makeController(false);
  EXPECT_FALSE(controller->database());
  controller->scheduler().workerQueue().sync([&] {
    EXPECT_FALSE(controller->hasDataToUpload());
    EXPECT_FALSE(controller->removeBundlesFromDatabaseWithIDs({1}));
    EXPECT_EQ(controller->firstOpenTimestamp(), 0);
  });
  EXPECT_FALSE(controller->fileAttributesForPath(""));
  EXPECT_FALSE(controller->fileAttributesForPath(directory.path() / "missing"));
  auto attributes = controller->fileAttributesForPath(directory.path());
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->isDirectory);
}

TEST_F(MeasurementTest, WithoutANetworkTheControllerStillStarts) {
  network = nullptr;
  auto controller = makeController(true);
  EXPECT_TRUE(printed(23010));
  EXPECT_TRUE(controller->isEnabled());
  EXPECT_EQ(controller->network(), nullptr);
}

TEST_F(MeasurementTest, DebugLaunchArgumentShowsTheStartOnTheConsole) {
  console.setLevel(platform::LogLevel::Notice);
  installMonitor({"-APMAnalyticsDebugEnabled"});
  auto controller = makeController(true);
  EXPECT_EQ(controller->network(), network);
  EXPECT_TRUE(network->isDebugModeEnabled());
  network->emitLog(3, 909, "from the network");
  EXPECT_EQ(printedText(909), "from the network");
  EXPECT_TRUE(printed(23016));
  EXPECT_TRUE(printed(23007));
  EXPECT_TRUE(printed(23012));
}

}  // namespace
}  // namespace measurement::testing
