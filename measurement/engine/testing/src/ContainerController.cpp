/*
 * Assembles a complete measurement environment over one container directory, with a fake network
 * in place of the wire, and starts a controller in it. Parts builds and owns the collaborators in
 * order of dependency, and its environment() hands a controller pointers to them. start() makes a
 * controller of its own from that environment, while startFrontController() goes through
 * APMAnalytics and picks up the process's shared instance. Both wait for the worker queue and
 * answer null when the components did not initialize. Controllers point into Parts, so a caller
 * has to let go of the returned pointer before this object is destroyed.
 */
#include "measurement/engine/testing/ContainerController.h"

#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMASLLogger.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/testing/AppIdentity.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Random.h"
#include "platform/preferences/Preferences.h"
#include "platform/security/Keychain.h"
#include "platform/storekit/PaymentQueue.h"

#include <future>


namespace measurement::testing {

namespace {

constexpr std::string_view kBundleIdentifier = "org.pellor.measurement";

}  // namespace

struct ContainerController::Parts {
  // The order of the steps matters: the preferences come first because openPreferences() reads
  // them, then the monitor and its hooks, the persisted settings, the services and last the front
  // controller, which refers to the others.
  explicit Parts(const Options& options)
      : container(options.container),
        clock(options.clock ? options.clock : &platform::SystemClock::shared()),
        keychainStore(options.container / "keychain.plist"),
        keychain(keychainStore) {
    console.setLevel(platform::LogLevel::Error);
    (void)container.createStandardDirectories();
    preferences = std::make_unique<platform::Preferences>(
        container, std::string(kBundleIdentifier),
        platform::UserDefaultsOptions{&preferencesQueue, &console});
    sharedPreferences = openPreferences("");

    APMMonitor::Environment monitorEnvironment;
    monitorEnvironment.sharedPreferences = sharedPreferences;
    monitorEnvironment.monitorSuite = openPreferences(kMonitorSuiteName);
    monitorEnvironment.isInstalledFromStore = [] { return false; };
    monitorEnvironment.classes = &classes;
    monitorEnvironment.clock = clock;
    monitorEnvironment.random = &random;
    monitor = std::make_shared<APMMonitor>(6, APMASLLogger(&console), 110100,
                                           std::move(monitorEnvironment));
    FoundationHooks hooks;
    hooks.monitor = monitor;
    // In place before the persisted settings and controllers are built. The member is declared
    // ahead of them as well, so it is destroyed after them.
    scopedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));

    APMPersistedConfig::Environment settings;
    settings.container = &container;
    settings.clock = clock;
    settings.random = &random;
    settings.console = &console;
    settings.sharedPreferences = sharedPreferences;
    // A request to forget a preferences suite does nothing here.
    settings.forgetPreferencesSuite = [](std::string_view) {};
    persistedConfig = APMPersistedConfig::make(std::string(kBundleIdentifier), settings);

    // Applied before the services are assembled, so a controller already finds these overrides
    // when it starts.
    for (const auto& [key, value] : options.settings) configuration->overrides().set(key, value);
    MeasurementServices measurementServices = MeasurementServices::defaults();
    if (options.services) {
      // Services given by the caller keep their own configuration; only the default services are
      // pointed at the one held here.
      measurementServices = *options.services;
    } else {
      measurementServices.configuration = configuration;
    }
    // Replaces the network factory even in services the caller supplied. Each call makes a new
    // FakeNetwork without scripted answers, so its requests get status 200 and an empty body. The
    // flag is captured by value because `options` is only borrowed for the constructor.
    measurementServices.makeNetwork = [connected = options.networkConnected](std::string_view) {
      auto network = std::make_shared<FakeNetwork>();
      network->setNetworkConnected(connected);
      return network;
    };
    services = std::make_shared<const MeasurementServices>(std::move(measurementServices));
    const auto package = options.container / "package";
    (void)platform::files::createDirectories(package);
    bundle = std::make_shared<platform::Bundle>(package, std::vector<std::string>{"en"},
                                                [](std::string_view) {});

    APMAnalytics::Environment front{openPreferences(APMAnalytics::kSuiteName), clock,
                                    [this]() -> ConsentState& { return configuration->consent(); },
                                    &console};
    // The facade is present, so the front controller starts for it.
    classes.registerClass(std::string(APMMeasurement::kPublicFacadeClass));
    front.classes = &classes;
    front.bundle = bundle;
    front.notificationCenter = &notifications;
    front.paymentQueue = &paymentQueue;
    // Evaluated when the front controller asks, not now: environment() reads `analytics`, which is
    // still null until the next statement has finished.
    front.measurement = [this] { return environment(); };
    analytics = std::make_unique<APMAnalytics>(std::move(front));
  }

  // Needs `preferences` to be set. Each call makes a new wrapper over the same underlying
  // preferences.
  std::shared_ptr<APMUserDefaults> openPreferences(std::string_view name) {
    return std::make_shared<APMUserDefaults>(
        name, APMUserDefaults::Environment{preferences.get(), &console});
  }

  std::shared_ptr<APMIdentity> makeIdentity() {
    return APMIdentity::make(
        persistedConfig.get(),
        appIdentityEnvironment(clock, &random, &classes, kAppID, kBundleIdentifier));
  }

  // Mixes shared pointers with plain pointers to members, so the result and whatever is made from
  // it must not outlive this object.
  APMMeasurement::Environment environment() {
    APMMeasurement::Environment environment;
    environment.services = services;
    environment.persistedConfig = persistedConfig.get();
    // Made on first request and then kept, so controllers built from this environment share one
    // identity. The lock keeps two threads from each making their own.
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) identity = makeIdentity();
      return identity;
    };
    environment.analytics = analytics.get();
    environment.sharedPreferences = sharedPreferences;
    environment.bundle = bundle;
    environment.container = &container;
    environment.clock = clock;
    environment.classes = &classes;
    environment.console = &console;
    environment.keychain = &keychain;
    environment.notificationCenter = &notifications;
    return environment;
  }

  // Members are destroyed in reverse order, so whatever others point to, such as the container,
  // console and classes, stands first and goes last.
  platform::Container container;
  platform::Clock* clock;
  platform::Console console;
  // The fixed seed gives the same sequence of random values on each run.
  platform::SeededRandom random{7};
  platform::ClassRegistry classes;
  platform::NotificationCenter notifications;
  platform::storekit::PaymentQueue paymentQueue;
  // Declared before the preferences that are given a pointer to it, so it outlives them.
  platform::SerialQueue preferencesQueue{"preferences", {nullptr, &console}};
  std::unique_ptr<platform::Preferences> preferences;
  std::shared_ptr<APMUserDefaults> sharedPreferences;
  std::shared_ptr<APMMonitor> monitor;
  std::unique_ptr<ScopedFoundationHooks> scopedHooks;
  std::unique_ptr<APMPersistedConfig> persistedConfig;
  // Initialized here rather than in the constructor's body, which already writes overrides into
  // it.
  std::shared_ptr<DefaultConfigurationServices> configuration =
      std::make_shared<DefaultConfigurationServices>();
  std::shared_ptr<const MeasurementServices> services;
  std::unique_ptr<APMAnalytics> analytics;
  std::shared_ptr<const platform::Bundle> bundle;
  // Must precede the wrapper below, which is constructed from it.
  platform::security::Keychain keychainStore;
  APMKeychainWrapper keychain;
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
};

ContainerController::ContainerController(Options options)
    : parts_(std::make_unique<Parts>(options)) {}

ContainerController::~ContainerController() {
  // The controller's worker queue drains before the parts it uses go.
  controller_.reset();
  // Done in the body because the parts are destroyed only after it, and the shared instance may
  // still point to them.
  if (shared_) APMMeasurement::resetSharedInstanceForTesting();
}

std::shared_ptr<APMMeasurement> ContainerController::start() {
  controller_ = APMMeasurement::make(kAppID, true, false, {}, parts_->environment());
  if (!controller_) return nullptr;
  // One pass waits for what is queued at that moment, not for what those blocks add. If block A
  // queues B and B queues C, the first pass covers A, the second B and the third C.
  for (int i = 0; i < 3; ++i) controller_->scheduler().workerQueue().sync([] {});
  // A controller that exists but did not set up its components is dropped, so the caller sees null
  // as for one that could not be made.
  if (!controller_->didInitializeComponents()) controller_.reset();
  return controller_;
}

std::shared_ptr<APMMeasurement> ContainerController::startFrontController() {
  // Set before anything can fail, so the destructor resets the shared instance even after an
  // unsuccessful start.
  shared_ = true;
  APMAnalytics& front = *parts_->analytics;
  front.startWithAppID(kAppID, "fa");
  if (!front.hasStarted()) return nullptr;
  // Lets the front controller's queued work finish before the shared instance is looked up.
  settle();
  controller_ = APMMeasurement::sharedInstance();
  if (!controller_) return nullptr;
  for (int i = 0; i < 3; ++i) controller_->scheduler().workerQueue().sync([] {});
  if (!controller_->didInitializeComponents()) controller_.reset();
  return controller_;
}

APMAnalytics& ContainerController::frontController() { return *parts_->analytics; }

platform::Console& ContainerController::console() { return parts_->console; }

// Work can pass between the analytics queue and the worker queue, so both are waited for in turn,
// twice. The operation queue must already be open, since a held operation would leave the wait
// without an end.
void ContainerController::settle() {
  for (int round = 0; round < 2; ++round) {
    std::promise<void> passed;
    parts_->analytics->queueOperationWithBlock([&passed] { passed.set_value(); });
    passed.get_future().wait();
    // Prefers the controller started here and falls back to the shared one, which is how
    // startFrontController() settles before `controller_` is set. With neither, only the analytics
    // queue is waited for.
    if (auto controller = controller_ ? controller_ : APMMeasurement::sharedInstance()) {
      for (int i = 0; i < 3; ++i) controller->scheduler().workerQueue().sync([] {});
    }
  }
}

// The configuration whose consent the front controller reads. Services supplied through the
// options use their own instead.
DefaultConfigurationServices& ContainerController::configuration() {
  return *parts_->configuration;
}

}  // namespace measurement::testing
