#pragma once

#include "DatabaseFixture.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/engine/testing/TestEndpoints.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/testing/AppIdentity.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/security/Keychain.h"
#include "platform/storekit/AdNetworkRegistration.h"
#include "platform/ui/Application.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace measurement::testing {

namespace fs = std::filesystem;

// The default configuration layer, with the consent state and the audience a
// test may set in their place before the controller is made; a test's layer
// derives from it and overrides what else it replaces.
class DefaultsConfiguration : public ConfigurationServices {
 public:
  explicit DefaultsConfiguration(MeasurementEndpoints endpoints = {})
      : defaults(std::move(endpoints)) {}

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override {
    return defaults.defaultRemoteConfig();
  }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    return defaults.makeRemoteConfig(appID, std::move(database));
  }
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override {
    // An override is returned as it is, and the database passed in goes unused; without one the
    // default layer builds the audience on that database.
    return audienceOverride ? audienceOverride : defaults.makeAudience(std::move(database));
  }
  std::shared_ptr<TCFClient> makeTCFClient() override { return defaults.makeTCFClient(); }
  ConsentState& consent() override {
    // Looked up on each call, so an override set after the fixture's constructor still takes
    // effect for later callers, including the analytics state, which asks through a lambda.
    return consentOverride ? *consentOverride : defaults.consent();
  }
  ConditionalUserProperties& conditionalUserProperties() override {
    return defaults.conditionalUserProperties();
  }

  DefaultConfigurationServices defaults;
  // Not owned: the object has to outlive the controller and the analytics state that reach it
  // through consent().
  ConsentState* consentOverride = nullptr;
  std::shared_ptr<Audience> audienceOverride;
};

// The default configuration layer, counting the configurations it makes:
// one per successful opening of the database in a set-up.
class CountingConfiguration final : public DefaultsConfiguration {
 public:
  using DefaultsConfiguration::DefaultsConfiguration;

  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    // Counted before the hook and the forced failure, so a set-up that fails here adds one as
    // well. A set-up that never opened the database does not get this far and leaves the count
    // alone.
    ++made;
    if (whenMade) whenMade();
    if (failRemoteConfig) return nullptr;
    return defaults.makeRemoteConfig(appID, std::move(database));
  }

  // Atomic because the worker queue increments it while the test thread reads it.
  std::atomic<int> made = 0;
  // Fails the set-up after the database has opened.
  std::atomic<bool> failRemoteConfig = false;
  // Runs on the worker queue as the set-up makes the configuration, after
  // the database opened and before the first open.
  std::function<void()> whenMade;
};

// The integer values of the parameter `name` over every event of the
// bundle, in event order.
inline std::vector<std::int64_t> integerParameterValues(const APMPBMeasurementBundle& bundle,
                                                        std::string_view name) {
  // A parameter that appears in several events gives one value for each appearance, and no match
  // gives an empty vector. With the values 1 and 2 in the first event and 3 in the second, the
  // result is 1, 2, 3.
  std::vector<std::int64_t> values;
  for (const auto& event :
       apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
    for (const auto& param : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
      if (apmProtoGetString(param, APMPBEventParam::kName) == name)
        values.push_back(apmProtoGetInt64(param, APMPBEventParam::kIntValue));
    }
  }
  return values;
}

class MeasurementFixture : public DatabaseFixture {
 protected:
  MeasurementFixture() {
    services = MeasurementServices::defaults(testEndpoints());
    services.configuration = configurationServices;
    // Reads the member when the controller asks for its network, not now, so a test can exchange
    // the fake or set it to null up to that moment.
    services.makeNetwork = [this](std::string_view) { return network; };
    analytics = std::make_unique<APMAnalytics>(APMAnalytics::Environment{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return configurationServices->consent(); }, &console});
    // The bundle is built from a real folder, so its Info.plist has to be written before the
    // Bundle is made below.
    const fs::path package = directory.path() / "package";
    EXPECT_TRUE(platform::files::createDirectories(package));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        package / "Info.plist",
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        R"(<key>CFBundleIdentifier</key><string>org.pellor.tests</string></dict></plist>)"));
    bundle = std::make_shared<platform::Bundle>(package, std::vector<std::string>{"en"},
                                                [](std::string_view) {});
  }

  // The shared instance may hold raw pointers to the members of this fixture. The destructor body
  // runs before the members are destroyed, so the reset lets go of the instance while they still
  // exist.
  ~MeasurementFixture() override { APMMeasurement::resetSharedInstanceForTesting(); }

  std::shared_ptr<APMIdentity> makeIdentity() {
    // Uses vudAppID as it stands at the call, so a test that wants another ID sets it before the
    // identity is first requested.
    return APMIdentity::make(persistedConfig.get(),
                             appIdentityEnvironment(&clock, &random, &classes, vudAppID));
  }

  APMMeasurement::Environment environment() {
    APMMeasurement::Environment environment;
    // A copy: changes to `services` after this call do not reach a controller made from the
    // returned environment. The configuration object behind the shared pointer stays the same one,
    // so its flags and counter still connect test and controller.
    environment.services = std::make_shared<const MeasurementServices>(services);
    environment.persistedConfig = persistedConfig.get();
    // Made at the first request and reused afterwards. The lock keeps two threads from making one
    // each, so the test can compare the controller's identity with the `identity` member.
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) identity = makeIdentity();
      return identity;
    };
    environment.analytics = analytics.get();
    environment.notificationCenter = &notifications;
    environment.application = [this]() -> platform::ui::Application& { return application; };
    environment.sharedPreferences = sharedPreferences;
    environment.bundle = bundle;
    environment.container = &container;
    environment.clock = &clock;
    environment.classes = &classes;
    environment.console = &console;
    environment.keychain = &keychain;
    // The controller draws from `rolls`, while makeIdentity() draws from `random`; making an
    // identity therefore does not shift the controller's sequence.
    environment.random = &rolls;
    environment.processInfo = &processInfo;
    environment.adNetwork = &adNetwork;
    environment.busyTimeout = busyTimeout;
    return environment;
  }

  // Returns once the start has settled, so a test can check its outcome straight away. The app ID
  // equals the default of vudAppID, so the two agree unless a test changes one. The controller is
  // separate from the shared instance.
  std::shared_ptr<APMMeasurement> makeController(bool enabled = true, bool deactivated = false) {
    auto controller =
        APMMeasurement::make("1:123:ios:abc", enabled, deactivated, {}, environment());
    EXPECT_TRUE(controller);
    settle(*controller);
    return controller;
  }

  // Waits for the worker queue, and for what its blocks queued in turn.
  static void settle(APMMeasurement& controller) {
    // One pass waits for what was queued before it. If block A queues B and B queues C, the first
    // pass covers A, the second B and the third C; a longer chain could still be running on
    // return.
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  platform::NotificationCenter notifications;
  platform::ui::Application application;
  // Set up by its initializer, so it already exists when the constructor body hands it to the
  // services and captures it for the analytics state.
  std::shared_ptr<CountingConfiguration> configurationServices =
      std::make_shared<CountingConfiguration>(testEndpoints());
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  // Declared before the wrapper that is built on it, since members are initialized in order of
  // declaration.
  platform::security::Keychain keychainStore{directory.path() / "keychain.plist"};
  APMKeychainWrapper keychain{keychainStore};
  platform::ProcessInfo processInfo;
  platform::storekit::AdNetworkRegistration adNetwork;
  MeasurementServices services;
  // The controller's own generator, so that its sequence is the test's.
  platform::SeededRandom rolls{2024};
  std::unique_ptr<APMAnalytics> analytics;
  std::shared_ptr<const platform::Bundle> bundle;
  std::string vudAppID = "1:123:ios:abc";
  // Guards `identity`, which is filled in by whichever thread asks first.
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
};

}  // namespace measurement::testing
