/*
 * Tests the state the front controller keeps itself: consent, the analytics reset, user data, user
 * properties and the session ID answer. Most tests call the front controller, wait with
 * settleRoad() until the work has passed its queue, the controller and the listeners, and then
 * compare stored attributes, persisted settings, heard events and printed codes. Calls made before
 * startFront() show what is kept while there is no controller. Absence is checked only after such
 * a wait, since an earlier look could pass merely because the work had not run yet.
 */
#include "FrontControllerFixture.h"

#include "measurement/foundation/APMIdentity.h"

#include "platform/foundation/Files.h"

#include <stdexcept>
#include <tuple>

namespace measurement::testing {
namespace {

using platform::plist::Value;

// Adds views of what is persisted, apart from the live consent state the fixture shares with the
// controller.
class FrontControllerStateTest : public FrontControllerTest {
 protected:
  // A front controller made afresh on the same suite, as after a restart,
  // with a consent state of its own.
  int reloadedConsentSource() {
    // Declared before the front controller that refers to it, so it outlives it. Being fresh, it
    // can get its source only from the persisted settings.
    DefaultConsentState fresh;
    APMAnalytics restarted({openPreferences(APMAnalytics::kSuiteName), &clock,
                            [&]() -> ConsentState& { return fresh; }, &console});
    restarted.loadPersistedConsentSettings();
    return fresh.consentSource();
  }

  std::string expectedResetID() {
    // The seed must match the fixture's frontRandom. The result equals only the first ID drawn
    // there; a second reset in the same test would give another.
    platform::SeededRandom same{11};
    return APMIdentity::randomAppInstanceID(same);
  }

  bool storedUnder(std::string_view key) {
    if (key == APMAnalytics::kConsentSettingsTCFKey) return front->consentSettingsTCF().has_value();
    if (key == APMAnalytics::kConsentSettings3PKey) return front->consentSettings3P().has_value();
    // Any key other than the two above is taken as the first-party one.
    return front->consentSettings1P().has_value();
  }
};

TEST_F(FrontControllerStateTest, ConsentKeepsValidValuesByPriorityAndReloadsByStoredSource) {
  clearPrinted();
  // "yes" is not a valid value: it is reported and dropped, while the valid entry of the same call
  // is kept.
  front->setConsent({{"ad_storage", Value("yes")}, {"analytics_storage", Value("granted")}});
  EXPECT_TRUE(printed(25042));
  EXPECT_EQ(front->consentSettings1P(), (ConsentSettings{{"analytics_storage", "granted"}}));
  EXPECT_EQ(front->persistedConsentSource(), consent_source::kFrontController1P);

  // Here no valid entry remains, which has a code of its own.
  front->setConsent({{"ad_storage", Value("maybe")}});
  EXPECT_TRUE(printed(25041));

  front->setConsent({{"ad_storage", Value("denied")}}, APMAnalytics::kConsentSettings3PKey);
  EXPECT_EQ(front->persistedConsentSource(), consent_source::kPublic3P);
  // The third-party settings also carry analytics_storage, which only the earlier first-party call
  // gave: the new values are merged into the consent in force.
  EXPECT_EQ(front->consentSettings3P(),
            (ConsentSettings{{"ad_storage", "denied"}, {"analytics_storage", "granted"}}));
  clearPrinted();
  front->setConsent({{"ad_storage", Value("granted")}});
  EXPECT_TRUE(printed(25043)) << "first-party settings rank below third-party ones";
  // The refused call leaves the state as it was, so "denied" still stands.
  EXPECT_EQ(consentState.consentSettings()->at("ad_storage"), "denied");

  struct Case {
    std::string_view key;
    int reloaded;
  };
  for (const Case& c :
       {Case{APMAnalytics::kConsentSettingsTCFKey, consent_source::kTCF},
        Case{APMAnalytics::kConsentSettings3PKey, consent_source::kPublic3P},
        Case{APMAnalytics::kConsentSettingsKey, consent_source::kFrontController1P}}) {
    SCOPED_TRACE(c.key);
    // Without this the source left by the case before would outrank the weaker one that follows,
    // and its settings would be refused as above.
    front->clearConsent();
    front->setConsent({{"ad_user_data", Value("granted")}}, c.key);
    EXPECT_TRUE(storedUnder(c.key));
    EXPECT_EQ(reloadedConsentSource(), c.reloaded);
  }
  // Stored 1P settings under a stronger stored source reload at that source;
  // TCF settings win over the others when present.
  front->persistConsentSettings({{"ad_storage", "granted"}}, consent_source::kStartOrReloaded1P);
  EXPECT_EQ(reloadedConsentSource(), consent_source::kStartOrReloaded1P);
  front->persistConsentSettings({{"ad_storage", "granted"}}, consent_source::kTCF);
  EXPECT_EQ(reloadedConsentSource(), consent_source::kTCF);
}

TEST_F(FrontControllerStateTest, ConsentChangesTellTheirEvents) {
  // The switch and the consent defaults are both needed for the event, as the end of this test
  // shows.
  configuration->overrides->set("measurement.dma.dcu_event_enabled", "1");
  *configuration->consentDefaults = {{"ad_user_data", "granted"}};
  startFront();
  listen();
  // The default is "granted", so this is a change and gives one event.
  front->setConsent({{"ad_user_data", Value("denied")}});
  settleRoad();
  auto events = heardEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "_dcu");
  EXPECT_EQ(parameterOf(events[0], "_r"), APMValue::initWithInt64(1));

  front->setConsent({{"ad_user_data", Value("denied")}});  // no change
  settleRoad();
  EXPECT_EQ(heardEvents().size(), 1u);

  // A change tells nothing with the event switched off, nor without
  // consent defaults.
  configuration->overrides->set("measurement.dma.dcu_event_enabled", "0");
  // Both calls below do change the value, from denied to granted and back. That the count stays at
  // 1 is therefore due to the switch and then to the empty defaults, not to a lack of change.
  front->setConsent({{"ad_user_data", Value("granted")}});
  configuration->overrides->set("measurement.dma.dcu_event_enabled", "1");
  *configuration->consentDefaults = {};
  front->setConsent({{"ad_user_data", Value("denied")}});
  settleRoad();
  EXPECT_EQ(heardEvents().size(), 1u);
}

// Under DMA consent, consent that names ad personalization sets the
// personalized-ads property from the resulting state.
TEST_F(FrontControllerStateTest, AdPersonalizationConsentSetsPersonalizedAds) {
  startFront();
  // The last two fields are opposites: ads allowed as 0 goes with "_npa" 1, and 1 with 0. Empty
  // means nothing may be stored.
  struct Case {
    const char* name;
    const char* dmaSwitch;
    platform::plist::Dictionary given;
    std::optional<bool> personalization;  // the consent state's answer afterwards
    std::optional<NumberValue> allowed;
    std::optional<std::int64_t> npa;
  };
  // The consent state's answer is set by the test and not worked out from the given consent. So
  // "no value in the state" stores nothing although "denied" was given, and "other types only"
  // stores nothing although the state answers false.
  const Case kCases[] = {
      {"denied", "1", {{"ad_personalization", Value("denied")}}, false, NumberValue(std::int64_t{0}), 1},
      {"granted", "1", {{"ad_personalization", Value("granted")}}, true, NumberValue(std::int64_t{1}), 0},
      {"other types only", "1", {{"ad_storage", Value("denied")}}, false, std::nullopt, std::nullopt},
      {"no value in the state", "1", {{"ad_personalization", Value("denied")}}, std::nullopt, std::nullopt, std::nullopt},
      {"switched off", "0", {{"ad_personalization", Value("denied")}}, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both stored values are removed before each case; otherwise the cases that expect nothing
    // would find what an earlier one wrote.
    persistedConfig->set(settings::allowPersonalizedAds, std::nullopt);
    onWorker([&] { return database->deleteUserAttributeWithName("_npa", nullptr); });
    configuration->overrides->set("measurement.upload.dma_consent_enabled", c.dmaSwitch);
    // Set before the consent call, which reads it to choose the values to store.
    consentState.personalization = c.personalization;
    front->setConsent(c.given);
    settleRoad();
    EXPECT_EQ(persistedConfig->get(settings::allowPersonalizedAds), c.allowed);
    auto npa = onWorker([&] { return database->userAttributeWithName("_npa", nullptr); });
    EXPECT_EQ(npa ? std::optional(npa->value().int64Value()) : std::nullopt, c.npa);
  }
}

TEST_F(FrontControllerStateTest, ResetStoresItsIDUntilTheWipeSucceeds) {
  // There is no controller to wipe yet, so the reset is only recorded: one attempt counted, a
  // first open asked for and the new ID kept.
  front->resetAnalyticsData();
  EXPECT_EQ(front->resetRetryCount(), 1);
  EXPECT_TRUE(front->needFirstOpenAfterReset());
  EXPECT_EQ(front->appInstanceIDAfterReset(), expectedResetID());
  EXPECT_EQ(front->appInstanceID(), expectedResetID()) << "the new ID answers at once";

  // Starting carries out the recorded reset. Its success clears the count and the kept ID, yet the
  // app instance ID stays the same one.
  startFront();
  settleRoad();
  EXPECT_EQ(front->resetRetryCount(), 0);
  EXPECT_FALSE(front->appInstanceIDAfterReset());
  EXPECT_EQ(front->appInstanceID(), expectedResetID());

  // Denied analytics storage hides the ID.
  consentState.analyticsDenied = true;
  EXPECT_FALSE(front->appInstanceID());
}

TEST_F(FrontControllerStateTest, AFailedWipeKeepsTheKeysForTheNextStart) {
  const fs::path folder = databasePath().parent_path();
  const fs::path target = directory.path() / "measurement-files";
  // The folder may not exist before the first open, and the rename needs it.
  ASSERT_TRUE(platform::files::createDirectories(folder));
  fs::rename(folder, target);
  // The database path now runs through a link, so the controller starts normally while the target
  // is in place. Moving the target away later leaves a dangling link, which still occupies the
  // folder's name and keeps the folder from being created again.
  fs::create_directory_symlink(target, folder);
  startFront();
  fs::rename(target, directory.path() / "moved-away");  // the database cannot be made again
  clearPrinted();
  front->resetAnalyticsData();
  settleRoad();
  EXPECT_TRUE(printed(25037));
  // The attempt stays counted and the ID stays kept, which is what a later start needs to try
  // again.
  EXPECT_EQ(front->resetRetryCount(), 1);
  EXPECT_EQ(front->appInstanceIDAfterReset(), expectedResetID());
}

TEST_F(FrontControllerStateTest, ResetWithStorageDeniedRunsWithoutAnID) {
  // Denied before the reset, so no ID is drawn or kept for it.
  consentState.analyticsDenied = true;
  startFront();
  clearPrinted();
  front->resetAnalyticsData();
  EXPECT_FALSE(front->appInstanceIDAfterReset());
  settleRoad();
  EXPECT_FALSE(printed(25037));
  // The wipe itself still succeeds, hence the count back at zero.
  EXPECT_EQ(front->resetRetryCount(), 0);
}

TEST_F(FrontControllerStateTest, ResetWithoutARandomIDStopsEarly) {
  // Throws on every draw, and is declared before the front controller that points to it, so it
  // outlives it.
  class Broken final : public platform::Random {
   public:
    std::uint64_t next() override { throw std::runtime_error("no entropy"); }
    void fill(std::span<std::uint8_t>) override { throw std::runtime_error("no entropy"); }
  } broken;
  APMAnalytics::Environment environment{openPreferences(APMAnalytics::kSuiteName), &clock,
                                        [this]() -> ConsentState& { return consentState; },
                                        &console};
  environment.random = &broken;
  APMAnalytics analytics(std::move(environment));
  clearPrinted();
  // The exception must not escape this call; it ends in a printed code.
  analytics.resetAnalyticsData();
  EXPECT_TRUE(printed(25039));
  EXPECT_EQ(analytics.resetRetryCount(), 1) << "counted before the ID is drawn";
  EXPECT_FALSE(analytics.appInstanceIDAfterReset());
}

TEST_F(FrontControllerStateTest, UserDataHoldsLaterOperationsForHalfASecond) {
  // Nothing is started yet, but the data is not lost: it is the first of the two entries counted
  // further down.
  front->setUserData({{"email_address", Value("before@start")}});  // returns at once
  startFront();
  intercept();
  passFront();
  front->setUserData({{"email_address", Value("a@b.c")}});
  front->logEventWithName("after", {});
  // Not passFront(): its block would itself be held behind the user data, and the test would wait
  // for good, since the clock moves only when told to. This only lets the queue's present work
  // run.
  front->queue().sync([] {});
  settle(*controller);
  EXPECT_TRUE(interceptedEvents().empty()) << "held behind the user data";

  // Ends the half second, and the held event goes through.
  clock.advance(0.5);
  settleRoad();
  ASSERT_EQ(interceptedEvents().size(), 1u);
  // One entry from before the start and one from after it.
  EXPECT_EQ(reporters->userData.size(), 2u);

  front->setAnalyticsEnabled(false);
  clearPrinted();
  front->setUserData({{"phone_number", Value("1")}});
  // The clock is moved here as well, so that no hold can keep settleRoad() waiting.
  clock.advance(0.5);
  settleRoad();
  // With analytics disabled the call is reported, and the reporter's count stays at 2.
  EXPECT_TRUE(printed(25044));
  EXPECT_EQ(reporters->userData.size(), 2u);
}

TEST_F(FrontControllerStateTest, PublicUserProperties) {
  startFront();
  listen();
  auto stored = [&](const std::string& name) {
    return onWorker([&] { return database->userAttributeWithName(name, nullptr); });
  };
  // An empty error means no event is expected; the last two fields are compared with the event's
  // "_ev" and "_el" parameters.
  struct Case {
    RawValue value;
    std::string name;
    std::optional<std::int64_t> error;
    std::string logged;
    std::optional<std::int64_t> length;
  };
  // The first value is one character over the limit, as 36 is accepted below, and is the only case
  // that reports a length. The 25-character name is logged as its first 24 characters and "...".
  // The empty string and the number are not stored either, but send no event.
  const Case cases[] = {
      {Value(std::string(37, 'v')), "level", 7, "level", 37},
      {Value(""), "empty", std::nullopt, "", std::nullopt},
      {Value("x"), "1abc", 6, "1abc", std::nullopt},
      {Value("x"), std::string(25, 'n'), 6, std::string(24, 'n') + "...", std::nullopt},
      {Value("x"), "first_open_time", 15, "first_open_time", std::nullopt},
      {Value("x"), "dudero_x", 15, "dudero_x", std::nullopt},
      {Value(std::int64_t{5}), "number", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves only this case's report in the list.
    heard.clear();
    front->setUserPropertyString(c.value, c.name);
    settleRoad();
    EXPECT_FALSE(stored(c.name));
    auto events = heardEvents();
    if (!c.error) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(parameterOf(events[0], "_err"), APMValue::initWithInt64(*c.error));
    EXPECT_EQ(*parameterOf(events[0], "_ev")->stringValue(), c.logged);
    auto length = parameterOf(events[0], "_el");
    EXPECT_EQ(length ? std::optional(length->int64Value()) : std::nullopt, c.length);
  }
  EXPECT_TRUE(printed(25003));

  // The longest accepted value, stored under the name that was refused with 37 characters.
  front->setUserPropertyString(Value(std::string(36, 'v')), "level");
  settleRoad();
  ASSERT_TRUE(stored("level"));
  EXPECT_EQ(stored("level")->origin(), "app");
  front->setUserPropertyString(RawValue(), "level");
  settleRoad();
  EXPECT_FALSE(stored("level")) << "no value removes it";
}

TEST_F(FrontControllerStateTest, UserIDAndPersonalizedAds) {
  startFront();
  auto stored = [&](const std::string& name) {
    return onWorker([&] { return database->userAttributeWithName(name, nullptr); });
  };
  // Stored as the attribute "_id".
  front->setUserID(Value("user-1"));
  front->setInternalUserProperty(Value(std::int64_t{1}), "_lair", "auto");
  settleRoad();
  ASSERT_TRUE(stored("_id"));
  EXPECT_EQ(*stored("_id")->value().stringValue(), "user-1");
  ASSERT_TRUE(stored("_lair"));
  // Removing the user ID takes "_lair" with it, though that was set by a separate call.
  front->setUserID(RawValue());
  settleRoad();
  EXPECT_FALSE(stored("_id"));
  EXPECT_FALSE(stored("_lair"));
  clearPrinted();
  // Only a string or no value is taken as a user ID; a number is reported before the call returns.
  front->setUserID(Value(std::int64_t{7}));
  EXPECT_TRUE(printed(25004));

  front->setUserPropertyString(Value("NO"), APMAnalytics::kAllowPersonalizedAdsProperty);
  settleRoad();
  // "NO" is stored as 0 in the persisted settings and as its opposite, 1, in "_npa".
  EXPECT_EQ(persistedConfig->get(settings::allowPersonalizedAds), NumberValue(std::int64_t{0}));
  ASSERT_TRUE(stored("_npa"));
  EXPECT_EQ(stored("_npa")->value(), APMValue::initWithInt64(1));
  front->setUserPropertyString(Value("YES"), APMAnalytics::kAllowPersonalizedAdsProperty);
  settleRoad();
  EXPECT_EQ(stored("_npa")->value(), APMValue::initWithInt64(0));
}

TEST_F(FrontControllerStateTest, SessionIDAnswersOffTheCallingThread) {
  // Turns the callback into a plain result by waiting for it. The third element tells whether the
  // completion ran on a thread other than the caller's.
  auto ask = [&] {
    std::promise<std::tuple<std::int64_t, std::optional<Error>, bool>> answered;
    const auto caller = std::this_thread::get_id();
    front->sessionIDWithCompletion([&, caller](std::int64_t id, std::optional<Error> error) {
      answered.set_value({id, std::move(error), std::this_thread::get_id() != caller});
    });
    return answered.get_future().get();
  };
  // Before the start an answer still comes: ID 0 together with an error.
  auto [id, error, elsewhere] = ask();
  EXPECT_EQ(id, 0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 13);
  EXPECT_EQ(error->description, "Analytics uninitialized");
  EXPECT_TRUE(elsewhere);

  // Set before the start, so the second error comes from the switch and not from a missing
  // controller.
  configuration->overrides->set("measurement.api.session_id", "0");
  startFront();
  std::tie(id, error, elsewhere) = ask();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "Session ID API disabled");

  clearPrinted();
  // An empty completion cannot be answered, so the call only prints a code.
  front->sessionIDWithCompletion({});
  EXPECT_TRUE(printed(25050));
}

}  // namespace
}  // namespace measurement::testing
