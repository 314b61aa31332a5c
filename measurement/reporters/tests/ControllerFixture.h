#pragma once

#include "SessionsFixture.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/TestEndpoints.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/testing/AppIdentity.h"

#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace measurement::testing {

// Measurement controllers of this test: its container, clock, classes,
// notification centre and one identity, over the reporter services a test
// gives.
class ControllerFixture : public SessionsFixture {
 protected:
  ControllerFixture() {
    analytics = std::make_unique<APMAnalytics>(APMAnalytics::Environment{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return configuration.consent(); }, &console});
    package = makePackage("1.0.1", {}, "receipt", false);
  }

  ~ControllerFixture() override { APMMeasurement::resetSharedInstanceForTesting(); }

  // A controller, settled after its set-up, over `services` with `reporters`;
  // with `shared` the process's shared instance, which the front controller
  // reaches.
  std::shared_ptr<APMMeasurement> makeController(
      std::shared_ptr<ReporterServices> reporters,
      MeasurementServices services =
          MeasurementServices::defaults(measurement::testing::testEndpoints()),
      bool shared = false) {
    auto environment = measurementEnvironment(std::move(reporters), std::move(services));
    std::shared_ptr<APMMeasurement> controller;
    if (shared) {
      APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {},
                                                        std::move(environment));
      controller = APMMeasurement::sharedInstance();
    } else {
      controller = APMMeasurement::make(kAppID, true, false, {}, std::move(environment));
    }
    EXPECT_TRUE(controller);
    if (controller) settle(*controller);
    return controller;
  }

  // The environment of a controller of this test over `services` with
  // `reporters`, its front controller `analytics`.
  APMMeasurement::Environment measurementEnvironment(
      std::shared_ptr<ReporterServices> reporters,
      MeasurementServices services =
          MeasurementServices::defaults(measurement::testing::testEndpoints())) {
    services.reporters = std::move(reporters);
    APMMeasurement::Environment environment;
    environment.services = std::make_shared<const MeasurementServices>(std::move(services));
    environment.persistedConfig = persistedConfig.get();
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) {
        auto environment = appIdentityEnvironment(&clock, &random, &classes, kAppID);
        if (identitySupport) environment.identitySupport = identitySupport;
        identity = APMIdentity::make(persistedConfig.get(), std::move(environment));
      }
      return identity;
    };
    environment.analytics = analytics.get();
    environment.notificationCenter = &notifications;
    environment.application = [this]() -> platform::ui::Application& { return application; };
    environment.sharedPreferences = openPreferences("");
    environment.bundle = package;
    environment.container = &container;
    environment.clock = &clock;
    environment.classes = &classes;
    environment.console = &console;
    environment.keychain = &keychain;
    return environment;
  }

  // First opened an hour ago, the first open stored and its session going
  // on: a controller started now is a later start that logs nothing to
  // upload.
  void firstOpenedAnHourAgo() {
    const double now = clock.now();
    const std::int64_t nowMillis = millisecondsFromSeconds(now);
    persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis - 3'600'000);
    persistedConfig->set(settings::lastSessionActivityClockTime, now);
    auto database = openDatabase();
    EXPECT_TRUE(database && database->updateUserAttribute(
                                *APMUserAttribute::initWithOrigin(
                                    "auto", "_fot", APMValue::initWithInt64(nowMillis), now),
                                nullptr));
  }

  // Waits for the worker queue, and for what its blocks queued in turn.
  static void settle(APMMeasurement& controller) {
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  // Runs `block` on the controller's worker queue and waits.
  static void onWorkerQueue(APMMeasurement& controller, const std::function<void()>& block) {
    controller.scheduler().workerQueue().sync(block);
  }

  static constexpr std::string_view kAppID = "1:123:ios:abc";
  std::unique_ptr<APMAnalytics> analytics;
  std::shared_ptr<platform::Bundle> package;
  platform::ui::Application application;
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
  // The first-open count outlives reinstalls; kept with this test, not the
  // process's.
  platform::security::Keychain keychainStore{directory.path() / "keychain.plist"};
  APMKeychainWrapper keychain{keychainStore};
  // The device's advertising facts; empty: the default support over
  // `classes`. Read when the identity is made.
  std::shared_ptr<APMIdentitySupport> identitySupport;
};

}  // namespace measurement::testing
