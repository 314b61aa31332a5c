#pragma once

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/TestEndpoints.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMKeychainWrapper.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/testing/AppIdentity.h"
#include "measurement/foundation/testing/MonitorFixture.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace measurement::testing {

// Measurement controllers of this test: over its container, clock, classes,
// console and persisted settings, a notification centre and an application
// of its own, one identity, and a front controller, with the services in
// `services` (the engine's defaults until a test sets others). The modules
// above build their own fixtures on this one.
class ControllerFixture : public MonitorFixture {
 protected:
  ControllerFixture() {
    APMAnalytics::Environment front{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return frontControllerConsent(); }, &console};
    // What the front controller writes itself (personalized ads) goes to
    // this test's settings.
    front.measurement = [this] { return controllerEnvironment(); };
    analytics = std::make_unique<APMAnalytics>(std::move(front));
  }

  ~ControllerFixture() override { APMMeasurement::resetSharedInstanceForTesting(); }

  // The consent the front controller reads: that of the services' own
  // configuration unless a fixture above knows better.
  virtual ConsentState& frontControllerConsent() { return services.configuration->consent(); }

  // The environment of a controller of this test over `services`.
  APMMeasurement::Environment controllerEnvironment() {
    APMMeasurement::Environment environment;
    environment.services = std::make_shared<const MeasurementServices>(services);
    environment.persistedConfig = persistedConfig.get();
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) {
        auto identityEnvironment = appIdentityEnvironment(&clock, &random, &classes, kAppID);
        if (identitySupport) identityEnvironment.identitySupport = identitySupport;
        identity = APMIdentity::make(persistedConfig.get(), std::move(identityEnvironment));
      }
      return identity;
    };
    environment.analytics = analytics.get();
    environment.notificationCenter = &notifications;
    environment.application = [this]() -> platform::ui::Application& { return application; };
    environment.sharedPreferences = openPreferences("");
    environment.bundle = bundle;
    environment.container = &container;
    environment.clock = &clock;
    environment.classes = &classes;
    environment.console = &console;
    environment.keychain = &keychain;
    return environment;
  }

  // A controller over `services`, settled after its set-up; with `shared`
  // the process's shared instance, which the front controller reaches.
  std::shared_ptr<APMMeasurement> makeController(bool shared = false) {
    std::shared_ptr<APMMeasurement> controller;
    if (shared) {
      APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {}, controllerEnvironment());
      controller = APMMeasurement::sharedInstance();
    } else {
      controller = APMMeasurement::make(kAppID, true, false, {}, controllerEnvironment());
    }
    EXPECT_TRUE(controller);
    if (controller) settle(*controller);
    return controller;
  }

  // The shared controller, settled; null when it could not be made.
  std::shared_ptr<APMMeasurement> startSharedController() { return makeController(true); }

  // The measurement database in this test's container, whose limits are
  // those of `configuration` (the process's default configuration when
  // empty).
  std::shared_ptr<APMDatabase> openDatabase(
      std::function<std::shared_ptr<RemoteConfig>()> configuration = nullptr) {
    APMDatabase::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.configuration = std::move(configuration);
    Error error;
    auto database = APMDatabase::make(kMeasurementDatabaseName, *persistedConfig, &error, environment);
    EXPECT_TRUE(database) << error.debugDescription();
    return database;
  }

  // Waits for the worker queue, and for what its blocks queued in turn.
  static void settle(APMMeasurement& controller) {
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  // Runs `block` on the controller's worker queue and waits.
  static void onWorkerQueue(APMMeasurement& controller, const std::function<void()>& block) {
    controller.scheduler().workerQueue().sync(block);
  }

  // Declared first, so that they outlive the services and the front
  // controller that register with them.
  platform::NotificationCenter notifications;
  platform::ui::Application application;
  std::unique_ptr<APMPersistedConfig> persistedConfig = makePersistedConfig();
  MeasurementServices services = MeasurementServices::defaults(testEndpoints());
  std::unique_ptr<APMAnalytics> analytics;
  // The application package the controller reads; none: the process's.
  std::shared_ptr<platform::Bundle> bundle;
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
  // The device's advertising facts; empty: the default support over
  // `classes`. Read when the identity is made.
  std::shared_ptr<APMIdentitySupport> identitySupport;
  // The first-open count outlives reinstalls; kept with this test, not the
  // process's.
  platform::security::Keychain keychainStore{directory.path() / "keychain.plist"};
  APMKeychainWrapper keychain{keychainStore};
};

}  // namespace measurement::testing
