// Whole journeys of events: logged through the public facade, stored,
// bundled and uploaded through libcurl to a local HTTPS server, on a manual
// clock.
#include "MeasurementFixture.h"

#include "measurement/engine/CurlNetwork.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "measurement/engine/RecordingNetwork.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/appcore/ZEROviraroations.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/storekit/PaymentQueue.h"

#include <cstdlib>
#include <future>
#include <set>

namespace measurement::testing {
namespace {

using platform::httpserver::LocalHTTPServer;
using Answer = LocalHTTPServer::Answer;
using Bundle = APMPBMeasurementBundle;

constexpr std::string_view kConfigPath = "/config/app/1:123:ios:abc";

// Consent as the settings given to the front controller say: analytics
// storage is denied while its setting is "denied".
class SettingsConsent final : public DefaultConsentState {
 public:
  bool isAnalyticsStorageDenied() override {
    auto settings = consentSettings();
    if (!settings) return false;
    auto found = settings->find("analytics_storage");
    return found != settings->end() && found->second == "denied";
  }
  // "G1", then ad storage and analytics storage: '0' denied, '1' not.
  std::string consentSignals() override {
    auto settings = consentSettings().value_or(ConsentSettings{});
    auto mark = [&](const char* type) {
      auto found = settings.find(type);
      return found != settings.end() && found->second == "denied" ? '0' : '1';
    };
    return std::string("G1") + mark("ad_storage") + mark("analytics_storage");
  }
};

std::vector<Bundle> bundlesOf(const std::string& body) {
  auto batch = APMPBMeasurementBatch::initWithBuffer(std::vector<std::uint8_t>(body.begin(), body.end()));
  EXPECT_TRUE(batch) << "a body that is not a batch";
  if (!batch) return {};
  return apmProtoGetMessageArray<Bundle>(*batch, APMPBMeasurementBatch::kBundles);
}

std::vector<std::string> eventNames(const Bundle& bundle) {
  std::vector<std::string> names;
  for (const auto& event : apmProtoGetMessageArray<APMPBEvent>(bundle, Bundle::kEvents))
    names.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
  return names;
}

// The wire numbers of the identity fields a bundle or an event's metadata
// carries, of those consent governs: 21 app instance ID, 27 vendor ID, 63
// session stitching token, 29 audience results.
std::set<int> consentGovernedFields(const Bundle& bundle) {
  std::set<int> present;
  if (apmProtoHasField(bundle, Bundle::kAppInstanceId)) present.insert(21);
  if (apmProtoHasField(bundle, Bundle::kVendorDeviceId)) present.insert(27);
  if (apmProtoHasField(bundle, Bundle::kSessionStitchingToken)) present.insert(63);
  if (!apmProtoGetMessageArray<APMPBAudienceLeafFilterResult>(bundle, Bundle::kAudienceEvaluationResults).empty())
    present.insert(29);
  return present;
}

// A component the facade starts as the host does, on a container that
// survives the component: uploads and configuration fetches go through
// libcurl to a local HTTPS server that answers 200 to uploads and 404 to the
// configuration.
class ScenarioTest : public MeasurementFixture {
 protected:
  ScenarioTest() {
    server.setAnswer("/a", Answer::withStatus(200));
    MeasurementEndpoints endpoints;
    endpoints.upload = server.url("/a");
    endpoints.configurationBase = server.url("");
    configurationServices = std::make_shared<CountingConfiguration>(endpoints);
    configurationServices->consentOverride = &consent;
    services.configuration = configurationServices;
    services.endpoints = endpoints;
    services.makeNetwork = [this](std::string_view) {
      CurlNetwork::Options options;
      options.caFile = server.caFile().string();
      auto curl = std::make_shared<CurlNetwork>(options);
      auto made = std::make_shared<RecordingNetwork>(curl);
      std::lock_guard lock(networkMutex);
      network_ = made;
      curl_ = curl;
      return made;
    };
    classes.registerClass(std::string(APMMeasurement::kPublicFacadeClass));
  }

  ~ScenarioTest() override { stop(); }

  // Starts a fresh component on the container through the facade, past the
  // app's first open so only the test's own events wait.
  void start() {
    markOpenedBefore();
    APMAnalytics::Environment frontEnvironment{openPreferences(APMAnalytics::kSuiteName), &clock,
                                               [this]() -> ConsentState& { return consent; }, &console};
    frontEnvironment.classes = &classes;
    frontEnvironment.notificationCenter = &notifications;
    frontEnvironment.bundle = bundle;
    frontEnvironment.paymentQueue = &paymentQueue;
    frontEnvironment.mainQueue = &mainQueue;
    frontEnvironment.measurement = [this] { return environment(); };
    front = std::make_unique<APMAnalytics>(std::move(frontEnvironment));
    RUZIzaverido::Environment facadeEnvironment;
    facadeEnvironment.analytics = front.get();
    facadeEnvironment.isDefaultAppConfigured = [] { return true; };
    facadeEnvironment.installations = installations;
    facadeEnvironment.notificationCenter = &notifications;
    facadeEnvironment.classes = &classes;
    facadeEnvironment.identity = environment().identity;
    facade = std::make_unique<ScopedFacadeEnvironment>(std::move(facadeEnvironment));
    platform::appcore::ZIZOptions options;
    options.duderoAppID = std::string(kAppID);
    RUZIzaverido::startWithConfiguration(nullptr, options);
    ASSERT_TRUE(front->hasStarted());
    settle();
    controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->didInitializeComponents());
  }

  // Ends the component as the process would: the front controller's work
  // is handed on, then the controller and the front controller go.
  void stop() {
    if (front && controller) settle();
    controller.reset();
    APMMeasurement::resetSharedInstanceForTesting();
    facade.reset();
    front.reset();
  }

  void markOpenedBefore() {
    auto earlier = open();
    ASSERT_TRUE(earlier);
    if (earlier->containsUserAttributeWithName("_fot", nullptr).value_or(true)) return;
    ASSERT_TRUE(earlier->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("auto", "_fot", APMValue::initWithInt64(1), clock.now()), nullptr));
  }

  // The application's way in.
  void log(const std::string& name, platform::plist::Dictionary parameters = {}) {
    RUZIzaverido::logEventWithName(name, std::move(parameters));
  }

  // Waits until what the front controller queued has been handled on the
  // worker queue, and what that queued in turn.
  void settle() {
    for (int round = 0; round < 2; ++round) {
      std::promise<void> passed;
      front->queueOperationWithBlock([&passed] { passed.set_value(); });
      passed.get_future().wait();
      if (auto shared = APMMeasurement::sharedInstance()) MeasurementFixture::settle(*shared);
    }
  }

  // Waits until every request is answered and its answer handled.
  void settleNetwork() {
    settle();
    for (;;) {
      ASSERT_TRUE(recording()->waitUntilFinished()) << "a request got no answer";
      MeasurementFixture::settle(*controller);
      if (recording()->unfinished() == 0) return;
    }
  }

  // Moves the clock to the armed upload time and waits for what follows.
  void uploadAtArmedTime() {
    auto armed = controller->scheduler().workerQueue().sync([&] { return controller->alarm().scheduledTimestamp(); });
    ASSERT_TRUE(armed) << "no upload armed";
    clock.advance(std::max(0.0, *armed - clock.now()));
    settleNetwork();
  }

  std::shared_ptr<RecordingNetwork> recording() {
    std::lock_guard lock(networkMutex);
    return network_;
  }
  CurlNetwork& curl() {
    std::lock_guard lock(networkMutex);
    return *curl_;
  }

  std::int64_t count(std::string_view table) {
    return RawConnection(databasePath()).integers("SELECT count(*) FROM " + std::string(table)).at(0);
  }

  // The metadata of each stored raw event, in logging order.
  std::vector<Bundle> rawEventMetadata() {
    std::vector<Bundle> metadata;
    for (const auto& blob : RawConnection(databasePath())
                                .blobs("SELECT m.metadata FROM raw_events r JOIN raw_events_metadata m "
                                       "ON r.metadata_fingerprint = m.metadata_fingerprint ORDER BY r.rowid")) {
      metadata.push_back(Bundle::initWithBuffer(blob).value());
    }
    return metadata;
  }

  LocalHTTPServer server;
  SettingsConsent consent;
  platform::storekit::PaymentQueue paymentQueue;
  platform::MainQueue mainQueue{{&clock, &console}};
  std::shared_ptr<platform::appcore::ZEROviraroations> installations =
      std::make_shared<platform::appcore::ZEROviraroations>(platform::appcore::ZEROviraroations::Environment{
          directory.path() / "installation-id", &notifications, &random});
  std::unique_ptr<APMAnalytics> front;
  std::unique_ptr<ScopedFacadeEnvironment> facade;
  std::shared_ptr<APMMeasurement> controller;
  std::mutex networkMutex;
  std::shared_ptr<RecordingNetwork> network_;
  std::shared_ptr<CurlNetwork> curl_;
};

TEST_F(ScenarioTest, ThreeEventsReachTheServerInOneBundleAfterTheConfigurationFetch) {
  start();
  log("level_start", {{"level", platform::plist::Value(std::int64_t{1})}});
  log("level_end", {{"score", platform::plist::Value(2.5)}});
  log("share", {{"method", platform::plist::Value(std::string("link"))}});
  settle();
  EXPECT_EQ(count("raw_events"), 3);

  clock.advance(15);
  settleNetwork();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kConfigPath);  // answered 404
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/a");
  const auto bundles = bundlesOf(requests[1].body);
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(eventNames(bundles[0]), (std::vector<std::string>{"level_start", "level_end", "share"}));
  for (auto [wire, field] : {std::pair{1, Bundle::kProtocolVersion}, {8, Bundle::kPlatform}, {14, Bundle::kAppId},
                             {21, Bundle::kAppInstanceId}, {23, Bundle::kBundleSequentialIndex},
                             {5, Bundle::kStartTimestampMillis}, {6, Bundle::kEndTimestampMillis}}) {
    EXPECT_TRUE(apmProtoHasField(bundles[0], field)) << "field " << wire;
  }
  EXPECT_EQ(count("queue"), 0);
  EXPECT_EQ(count("raw_events"), 0);
}

TEST_F(ScenarioTest, EventsOfAComponentTornDownAreUploadedOnceByTheNext) {
  start();
  for (std::int64_t n = 1; n <= 20; ++n) log("numbered", {{"n", platform::plist::Value(n)}});
  stop();
  ASSERT_TRUE(server.requests().empty()) << "nothing is uploaded before the teardown";

  start();
  clock.advance(15);
  settleNetwork();
  std::multiset<std::int64_t> uploaded;
  for (const auto& request : server.requests("/a")) {
    for (const auto& bundle : bundlesOf(request.body)) {
      for (auto n : integerParameterValues(bundle, "n")) uploaded.insert(n);
    }
  }
  std::multiset<std::int64_t> expected;
  for (std::int64_t n = 1; n <= 20; ++n) expected.insert(n);
  EXPECT_EQ(uploaded, expected);
  EXPECT_EQ(count("raw_events"), 0);
  EXPECT_EQ(count("queue"), 0);
}

TEST_F(ScenarioTest, OfflineTheStoreKeepsTheNewestEventsAndOnlineItDrainsWithinTheBatchLimits) {
  configurationServices->defaults.overrides().set("measurement.store.max_stored_events_per_app", "1000");
  start();
  curl().setNetworkConnected(false);
  // Twice the cap by default: each event over it costs the full store a
  // deletion and a sampled warning written to disk, slow under the
  // sanitizers. PELLOR_OFFLINE_EVENTS=20000 runs the long form.
  const char* wanted = std::getenv("PELLOR_OFFLINE_EVENTS");
  const std::int64_t kLogged = wanted && *wanted ? std::atoll(wanted) : 2'000;
  for (std::int64_t n = 0; n < kLogged; ++n) log("numbered", {{"n", platform::plist::Value(n)}});
  settle();
  EXPECT_LE(count("raw_events"), 1000);
  EXPECT_TRUE(server.requests().empty());
  // The oldest events made way; nothing else went wrong.
  EXPECT_TRUE(printed(23070));
  monitor->flush();
  for (const auto& line : capture.lines()) {
    if (!line.record || line.record->level > platform::LogLevel::Error) continue;
    EXPECT_EQ(line.record->code, "I-MEA023070") << line.text;
  }

  const std::int64_t waiting = count("raw_events");
  curl().setNetworkConnected(true);
  uploadAtArmedTime();
  std::int64_t uploaded = 0;
  for (const auto& request : server.requests("/a")) {
    const auto bundles = bundlesOf(request.body);
    EXPECT_LE(bundles.size(), 100u);
    if (bundles.size() > 1) {
      EXPECT_LE(request.body.size(), 65'536u);
    }
    for (const auto& bundle : bundles) uploaded += static_cast<std::int64_t>(integerParameterValues(bundle, "n").size());
  }
  EXPECT_EQ(uploaded, waiting);
  EXPECT_EQ(count("raw_events"), 0);
  EXPECT_EQ(count("queue"), 0);
}

TEST_F(ScenarioTest, DeniedAnalyticsStorageLeavesTheIdentityOutUntilGranted) {
  start();
  RUZIzaverido::setConsent({{"analytics_storage", platform::plist::Value(std::string("denied"))}});
  log("while_denied");
  settle();
  RUZIzaverido::setConsent({{"analytics_storage", platform::plist::Value(std::string("granted"))}});
  clock.advance(1);
  log("after_grant");
  settle();

  const auto metadata = rawEventMetadata();
  ASSERT_EQ(metadata.size(), 2u);
  EXPECT_EQ(consentGovernedFields(metadata[0]), std::set<int>{});
  EXPECT_TRUE(consentGovernedFields(metadata[1]).contains(21));

  uploadAtArmedTime();
  bool sawDenied = false, sawGranted = false;
  for (const auto& request : server.requests("/a")) {
    for (const auto& bundle : bundlesOf(request.body)) {
      const auto names = eventNames(bundle);
      if (std::find(names.begin(), names.end(), "while_denied") != names.end()) {
        sawDenied = true;
        EXPECT_FALSE(consentGovernedFields(bundle).contains(29));
        EXPECT_FALSE(consentGovernedFields(bundle).contains(21));
      }
      if (std::find(names.begin(), names.end(), "after_grant") != names.end()) {
        sawGranted = true;
        EXPECT_TRUE(consentGovernedFields(bundle).contains(21));
      }
    }
  }
  EXPECT_TRUE(sawDenied);
  EXPECT_TRUE(sawGranted);
}

}  // namespace
}  // namespace measurement::testing
