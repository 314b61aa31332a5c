#pragma once

#include "EventFixture.h"

#include "measurement/engine/APMAppDelegateInterceptor.h"

#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/storekit/PaymentQueue.h"

#include <any>
#include <future>
#include <mutex>
#include <thread>

namespace measurement::testing {

// The screen-view reporter and the reporters' seams the front controller
// hands things to, recording what they get.
class FrontScreens final : public ScreenViewReporter {
 public:
  bool isAppActive() override { return true; }
  RawParameters screenParameters() override {
    std::lock_guard lock(mutex);
    return current;
  }
  void trackScreenWithParameters(const RawParameters& parameters, double timestamp) override {
    std::lock_guard lock(mutex);
    tracked.emplace_back(parameters, timestamp);
  }
  void setScreenName(std::optional<std::string> name, std::optional<std::string>) override {
    std::lock_guard lock(mutex);
    named.push_back(name.value_or("(nil)"));
  }

  std::mutex mutex;
  RawParameters current;
  std::vector<std::pair<RawParameters, double>> tracked;
  std::vector<std::string> named;
};

class FrontReporters final : public DefaultReporterServices {
 public:
  ScreenViewReporter& screenViewReporter() override { return screens; }
  void handleNonFirstOpenEventURL(APMMeasurement&, std::string_view url, double time) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(std::string(url), time);
  }
  std::optional<std::string> deepLinkFromUserActivity(
      const platform::plist::Dictionary& activity) override {
    auto found = activity.find("webpageURL");
    if (found == activity.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
  }
  void filterPurchaseTransactions(APMMeasurement&, PaymentTransactions transactions,
                                  std::function<void(PaymentTransactions)> callback) override {
    // Everything but failed transactions passes.
    std::erase_if(transactions, [](const auto& transaction) {
      return transaction.transactionState == platform::storekit::TransactionState::Failed;
    });
    callback(std::move(transactions));
  }
  void paymentQueueUpdatedFilteredTransactions(const PaymentTransactions& transactions) override {
    std::lock_guard lock(mutex);
    purchases.push_back(transactions.size());
  }
  void setUserData(APMMeasurement&, const platform::plist::Dictionary& data) override {
    std::lock_guard lock(mutex);
    userData.push_back(data);
  }
  void logTransaction(const StoreTransaction& transaction) override {
    std::lock_guard lock(mutex);
    transactions.push_back(transaction.productID);
    storeTransactions.push_back(transaction);
  }

  FrontScreens screens;
  std::mutex mutex;
  std::vector<std::pair<std::string, double>> opened;
  std::vector<std::size_t> purchases;
  std::vector<std::string> transactions;
  std::vector<StoreTransaction> storeTransactions;
  std::vector<platform::plist::Dictionary> userData;
};

// The default consent state with the answers a test sets.
class TestConsent final : public DefaultConsentState {
 public:
  bool isAnalyticsStorageDenied() override { return analyticsDenied; }
  bool isAdUserDataDenied() override {
    auto settings = consentSettings();
    if (!settings) return false;
    auto found = settings->find("ad_user_data");
    return found != settings->end() && found->second == "denied";
  }
  bool didAdUserDataConsentChange(bool previouslyDenied) override {
    return previouslyDenied != isAdUserDataDenied();
  }
  std::optional<bool> adPersonalization() override { return personalization; }
  void unsetAdPersonalization() override { personalization.reset(); }

  std::atomic<bool> analyticsDenied = false;
  std::optional<bool> personalization;
};

// The default configuration layer over the test's consent state, whose
// configurations carry the consent defaults and settings the test sets.
class FrontConfiguration final : public DefaultsConfiguration {
 public:
  class Config final : public DefaultRemoteConfig {
   public:
    Config(std::string appID, std::shared_ptr<const SettingOverrides> overrides,
           std::shared_ptr<const ConsentSettings> consentDefaults)
        : DefaultRemoteConfig(std::move(appID), std::move(overrides), {}),
          consentDefaults_(std::move(consentDefaults)) {}
    ConsentSettings consentDefaults() override { return *consentDefaults_; }

   private:
    std::shared_ptr<const ConsentSettings> consentDefaults_;
  };

  explicit FrontConfiguration(ConsentState& consent) { consentOverride = &consent; }

  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase>) override {
    return std::make_shared<Config>(std::string(appID), overrides, consentDefaults);
  }

  std::shared_ptr<SettingOverrides> overrides = std::make_shared<SettingOverrides>();
  // Set before start.
  std::shared_ptr<ConsentSettings> consentDefaults = std::make_shared<ConsentSettings>();
};

struct Intercepted {
  std::string origin;
  std::string name;
  RawParameters parameters;
  double timestamp;
};

// A front controller of its own over the event fixture's controller
// environment, with its own classes, notifications, payment queue and main
// queue. The facade class is registered, as the process's facade does.
class FrontControllerTest : public EventFixture {
 protected:
  FrontControllerTest() {
    services.reporters = reporters;
    // Front and controller share a consent state the test steers.
    services.configuration = configuration;
    classes.registerClass(std::string(APMMeasurement::kPublicFacadeClass));
    makeFront();
  }

  // A new front controller (before any start) taking at most
  // `maxPendingEvents` events at once.
  void makeFront(std::int64_t maxPendingEvents = APMAnalytics::kMaxPendingEvents) {
    front.reset();
    APMAnalytics::Environment frontEnvironment{openPreferences(APMAnalytics::kSuiteName), &clock,
                                               [this]() -> ConsentState& { return consentState; },
                                               &console};
    frontEnvironment.classes = &classes;
    frontEnvironment.notificationCenter = &notifications;
    frontEnvironment.bundle = bundle;
    frontEnvironment.identifiers = &identifiers;
    frontEnvironment.paymentQueue = &paymentQueue;
    frontEnvironment.mainQueue = &mainQueue;
    frontEnvironment.random = &frontRandom;
    frontEnvironment.measurement = [this] { return environment(); };
    frontEnvironment.maxPendingEvents = maxPendingEvents;
    front = std::make_unique<APMAnalytics>(std::move(frontEnvironment));
  }

  ~FrontControllerTest() override {
    // A block still queued on the worker holds the controller while it runs;
    // were it the last holder, the controller would go on the worker thread
    // after this fixture's clock and suites.
    if (controller) settle(*controller);
    // The controller reaches its front controller until it is gone.
    controller.reset();
    database.reset();
    APMMeasurement::resetSharedInstanceForTesting();
    front.reset();
  }

  void startFront(APMStartOptions options = {}, std::string_view origin = "fa") {
    if (openedBefore) markOpenedBefore();
    front->startWithAppID("1:123:ios:abc", origin, options);
    if (!front->hasStarted()) return;
    passFront();
    controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    settle(*controller);
    database = controller->database();
  }

  // Waits until everything the front controller queued so far has passed
  // its analytics queue (only once started).
  void passFront() {
    std::promise<void> passed;
    front->queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
  }
  // Waits for the road front → controller → listeners.
  void settleRoad() {
    passFront();
    if (controller) settle(*controller);
    passFront();
  }

  // The message the action leaves in the health record (level 2 is never
  // printed, only sampled). Moves the clock a day on: only without a
  // controller.
  std::string sampledMessage(const std::function<void()>& action) {
    action();
    passFront();
    const std::string health = takeSampled();
    return health.substr(health.find(':', health.find(':') + 1) + 1);
  }

  void intercept() {
    front->setLogEventInterceptor([this](std::string_view origin, std::string_view name,
                                         const RawParameters& parameters, double timestamp) {
      std::lock_guard lock(interceptedMutex);
      intercepted.push_back({std::string(origin), std::string(name), parameters, timestamp});
    });
  }
  std::vector<Intercepted> interceptedEvents() {
    std::lock_guard lock(interceptedMutex);
    return intercepted;
  }

  void listen() {
    front->addLogEventListener([this](const APMEvent& event) {
      std::lock_guard lock(interceptedMutex);
      heard.push_back(event);
    });
  }
  std::vector<APMEvent> heardEvents() {
    std::lock_guard lock(interceptedMutex);
    return heard;
  }

  TestConsent consentState;
  // Draws only the front controller's reset IDs.
  platform::SeededRandom frontRandom{11};
  std::shared_ptr<FrontConfiguration> configuration =
      std::make_shared<FrontConfiguration>(consentState);
  std::shared_ptr<FrontReporters> reporters = std::make_shared<FrontReporters>();
  APMIdentifiers identifiers{[] { return std::shared_ptr<APMIdentity>(); }, &random};
  platform::storekit::PaymentQueue paymentQueue;
  platform::MainQueue mainQueue{{&clock, &console}};
  std::unique_ptr<APMAnalytics> front;

  std::mutex interceptedMutex;
  std::vector<Intercepted> intercepted;
  std::vector<APMEvent> heard;
};

inline std::optional<APMValue> parameterOf(const APMEvent& event, std::string_view name) {
  auto found = event.parameters().find(name);
  if (found == event.parameters().end()) return std::nullopt;
  return found->second;
}

}  // namespace measurement::testing
