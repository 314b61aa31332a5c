/*
 * Exercises a remote configuration controller from creation through storing, reloading, expiry and
 * refusal of updates, then its dealings with an experiment service and an event-editing host. A
 * test typically builds a message, passes it to update(), and compares the controller's getters
 * and the logged codes or text with what it expects. Taking the log also empties it, so a take
 * whose result is dropped marks the point from which the next one counts. The fakes keep what the
 * controller hands them, which lets a test call back into it as the service or the host would.
 */
#include "ConfigFixture.h"

#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMIdentity.h"

#include "platform/foundation/Bundle.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using ::testing::HasSubstr;

class RemoteConfigStoreTest : public StoreFixture {};

TEST_F(RemoteConfigStoreTest, CreationRefusesAnEmptyAppIDOrNoDatabase) {
  EXPECT_FALSE(APMRemoteConfig::make("", database, nullptr));
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{29000}));
  // The take above emptied the log, so 29001 has to be the one code that this second refusal adds.
  EXPECT_FALSE(APMRemoteConfig::make(kAppID, nullptr, nullptr));
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{29001}));
}

TEST_F(RemoteConfigStoreTest, StoresTheConfigurationAndLoadsItAtCreation) {
  auto config = make();
  EXPECT_EQ(takeCodes(), (std::vector<std::int64_t>{29017}));  // nothing stored yet
  // Before any update the version reads -1 and the timestamp 0, and such a configuration counts as
  // expired.
  EXPECT_EQ(config->version(), -1);
  EXPECT_EQ(onWorker([&] { return config->lastRemoteConfigUpdateTimestamp(); }), 0);
  EXPECT_TRUE(onWorker([&] { return config->isExpired(); }));

  const APMPBMeasurementConfig message =
      ConfigBuilder().version(5).setting("measurement.upload.max_events_per_bundle", "2").dataControl("d");
  EXPECT_TRUE(update(*config, &message));
  EXPECT_EQ(config->version(), 5);
  EXPECT_EQ(config->uploadMaxEventsPerBundle(), 2);
  // The clock stands still between the update and this check, so the stored time can be compared
  // exactly.
  EXPECT_EQ(onWorker([&] { return config->lastRemoteConfigUpdateTimestamp(); }), clock.now());
  EXPECT_FALSE(onWorker([&] { return config->isExpired(); }));

  // A controller started later reads it back.
  auto later = make();
  EXPECT_EQ(later->version(), 5);
  EXPECT_EQ(later->uploadMaxEventsPerBundle(), 2);
  EXPECT_EQ(later->dataControls(), (std::vector<std::string>{"d"}));
  // Nothing was taken since the first make(), so these codes cover the update as well as the
  // second load, and the absence of 30001 is checked for both.
  const auto codes = takeCodes();
  EXPECT_THAT(codes, ::testing::Contains(29014));
  EXPECT_THAT(codes, ::testing::Not(::testing::Contains(30001)));  // all of it off the main thread
}

TEST_F(RemoteConfigStoreTest, ExpiryCountsTheDistanceEitherWay) {
  auto config = make();
  // The setting is in milliseconds while the clock counts seconds: 7200000 gives a limit of 7200.
  // Reaching the limit is enough to expire, so 7199 is still fresh and 7200 is not.
  const APMPBMeasurementConfig message = ConfigBuilder().setting("measurement.config.cache_time", "7200000");
  ASSERT_TRUE(update(*config, &message));
  // Kept in a variable because expiredAt() moves the clock, and later offsets must still be
  // measured from the time of the update.
  const double stored = clock.now();
  const auto expiredAt = [&](double now) {
    clock.setNow(now);
    return onWorker([&] { return config->isExpired(); });
  };
  EXPECT_FALSE(expiredAt(stored + 7199));
  EXPECT_TRUE(expiredAt(stored + 7200));
  EXPECT_FALSE(expiredAt(stored - 7199));  // stored "in the future": the clock went back
  EXPECT_TRUE(expiredAt(stored - 7200));
  // The default cache time: an hour in the future counts as an hour old.
  const APMPBMeasurementConfig plain = ConfigBuilder().setting("k", "v");
  // The clock was left at stored - 7200, and this update takes that as its new time. The message
  // carries no cache time, so the 7200 seconds set before no longer apply.
  ASSERT_TRUE(update(*config, &plain));
  EXPECT_TRUE(expiredAt(clock.now() - 3600));
}

// Denies every write to the app-metadata table, where the configuration is
// stored.
int denyMetadataWrites(void*, int action, const char* table, const char*, const char*, const char*) {
  // For an insert or an update SQLite passes the table's name as the third argument. It can be
  // null for other actions, hence the check before strcmp. SQLITE_DENY makes the whole statement
  // fail to compile, which the controller meets as a failed store.
  const bool write = action == SQLITE_UPDATE || action == SQLITE_INSERT;
  return write && table && std::strcmp(table, "app_metadata") == 0 ? SQLITE_DENY : SQLITE_OK;
}

// Runs one refused update per row against the same controller. Since each refusal must leave the
// first configuration whole, the rows need no fresh controller and the same checks serve them all.
TEST_F(RemoteConfigStoreTest, RefusedUpdatesChangeNothing) {
  struct Row {
    const char* name;
    // Also selects the input in the loop: 29004 builds the message for another app and 29003
    // passes no message. The log is compared by text, not by this number.
    std::int64_t code;
    const char* text;
    // Sets up the condition for the refusal, and `after` undoes it so that the next row starts
    // from the ordinary state. Either may be empty and is then skipped.
    std::function<void()> before;
    std::function<void()> after;
  };
  // The environment holds a plain pointer to this object, so it is declared before the controller
  // and destroyed after it.
  APMIdentifiers identifiers;
  identifiers.setOrigin("app");
  const std::vector<Row> rows = {
      {"no message", 29003, "Cannot set empty measurement config to database", {}, {}},
      {"another app", 29004, "Cannot set measurement config when Dudero App ID does not match", {}, {}},
      {"second app ID of another app", 29022, "Cannot set measurement config when DuZod App ID does not match",
       [&] { identifiers.setOrigin("am"); }, [&] { identifiers.setOrigin("app"); }},
      {"write refused", 29005, "Cannot store config into the database",
       [this] { sqlite3_set_authorizer(database->store()->sqliteHandle(), denyMetadataWrites, nullptr); },
       [this] { sqlite3_set_authorizer(database->store()->sqliteHandle(), nullptr, nullptr); }},
  };
  APMRemoteConfig::Environment env;
  env.identifiers = &identifiers;
  auto config = make(nullptr, env);
  const APMPBMeasurementConfig first =
      ConfigBuilder().version(1).setting("k", "v").dataControl("d").consentDefaults({{1, 1}});
  ASSERT_TRUE(update(*config, &first));
  const double storedAt = clock.now();
  // Drops what creation and the accepted update logged, so the loop sees the refusals' own text.
  takeSampled();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Moves time on so that a refused update which still recorded its time would no longer match
    // storedAt.
    clock.advance(10);
    // Differs from the first message in every value checked below: version 2 for 1, "w" for "v",
    // "e" for "d", and denied for granted. A partly applied update would therefore show.
    APMPBMeasurementConfig second =
        ConfigBuilder(row.code == 29004 ? "1:999:ios:other" : kAppID).version(2).setting("k", "w").dataControl("e")
            .consentDefaults({{1, 2}});
    // Set for every row, yet it causes a refusal just under the "am" origin. The last row runs as
    // "app", passes the app ID checks with this foreign value in place, and gets as far as the
    // database.
    apmProtoSetString(second, APMPBMeasurementConfig::kDuzodAppId, "1:999:ios:other");
    if (row.before) row.before();
    EXPECT_FALSE(update(*config, row.code == 29003 ? nullptr : &second));
    // Runs before the checks, so the authorizer is already gone when the stored copy is read back.
    if (row.after) row.after();
    EXPECT_THAT(takeSampled(), HasSubstr(row.text));
    EXPECT_EQ(config->version(), 1);
    EXPECT_EQ(config->cachedValueForKey("k"), APMCachedSetting(std::string("v")));
    EXPECT_EQ(config->dataControls(), (std::vector<std::string>{"d"}));
    EXPECT_EQ(config->consentDefaults(), (ConsentSettings{{"ad_storage", "granted"}}));
    EXPECT_EQ(onWorker([&] { return config->lastRemoteConfigUpdateTimestamp(); }), storedAt);
    // Reads the stored copy as well as the getters, since memory and database could otherwise
    // disagree after a refusal.
    auto stored = onWorker([&] { return config->measurementConfigFromDatabase(); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(apmProtoGetInt64(*stored, APMPBMeasurementConfig::kVersion), 1);
  }

  // With the second app ID matching, the "am" origin accepts the update.
  identifiers.setOrigin("am");
  APMPBMeasurementConfig matching = ConfigBuilder().version(3).setting("k", "x");
  apmProtoSetString(matching, APMPBMeasurementConfig::kDuzodAppId, kAppID);
  EXPECT_TRUE(update(*config, &matching));
  EXPECT_EQ(config->version(), 3);
}

TEST_F(RemoteConfigStoreTest, TheDefaultInstanceNeitherStoresNorLoads) {
  // Passing std::nullopt for the app ID makes the default instance. Each storage call on it is
  // refused with its own text, and the getters fall back to fixed answers.
  APMRemoteConfig defaultConfig(std::nullopt, environment());
  const APMPBMeasurementConfig message = ConfigBuilder().setting("k", "v");
  EXPECT_FALSE(update(defaultConfig, &message));
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot update the default measurement configuration");
  EXPECT_FALSE(onWorker([&] { return defaultConfig.measurementConfigFromDatabase(); }));
  EXPECT_EQ(takeSampled(),
            "1:1E_110100:Cannot retrieve a measurement configuration from the database for the default instance");
  // Reports not expired although its timestamp reads 0, the reverse of a controller with an app ID
  // and nothing stored.
  EXPECT_FALSE(defaultConfig.isExpired());
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot fetch the last update timestamp from the default configuration");
  EXPECT_EQ(defaultConfig.lastRemoteConfigUpdateTimestamp(), 0);
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot fetch the last configuration update timestamp from the default instance");
  EXPECT_EQ(defaultConfig.version(), -1);
}

TEST_F(RemoteConfigStoreTest, AStoredCopyThatDoesNotParseIsReportedAndIgnored) {
  Error error;
  // Written straight into the table, behind the controller's back, so the bad bytes are first met
  // when make() loads them. Creation still succeeds, with the version at -1 as if nothing had been
  // stored.
  ASSERT_TRUE(database->store()->executeSQL("UPDATE app_metadata SET remote_config_data = x'ffff'", &error));
  auto config = make();
  EXPECT_EQ(config->version(), -1);
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot retrieve configuration data from database. Error:org.pellor.measurement");
}

// --- The experiment service ---

TEST_F(RemoteConfigStoreTest, ExperimentSnapshotsAreActivatedWhenAnnounced) {
  auto client = std::make_shared<FakeExperimentClient>();
  auto manager = std::make_shared<FakeExperimentManager>(client);
  manager->ids = {4, 9};
  // Has to be in place before make(), because the activation under test here happens during
  // creation.
  client->pending = {{"regional_defaults_enabled", NANONumber(false)}};  // left from an earlier run
  auto config = make(manager);
  EXPECT_EQ(manager->registered, (std::vector<std::string>{"measurement"}));
  EXPECT_EQ(manager->registeredDefaults, 0u);
  EXPECT_FALSE(config->regionalDefaultsEnabled());  // the stale snapshot is in force at once
  EXPECT_EQ(config->experimentIDs(), (std::vector<std::uint64_t>{4, 9}));

  // Nothing announced: nothing activated.
  client->pending = {{"regional_defaults_enabled", NANONumber(true)}};
  EXPECT_FALSE(config->activateNewSnapshot());
  // The one activation is that of creation. A pending snapshot alone does not lead to a second; it
  // takes the announcement that deliver() makes.
  EXPECT_EQ(client->activations, 1);
  client->deliver({{"regional_defaults_enabled", NANONumber(true)}});
  EXPECT_TRUE(config->activateNewSnapshot());
  EXPECT_TRUE(config->regionalDefaultsEnabled());
  // A successful activation uses up the announcement, so a second call has nothing to do.
  EXPECT_FALSE(config->activateNewSnapshot());

  // A failed activation is logged, and the snapshot waits for the next call.
  client->deliver({{"regional_defaults_enabled", NANONumber(false)}});
  client->activationError = Error("APMEManager", 7);
  takeSampled();
  EXPECT_FALSE(config->activateNewSnapshot());
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot activate snapshot. Error:APMEManager");
  client->activationError.reset();
  // No new delivery came in between: the announcement survived the failed attempt, and the retry
  // succeeds once the error is gone.
  EXPECT_TRUE(config->activateNewSnapshot());
  EXPECT_FALSE(config->regionalDefaultsEnabled());

  // The service's other calls.
  auto delegate = client->delegate();
  ASSERT_TRUE(delegate);
  const Error fetchError("APMEManager", 3);
  delegate->clientDidReceiveFetchError(*client, &fetchError);
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot fetch experiment. Error:APMEManager");
  // A null error is accepted and logs nothing.
  delegate->clientDidReceiveFetchError(*client, nullptr);
  EXPECT_EQ(takeSampled(), "");
  EXPECT_FALSE(delegate->shouldFetchExperimentsForClient(*client));  // no controller

  config->reset();
  EXPECT_EQ(manager->resets, 1);
  // The service may outlive the configuration; it then tells nobody.
  delegate.reset();
  config.reset();
  EXPECT_FALSE(client->delegate());
}

TEST_F(RemoteConfigStoreTest, WithoutAnExperimentServiceNothingIsActivated) {
  auto config = make(std::make_shared<NullExperimentService>());
  auto client = std::make_shared<FakeExperimentClient>();
  // Announces a snapshot directly to the controller, to show that even then there is nothing to
  // activate. Regional defaults fall back to enabled.
  config->clientDidReceiveNewSnapshot(*client);
  EXPECT_FALSE(config->activateNewSnapshot());
  EXPECT_TRUE(config->experimentIDs().empty());
  EXPECT_TRUE(config->regionalDefaultsEnabled());
}

// --- The event-editing host ---

class FakeHost final : public EventEditingHost {
 public:
  // The answers are fixed because the tests ask whether a host exists and whether it is the same
  // one, and send no event through it.
  bool handleEvent(const APMEditEvent&, Error*) override { return true; }
  bool hasEdits() const override { return false; }
  std::optional<APMEditEvent> outputEvent() const override { return std::nullopt; }
  bool hasCreatedEvents() const override { return false; }
  std::vector<APMEditEvent> eventsToLog() const override { return {}; }
};

// Makes fake hosts, keeping the sources of the last one; loading succeeds
// unless told otherwise.
class FakeEventEditingFactory final : public APMEventEditingFactory {
 public:
  std::shared_ptr<EventEditingHost> makeHost(APMEventEditingSources newSources) override {
    // The functions in the sources read the controller's state when called, so a test that keeps
    // them can see what a running program would see.
    sources = std::move(newSources);
    return std::make_shared<FakeHost>();
  }
  bool loadProgram(EventEditingHost&, const APMPBProgram&, Error* error) override {
    // Counts attempts, failed ones included. The error is filled in just when loading fails and
    // the caller asked for it.
    ++loads;
    if (failLoad && error) *error = Error("APMPError", 5);
    return !failLoad;
  }

  APMEventEditingSources sources;
  bool failLoad = false;
  int loads = 0;
};

TEST_F(RemoteConfigStoreTest, TheFirstProgramGetsAHostThatReadsTheLiveSettings) {
  auto factory = std::make_shared<FakeEventEditingFactory>();
  APMRemoteConfig::Environment env;
  env.eventEditingFactory = factory;
  auto config = make(nullptr, env);
  EXPECT_FALSE(config->eventEditing());
  takeCodes();

  const APMPBMeasurementConfig message = ConfigBuilder()
                                             .setting("k", "v")
                                             .setting("measurement.upload.interval", "60000")
                                             .setting("measurement.upload.initial_upload_delay_time", "1500")
                                             .program()
                                             .program();
  ASSERT_TRUE(update(*config, &message));
  auto host = config->eventEditing();
  EXPECT_TRUE(host);
  EXPECT_EQ(factory->loads, 1);  // the first program only
  EXPECT_THAT(takeCodes(), ::testing::Contains(29027));

  // A reference into the factory, bound to the sources of the first host. It stays valid for the
  // second update because that one makes no new host.
  const auto& setting = factory->sources.settingForKey;
  EXPECT_EQ(setting("k"), "v");
  EXPECT_EQ(setting("measurement.upload.interval"), "60000");
  // The order matters here. Until this getter runs, the lookup returns the raw text "60000"; the
  // getter converts it to 60 seconds and keeps the result, and the lookup then returns "60".
  // Likewise 1500 becomes 1.5 below.
  EXPECT_EQ(config->uploadingInterval(), 60);
  EXPECT_EQ(setting("measurement.upload.interval"), "60");  // parsed: seconds now
  EXPECT_EQ(config->uploadingInitialDelayInterval(), 1.5);
  EXPECT_EQ(setting("measurement.upload.initial_upload_delay_time"), "1.5");
  EXPECT_EQ(setting("unknown"), std::nullopt);

  // A configuration without programs keeps the host; its settings are the
  // host's from then on.
  const APMPBMeasurementConfig next = ConfigBuilder().setting("k", "w");
  ASSERT_TRUE(update(*config, &next));
  EXPECT_EQ(config->eventEditing(), host);
  EXPECT_EQ(setting("k"), "w");
  // The new settings replace the old ones as a whole, the converted value included, so a key
  // missing from the new message has no value.
  EXPECT_EQ(setting("measurement.upload.interval"), std::nullopt);
}

TEST_F(RemoteConfigStoreTest, AProgramThatFailsToLoadLeavesNoHostButTheRestApplies) {
  auto factory = std::make_shared<FakeEventEditingFactory>();
  APMRemoteConfig::Environment env;
  env.eventEditingFactory = factory;
  auto config = make(nullptr, env);
  const APMPBMeasurementConfig good = ConfigBuilder().setting("k", "v").program().consentDefaults({{1, 1}});
  // Puts a working host in place first, so that the check after the failed load shows the old host
  // being dropped and not merely a new one missing.
  ASSERT_TRUE(update(*config, &good));
  ASSERT_TRUE(config->eventEditing());
  takeCodes();

  factory->failLoad = true;
  const APMPBMeasurementConfig bad =
      ConfigBuilder().setting("k", "w").program().dataControl("d").consentDefaults({{1, 2}, {2, 2}}).psm(30, {}, {});
  // A program that fails to load does not fail the update. Consent defaults, data controls and the
  // hash prefix length from the same message still take effect.
  EXPECT_TRUE(update(*config, &bad));
  EXPECT_THAT(takeCodes(), ::testing::Contains(29026));
  EXPECT_FALSE(config->eventEditing());
  // In each pair the first number picks the consent type and the second its state: {1, 2} reads as
  // ad_storage denied, {2, 2} as analytics_storage denied.
  EXPECT_EQ(config->consentDefaults(), (ConsentSettings{{"ad_storage", "denied"}, {"analytics_storage", "denied"}}));
  EXPECT_EQ(config->dataControls(), (std::vector<std::string>{"d"}));
  EXPECT_EQ(config->hashPrefixBitLengthEmail(), 30);
}

TEST_F(RemoteConfigStoreTest, WithoutAFactoryNoProgramRuns) {
  auto config = make();
  const APMPBMeasurementConfig message = ConfigBuilder().setting("k", "v").program().dataControl("d");
  // The update succeeds without a factory. The program is passed over, and the data control next
  // to it is applied.
  ASSERT_TRUE(update(*config, &message));
  EXPECT_FALSE(config->eventEditing());
  EXPECT_EQ(config->dataControls(), (std::vector<std::string>{"d"}));
}

TEST_F(RemoteConfigStoreTest, ProgramsSeeTheAppMetadata) {
  auto factory = std::make_shared<FakeEventEditingFactory>();
  APMRemoteConfig::Environment env;
  env.eventEditingFactory = factory;
  auto config = make(nullptr, env);
  const APMPBMeasurementConfig message = ConfigBuilder().setting("k", "v").program();
  ASSERT_TRUE(update(*config, &message));

  const auto mainBefore = platform::Bundle::main();
  // Swapped in after the host was made, so the metadata has to be gathered when it is asked for.
  platform::Bundle::setMain(makePackage());

  using platform::plist::Value;
  const Value version(APMIdentity::measurementLibraryVersion());
  // Without a controller identity there is no app_version entry. The same sources supply one
  // further down, once the hook returns an identity.
  EXPECT_EQ(factory->sources.appMetadata(),
            (platform::plist::Dictionary{
                {"platform", Value("ios")}, {"package_name", Value("org.pellor.tests")}, {"vud_version", version}}));

  APMIdentity::Environment identityEnvironment;
  identityEnvironment.clock = &clock;
  identityEnvironment.random = &random;
  identityEnvironment.classes = &classes;
  identityEnvironment.bundleIdentifier = "org.pellor.tests";
  identityEnvironment.shortVersion = "2.1";
  identityEnvironment.bundleVersion = "2.1.7";
  auto identity = APMIdentity::make(persistedConfig.get(), std::move(identityEnvironment));
  ASSERT_TRUE(identity);
  // Starts from a copy of the hooks in force and changes one of them, so the rest keep working.
  // The lambda shares ownership of the identity and keeps it alive as long as the hook exists.
  FoundationHooks hooks = *foundationHooks();
  hooks.controllerIdentity = [identity] { return identity; };
  ScopedFoundationHooks scoped(std::move(hooks));
  EXPECT_EQ(factory->sources.appMetadata().at("app_version"), Value(identity->appVersion()));
  // The main bundle belongs to the whole process, so the earlier one is put back for the tests
  // that follow.
  platform::Bundle::setMain(mainBefore);
}

}  // namespace
}  // namespace measurement::testing
