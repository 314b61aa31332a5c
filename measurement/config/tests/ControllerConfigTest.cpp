/*
 * Runs the shared measurement controller over this module's configuration layer and checks what
 * reaches its database and its uploads. A test stores a configuration before the controller
 * starts, has the controller fetch one from the scripted network, or does both. It then reads
 * limits, consent, audience results, experiments and versions back from the controller, its
 * database or the posted bundles. The services must be in place before the start, and database
 * work runs on the controller's worker queue. Tests that read the static consent state reset it
 * before they start and again when they end.
 */
#include "ConfigFixture.h"
#include "InfoPlistFixture.h"

#include "measurement/config/APMAudience.h"
#include "measurement/config/APMConsentSettingsUtil.h"
#include "measurement/config/APMTCFClient.h"
#include "measurement/config/MeasurementConfigurationServices.h"
#include "measurement/config/RemoteConfigServices.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMUserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace measurement::testing {
namespace {

// An audience of one plain event filter (ID 0) on "level_up".
APMPBAudience levelUpAudience(std::int32_t audienceID) {
  APMPBAudience audience;
  apmProtoSetInt32(audience, APMPBAudience::kAudienceId, audienceID);
  APMPBEventFilter filter;
  // Written explicitly: a field set to 0 is present in the message, unlike one left out.
  apmProtoSetInt32(filter, APMPBEventFilter::kFilterId, 0);
  apmProtoSetString(filter, APMPBEventFilter::kEventName, "level_up");
  apmProtoAddMessage(audience, APMPBAudience::kEventFilters, filter);
  return audience;
}

class ControllerConfigTest : public StoreFixture {};

// Audiences that store nothing while told to refuse.
class RefusingAudience final : public DefaultAudience {
 public:
  // Does not call the base class, so nothing is stored even when it reports success.
  bool updateAudiences(const std::vector<APMPBAudience>&) override { return !refuse; }
  // Atomic because the test's thread writes it while the controller's worker queue may read it.
  std::atomic<bool> refuse = false;
};

// `base` with the audiences above.
class RefusingAudienceServices final : public ConfigurationServices {
 public:
  explicit RefusingAudienceServices(std::shared_ptr<ConfigurationServices> base) : base_(std::move(base)) {}

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override { return base_->defaultRemoteConfig(); }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    return base_->makeRemoteConfig(appID, std::move(database));
  }
  // Ignores the database and hands out the one `audience`, so changing its `refuse` reaches a
  // controller that is already running.
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase>) override { return audience; }
  std::shared_ptr<TCFClient> makeTCFClient() override { return base_->makeTCFClient(); }
  ConsentState& consent() override { return base_->consent(); }
  ConditionalUserProperties& conditionalUserProperties() override { return base_->conditionalUserProperties(); }

  const std::shared_ptr<RefusingAudience> audience = std::make_shared<RefusingAudience>();

 private:
  const std::shared_ptr<ConfigurationServices> base_;
};

TEST_F(ControllerConfigTest, TheControllerPutsTheStoredConfigurationInForceAtSetUp) {
  {
    // The scope drops `stored`, which was made over `database`, before that is given up below. The
    // update runs on the fixture's own worker, as there is no controller yet.
    auto stored = make();
    const APMPBMeasurementConfig message =
        ConfigBuilder().version(7).setting("measurement.upload.max_public_event_params", "30");
    ASSERT_TRUE(update(*stored, &message));
  }
  database.reset();  // the controller opens the file itself
  ScopedMeasurementServices scoped(services);
  // Without a controller the static accessor falls back to the default instance. The same accessor
  // must give a different object after the start.
  EXPECT_EQ(APMMeasurement::remoteConfig(), APMRemoteConfig::defaultInstance());

  auto controller = startSharedController();
  ASSERT_TRUE(controller);

  auto config = std::dynamic_pointer_cast<APMRemoteConfig>(APMMeasurement::remoteConfig());
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->isDefaultInstance());
  EXPECT_EQ(config->version(), 7);
  // The foundation's limits are bound to it.
  EXPECT_EQ(measurement::maxPublicEventParams(), 30);
  // Registered with the experiment service, which may fetch while the
  // controller is enabled.
  EXPECT_EQ(experimentManager->registered, (std::vector<std::string>{"measurement"}));
  // The client holds its delegate weakly, so a result here shows that one was set and that
  // something still keeps it alive.
  auto delegate = experimentClient->delegate();
  ASSERT_TRUE(delegate);
  EXPECT_TRUE(delegate->shouldFetchExperimentsForClient(*experimentClient));
}

TEST_F(ControllerConfigTest, TheControllerEvaluatesAudiencesOverItsDatabaseWithItsLimits) {
  // Puts the real evaluator on top of the layer; the cast to APMAudience below depends on it.
  services.configuration = std::make_shared<AudienceConfigurationServices>(services.configuration);
  {
    auto stored = make();
    const APMPBMeasurementConfig message =
        ConfigBuilder().setting("measurement.audience.max_count", "1");
    ASSERT_TRUE(update(*stored, &message));
  }
  database.reset();
  ScopedMeasurementServices scoped(services);
  auto controller = startSharedController();
  ASSERT_TRUE(controller);

  auto audience = std::dynamic_pointer_cast<APMAudience>(controller->audience());
  ASSERT_TRUE(audience);
  // Two audiences are over the stored configuration's limit: refused as a
  // whole, nothing stored.
  APMPBAudience first = levelUpAudience(1);
  // A copy with another ID, so the two are alike in all else and what gets them refused is their
  // number.
  APMPBAudience second = first;
  apmProtoSetInt32(second, APMPBAudience::kAudienceId, 2);
  controller->scheduler().workerQueue().sync([&] {
    // Going over the limit is not reported as a failure: the call returns true, and the empty list
    // of IDs is what shows the refusal. A single audience meets the limit of 1 exactly and is
    // stored, so the limit is inclusive.
    EXPECT_TRUE(audience->updateAudiences({first, second}));
    EXPECT_EQ(controller->database()->allAudienceIDs(nullptr), std::vector<std::int32_t>{});
    EXPECT_TRUE(audience->updateAudiences({first}));
    EXPECT_EQ(controller->database()->allAudienceIDs(nullptr), std::vector<std::int32_t>{1});
  });
}

// A bundle carries the audience results of its events and the
// experiments in force with the configuration's version.
TEST_F(ControllerConfigTest, ABundleCarriesItsAudienceResultsAndExperiments) {
  services.configuration = std::make_shared<AudienceConfigurationServices>(services.configuration);
  // Set before the start, so the IDs are there whenever the controller asks for them.
  experimentManager->ids = {31, 32};
  {
    auto stored = make();
    const APMPBMeasurementConfig message = ConfigBuilder().version(7);
    ASSERT_TRUE(update(*stored, &message));
  }
  database.reset();
  ScopedMeasurementServices scoped(services);
  auto controller = startSharedController();
  ASSERT_TRUE(controller);

  APMPBAudience audience = levelUpAudience(4);
  std::optional<std::vector<QueuedBundle>> queued;
  controller->scheduler().workerQueue().sync([&] {
    // The audience is in place before the event comes in, and the event is stored before raw
    // events are bundled. The result is then read from the database's queue of bundles, so no
    // upload is needed.
    ASSERT_TRUE(controller->audience()->updateAudiences({audience}));
    auto event = APMEvent::initWithOrigin("app", true, "level_up", clock.now(), 0, {});
    ASSERT_TRUE(event);
    ASSERT_TRUE(controller->storeEventOnWorkerQueue(*event));
    ASSERT_TRUE(controller->bundleRawEvents());
    queued = controller->database()->queryBundlesWithCountLimit(10, 1 << 20, nullptr);
  });
  // A failed ASSERT in the block above leaves only that block. `queued` is then still empty, and
  // this check ends the test.
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  // Refers into `queued`, which must stay unchanged while the bundle is read.
  const APMPBMeasurementBundle& bundle = queued->front().bundle;
  auto results = apmProtoGetMessageArray<APMPBAudienceLeafFilterResult>(
      bundle, APMPBMeasurementBundle::kAudienceEvaluationResults);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(apmProtoGetInt32(results[0], APMPBAudienceLeafFilterResult::kAudienceId), 4);
  auto experiments = apmProtoGetArray(bundle, APMPBMeasurementBundle::kExperimentIds, nullptr);
  ASSERT_TRUE(experiments);
  ASSERT_EQ(experiments->size(), 2u);
  // The IDs are expected in the order in which the experiment service gave them.
  EXPECT_EQ(std::get<NANONumber>((*experiments)[0]).unsignedIntValue(), 31u);
  EXPECT_EQ(std::get<NANONumber>((*experiments)[1]).unsignedIntValue(), 32u);
  EXPECT_EQ(apmProtoGetInt64(bundle, APMPBMeasurementBundle::kConfigVersion), 7);
}

// A served configuration's audience reaches the audience evaluator in the
// fetch's transaction; the next bundle carries its result as new, a later
// one carries it unchanged, without previous data.
TEST_F(ControllerConfigTest, AServedAudienceIsEvaluatedForTheNextBundles) {
  services.configuration = std::make_shared<AudienceConfigurationServices>(remoteConfigServices());
  APMPBMeasurementConfig served = ConfigBuilder().version(8);
  // The builder has no method for audiences, so the message is copied out of it and completed
  // here.
  apmProtoAddMessage(served, APMPBMeasurementConfig::kAudiences, levelUpAudience(4));
  auto controller = startWithServedConfiguration(served);
  ASSERT_TRUE(controller);
  // Hides the fixture's onWorker, which runs on the fixture's own queue; the running controller's
  // configuration and database are read on the controller's queue.
  auto onWorker = [&](auto&& f) { return controller->scheduler().workerQueue().sync(f); };
  EXPECT_EQ(onWorker([&] { return controller->remoteConfigInstance()->version(); }), 8);
  EXPECT_EQ(onWorker([&] { return controller->database()->allAudienceIDs(nullptr); }),
            std::vector<std::int32_t>{4});

  // The leaf result of audience 4 in the bundle of each upload.
  auto uploadOneEvent = [&]() -> std::optional<APMPBAudienceLeafFilterResult> {
    // Each round logs one event at a later time and then looks only at batches posted since the
    // round before, so an old result cannot pass for a new one. The match is returned by value,
    // since the bundles end with the loop. With no match the result is empty, and the caller's
    // ASSERT fails.
    clock.advance(10);
    logEvent(*controller, "level_up");
    for (const auto& bundle : upload(*controller)) {
      for (const auto& result : apmProtoGetMessageArray<APMPBAudienceLeafFilterResult>(
               bundle, APMPBMeasurementBundle::kAudienceEvaluationResults)) {
        if (apmProtoGetInt32(result, APMPBAudienceLeafFilterResult::kAudienceId) == 4) return result;
      }
    }
    return std::nullopt;
  };
  auto first = uploadOneEvent();
  ASSERT_TRUE(first);
  EXPECT_TRUE(apmProtoGetBool(*first, APMPBAudienceLeafFilterResult::kNewAudience));
  // Asks whether the field is present, so even an empty previous result would fail the check.
  EXPECT_FALSE(apmProtoHasField(*first, APMPBAudienceLeafFilterResult::kPreviousData));
  auto second = uploadOneEvent();
  ASSERT_TRUE(second);
  EXPECT_FALSE(apmProtoGetBool(*second, APMPBAudienceLeafFilterResult::kNewAudience));
  EXPECT_FALSE(apmProtoHasField(*second, APMPBAudienceLeafFilterResult::kPreviousData));
}

// A fetched configuration is in force, with its consent defaults, only once
// it is stored with its audiences; when they are refused, the transaction
// rolls back and the one before stays in force.
TEST_F(ControllerConfigTest, AConfigurationIsInForceOnlyOnceStored) {
  // Kept under its own type, because the `refuse` switch cannot be reached through
  // services.configuration.
  auto layer = std::make_shared<RefusingAudienceServices>(remoteConfigServices());
  services.configuration = layer;
  // A status of 1 grants and 2 denies. served(1, "30", 1) and served(2, "40", 2) therefore differ
  // in version, limit and consent at once, and a configuration applied only in part would show.
  auto served = [](std::int64_t version, std::string_view maxParams, std::int32_t adStorage) {
    APMPBMeasurementConfig message = ConfigBuilder()
                                         .version(version)
                                         .setting("measurement.upload.max_public_event_params", maxParams)
                                         .consentDefaults({{1, adStorage}});
    apmProtoAddMessage(message, APMPBMeasurementConfig::kAudiences, levelUpAudience(4));
    return message;
  };
  // `refuse` starts as false, so this first configuration is stored and in force. It is the state
  // that the refused row must keep.
  auto controller = startWithServedConfiguration(served(1, "30", 1));
  ASSERT_TRUE(controller);
  auto onWorker = [&](auto&& f) { return controller->scheduler().workerQueue().sync(f); };
  // This one object is checked through all rows, so a newly stored configuration has to show
  // through it and not through a replacement.
  auto config = std::dynamic_pointer_cast<APMRemoteConfig>(controller->remoteConfigInstance());
  ASSERT_TRUE(config);
  // Scripts the answer and fetches in one block on the worker queue, then settles so that the
  // checks see the finished fetch.
  auto fetch = [&](const APMPBMeasurementConfig& message) {
    FakeNetwork::Answer answer;
    answer.body = message.protoBuffer().value();
    onWorker([&] {
      network->setAnswer(pathOfURL(config->remoteConfigURL("ios", 0, 0).value_or("")), answer);
      controller->fetchRemoteConfig();
    });
    settle(*controller);
  };
  const ConsentSettings granted{{"ad_storage", "granted"}}, denied{{"ad_storage", "denied"}};
  ASSERT_EQ(config->version(), 1);

  // The rows depend on their order, as both serve version 2 to the same controller. The refused
  // fetch must leave version 1 with its limit of 30, and the same message must still be accepted
  // afterwards. Swapped, version 2 would already be in force when the refusal is tried.
  const struct {
    std::string_view row;
    bool refuse;
    std::int64_t version;
    std::int32_t maxPublicEventParams;
    ConsentSettings consent;
  } cases[] = {
      {"refused audiences keep the one before", true, 1, 30, granted},
      {"stored audiences put it in force", false, 2, 40, denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    layer->audience->refuse = c.refuse;
    fetch(served(2, "40", 2));
    EXPECT_EQ(config->version(), c.version);
    EXPECT_EQ(config->maxPublicEventParams(), c.maxPublicEventParams);
    EXPECT_EQ(config->consentDefaults(), c.consent);
    // RefusingAudienceServices passes consent on to its base, so this is the state behind the
    // whole layer. Defaults of a refused configuration must not leak into it.
    EXPECT_EQ(services.configuration->consent().defaultSettings(), c.consent);
    // The database has to agree with memory: after the refused row it still holds version 1, which
    // shows the rollback.
    auto stored = onWorker([&] { return controller->database()->queryMeasurementConfigWithError(nullptr); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(apmProtoGetInt64(*stored, APMPBMeasurementConfig::kVersion), c.version);
  }
}

// A served limit on events per bundle cuts the next upload's bundles.
TEST_F(ControllerConfigTest, AServedEventLimitCutsTheUploadedBundles) {
  services.configuration = remoteConfigServices();
  auto controller = startWithServedConfiguration(
      ConfigBuilder().version(8).setting("measurement.upload.max_events_per_bundle", "2"));
  ASSERT_TRUE(controller);
  for (int i = 0; i < 3; ++i) logEvent(*controller, "level_up");

  // Three events under a limit of 2 need at least two bundles. Other events may share these, so
  // only "level_up" is counted and the exact split is left open.
  const auto bundles = upload(*controller);
  std::size_t levelUps = 0, fullBundles = 0;
  for (const auto& bundle : bundles) {
    const auto names = eventNames(bundle);
    EXPECT_LE(names.size(), 2u);
    if (names.size() == 2) ++fullBundles;
    levelUps += static_cast<std::size_t>(std::count(names.begin(), names.end(), "level_up"));
  }
  EXPECT_EQ(levelUps, 3u);
  // Bundles of one event each would also pass the upper bound; at least one full bundle shows that
  // the limit is used up to 2.
  EXPECT_GE(fullBundles, 1u);
  EXPECT_TRUE(upload(*controller).empty());  // nothing left behind
}

// With analytics storage denied by the app's Info.plist and nothing
// persisted, the uploaded bundles say so.
TEST_F(ControllerConfigTest, TheInfoPlistConsentDefaultReachesTheUpload) {
  // The consent state is static and would carry over from another test. It is cleared before the
  // start so that nothing already set hides the default from Info.plist.
  APMConsentSettingsUtil::resetForTesting();
  // Declared before the controller starts, so the settings are in place through its set-up and the
  // upload.
  ScopedInfoPlist package(
      {{"CFBundleIdentifier", platform::plist::Value("org.pellor.tests")},
       {std::string(APMConsentSettingsUtil::kPlistAnalyticsStorageKey),
        platform::plist::Value(std::int64_t{0})}});
  services.configuration = std::make_shared<MeasurementConfigurationServices>(remoteConfigServices());
  auto controller = startWithServedConfiguration(ConfigBuilder().version(8));
  ASSERT_TRUE(controller);
  logEvent(*controller, "level_up");

  const auto bundles = upload(*controller);
  ASSERT_FALSE(bundles.empty());
  for (const auto& bundle : bundles) {
    // After "G1" comes ad storage and then analytics storage: "-" where nothing was set, "0" for
    // the denial from Info.plist.
    EXPECT_EQ(apmProtoGetString(bundle, APMPBMeasurementBundle::kConsentSignals), "G1-0");
    EXPECT_EQ(apmProtoGetString(bundle, APMPBMeasurementBundle::kConsentDiagnostics), "19399");
  }
  // The controller ends here, while `package` is still in place, and not in the fixture's
  // destructor, which runs after the test's locals are gone. The consent state is cleared last,
  // when no controller is left to change it.
  controller.reset();
  APMMeasurement::resetSharedInstanceForTesting();
  APMConsentSettingsUtil::resetForTesting();
}

// TCF data present before start becomes consent of source 5 in the
// controller's set-up; the reader knows the stored configuration's region.
TEST_F(ControllerConfigTest, TheControllerAppliesTCFDataAtSetUp) {
  {
    // Nothing is fetched in this test, so the region that the reader reports below has to come
    // from this stored section.
    APMPBConsentConfig consent;
    apmProtoSetBool(consent, APMPBConsentConfig::kDmaRegion, false);
    auto stored = make();
    const APMPBMeasurementConfig message =
        ConfigBuilder().version(7).setting("measurement.tcf_enabled", "1").consent(consent);
    ASSERT_TRUE(update(*stored, &message));
  }
  database.reset();
  APMConsentSettingsUtil::resetForTesting();
  auto standard = allGrantedTCFKeys();
  std::vector<std::string> events;
  // Starts from the hooks in force and swaps one, so the others keep working.
  FoundationHooks hooks = *foundationHooks();
  hooks.logInternalEvent = [&events](std::string_view, std::string_view name,
                                     const InternalEventParameters& parameters) {
    // Records the name with its "_tcfd" parameter as one string. A parameter that is missing or
    // not a string throws here instead of passing unnoticed.
    events.push_back(std::string(name) + " " + std::get<std::string>(parameters.at("_tcfd")));
  };
  ScopedFoundationHooks eventRoad(std::move(hooks));
  services.configuration = tcfServices(services.configuration, standard);
  ScopedMeasurementServices scoped(services);

  auto controller = startSharedController();
  ASSERT_TRUE(controller);

  auto client = std::dynamic_pointer_cast<APMTCFClient>(controller->tcfClient());
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->isDMARegion());
  EXPECT_EQ(events, (std::vector<std::string>{"_tcf 14I4e"}));
  // The source is checked in two places: in the static consent state here and, below, in what the
  // front controller persisted.
  EXPECT_EQ(APMConsentSettingsUtil::consentSource(), 5);
  // Ad storage is granted and analytics storage is unset: the TCF data gives the three ad types
  // listed below and says nothing of analytics.
  EXPECT_EQ(APMConsentSettingsUtil::consentSignals(), "G11-");
  EXPECT_EQ(APMConsentSettingsUtil::consentDiagnostics(), "17977");
  EXPECT_EQ(analytics->persistedConsentSource(), 5);
  EXPECT_EQ(analytics->consentSettingsTCF(),
            (ConsentSettings{{"ad_storage", "granted"},
                             {"ad_personalization", "granted"},
                             {"ad_user_data", "granted"}}));
  APMConsentSettingsUtil::resetForTesting();
}

// The TCF data found at start travels with the first upload as one "_tcf"
// and as consent; a fetched configuration tells the reader its region, and
// keys changed later are applied before the next upload builds its batch.
TEST_F(ControllerConfigTest, TCFDataReachesTheUploads) {
  APMConsentSettingsUtil::resetForTesting();
  auto standard = allGrantedTCFKeys();
  FoundationHooks hooks = *foundationHooks();
  // Hands events on to the front controller instead of collecting them, so "_tcf" travels the
  // whole way into the database and an upload.
  hooks.logInternalEvent = [this](std::string_view origin, std::string_view name,
                                  const InternalEventParameters& parameters) {
    analytics->logInternalEvent(origin, name, parameters);
  };
  ScopedFoundationHooks eventRoad(std::move(hooks));
  // passFrontController waits for a block on this queue, so the queue has to be running by then.
  analytics->unsuspendOperationQueue();
  services.configuration = tcfServices(remoteConfigServices(), standard);
  {
    // The reader is made at set-up only when the stored configuration
    // turns it on.
    auto stored = make();
    // Version 7 has no consent section; the region comes with version 8. It has to be stored now,
    // because startWithServedConfiguration gives up the fixture's database.
    const APMPBMeasurementConfig message =
        ConfigBuilder().version(7).setting("measurement.tcf_enabled", "1");
    ASSERT_TRUE(update(*stored, &message));
  }
  APMPBConsentConfig outsideDMA;
  apmProtoSetBool(outsideDMA, APMPBConsentConfig::kDmaRegion, false);
  auto controller = startWithServedConfiguration(
      ConfigBuilder().version(8).setting("measurement.tcf_enabled", "1").consent(outsideDMA));
  ASSERT_TRUE(controller);
  auto client = std::dynamic_pointer_cast<APMTCFClient>(controller->tcfClient());
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->isDMARegion());
  // "_tcf" went through the front controller's queue to the worker queue.
  auto passFrontController = [&] {
    // A marker block that runs behind what was queued before it. Once it has passed, the events
    // are on the worker queue, and settling finishes them there; in the opposite order the worker
    // could settle before "_tcf" arrives. Waiting also keeps `passed` alive until the block has
    // used it.
    std::promise<void> passed;
    analytics->queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
    settle(*controller);
  };
  passFrontController();

  auto bundles = upload(*controller);
  ASSERT_FALSE(bundles.empty());
  // Summed over all bundles: the event must occur once in total, while the consent values are
  // checked in every bundle.
  std::size_t tcfEvents = 0;
  for (const auto& bundle : bundles) {
    const auto names = eventNames(bundle);
    tcfEvents += static_cast<std::size_t>(std::count(names.begin(), names.end(), "_tcf"));
    EXPECT_EQ(apmProtoGetString(bundle, APMPBMeasurementBundle::kConsentSignals), "G11-");
    EXPECT_EQ(apmProtoGetString(bundle, APMPBMeasurementBundle::kConsentDiagnostics), "17977");
  }
  EXPECT_EQ(tcfEvents, 1u);
  EXPECT_EQ(analytics->persistedConsentSource(), 5);
  // Granted ad personalization under DMA consent allows personalized ads.
  EXPECT_EQ(persistedConfig->get(settings::allowPersonalizedAds), NumberValue(std::int64_t{1}));

  // The CMP withdraws purpose 1 (ad storage) after start.
  standard->setObject(platform::plist::Value("0111111"), APMTCFData::kPurposeConsentsKey);
  // The changed string starts with the character for purpose 1. The test does not tell the
  // controller about the change; this event gives it something to upload, and the upload itself
  // has to read the keys again.
  logEvent(*controller, "level_up");
  bundles = upload(*controller);
  ASSERT_FALSE(bundles.empty());
  for (const auto& bundle : bundles) {
    // Ad storage has gone from "1" to "0", while analytics storage is still unset.
    EXPECT_EQ(apmProtoGetString(bundle, APMPBMeasurementBundle::kConsentSignals), "G10-");
  }
  // Losing purpose 1 denies ad user data along with ad storage, while personalization keeps its
  // grant.
  EXPECT_EQ(analytics->consentSettingsTCF(),
            (ConsentSettings{{"ad_storage", "denied"},
                             {"ad_personalization", "granted"},
                             {"ad_user_data", "denied"}}));
  // Lets what the change may have queued pass through both queues while `controller` is still set,
  // as the helper dereferences it. Only then does the controller end, and the static consent state
  // is cleared after it.
  passFrontController();
  controller.reset();
  APMMeasurement::resetSharedInstanceForTesting();
  APMConsentSettingsUtil::resetForTesting();
}

}  // namespace
}  // namespace measurement::testing
