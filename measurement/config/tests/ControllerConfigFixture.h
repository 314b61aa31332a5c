#pragma once

#include "ConfigFixture.h"

#include "measurement/config/APMTCFClient.h"
#include "measurement/config/MeasurementConfigurationServices.h"
#include "measurement/config/RemoteConfigServices.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/engine/testing/TestEndpoints.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/testing/AppIdentity.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// A measurement controller over this test's container whose configuration
// layer is this module's.
class ControllerConfigFixture : public StoreFixture {
 protected:
  ControllerConfigFixture() {
    services = MeasurementServices::defaults(testEndpoints());
    services.configuration = std::make_shared<RemoteConfigServices>(services.configuration, experimentManager);
    APMAnalytics::Environment front{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return services.configuration->consent(); }, &console};
    // What the front controller writes itself (personalized ads) goes to
    // this test's settings.
    front.measurement = [this] { return controllerEnvironment(); };
    analytics = std::make_unique<APMAnalytics>(std::move(front));
    bundle = makePackage();
  }
  ~ControllerConfigFixture() override { APMMeasurement::resetSharedInstanceForTesting(); }

  APMMeasurement::Environment controllerEnvironment() {
    APMMeasurement::Environment environment;
    environment.services = std::make_shared<const MeasurementServices>(services);
    environment.persistedConfig = persistedConfig.get();
    environment.identity = [this] {
      std::lock_guard lock(identityMutex);
      if (!identity) {
        identity = APMIdentity::make(persistedConfig.get(),
                                     appIdentityEnvironment(&clock, &random, &classes, kAppID));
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
    return environment;
  }

  // Waits for the worker queue, and for what its blocks queued in turn.
  static void settle(APMMeasurement& controller) {
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  // Makes the shared controller over this fixture's environment and lets its
  // set-up finish; null when it could not be made.
  std::shared_ptr<APMMeasurement> startSharedController() {
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {}, controllerEnvironment());
    auto controller = APMMeasurement::sharedInstance();
    if (controller) settle(*controller);
    return controller;
  }

  // This module's configuration over the defaults, its age read on the
  // test's clock.
  std::shared_ptr<RemoteConfigServices> remoteConfigServices() {
    APMRemoteConfig::Environment configEnvironment;
    configEnvironment.clock = &clock;
    return std::make_shared<RemoteConfigServices>(MeasurementServices::defaults(testEndpoints()).configuration,
                                                  experimentManager, configEnvironment);
  }

  // Starts the shared controller over `services` and the scripted network,
  // then has it fetch `served`.
  std::shared_ptr<APMMeasurement> startWithServedConfiguration(
      const APMPBMeasurementConfig& served) {
    services.makeNetwork = [network = network](std::string_view) { return network; };
    scopedServices.emplace(services);
    database.reset();  // the controller opens the file itself
    auto controller = startSharedController();
    if (!controller) return nullptr;
    FakeNetwork::Answer answer;
    answer.body = served.protoBuffer().value();
    controller->scheduler().workerQueue().sync([&] {
      network->setAnswer(
          pathOfURL(controller->remoteConfigInstance()->remoteConfigURL("ios", 0, 0).value_or("")),
          answer);
      controller->fetchRemoteConfig();
    });
    settle(*controller);
    return controller;
  }

  // Logs `name` through the controller's event road.
  void logEvent(APMMeasurement& controller, std::string_view name) {
    controller.scheduler().workerQueue().sync([&] {
      auto event = APMEvent::initWithOrigin("app", true, name, clock.now(), 0, {});
      ASSERT_TRUE(event);
      controller.handleEventOnWorkerQueue(*event);
    });
  }

  // Uploads what waits; the bundles of every batch posted since the last
  // call (a fetch uploads too).
  std::vector<APMPBMeasurementBundle> upload(APMMeasurement& controller) {
    controller.scheduler().workerQueue().sync([&] { controller.uploadData(); });
    settle(controller);
    std::vector<APMPBMeasurementBundle> bundles;
    const auto requests = network->requests();
    const auto seen = std::exchange(seenRequests, requests.size());
    for (auto i = seen; i < requests.size(); ++i) {
      if (requests[i].method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(requests[i].body);
      EXPECT_TRUE(batch);
      if (!batch) continue;
      for (auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
               *batch, APMPBMeasurementBatch::kBundles)) {
        bundles.push_back(std::move(bundle));
      }
    }
    return bundles;
  }

  // The app's preferences holding the TCF keys of a CMP that grants the
  // vendor every purpose.
  std::shared_ptr<APMUserDefaults> allGrantedTCFKeys() {
    auto standard = openPreferences("");
    standard->setObject(platform::plist::Value(1), APMTCFData::kAdvertiserConsentModeKey);
    standard->setObject(platform::plist::Value(std::string(754, '0') + "1"),
                        APMTCFData::kVendorConsentsKey);
    standard->setObject(platform::plist::Value(300), APMTCFData::kCmpSDKIDKey);
    standard->setObject(platform::plist::Value(1), APMTCFData::kGdprAppliesKey);
    standard->setObject(platform::plist::Value(4), APMTCFData::kPolicyVersionKey);
    standard->setObject(platform::plist::Value("1111111"), APMTCFData::kPurposeConsentsKey);
    return standard;
  }

  // This module's consent state and TCF reader over `base`; the reader
  // reads `standard` and sets consent through the fixture's front
  // controller.
  std::shared_ptr<ConfigurationServices> tcfServices(std::shared_ptr<ConfigurationServices> base,
                                                     std::shared_ptr<APMUserDefaults> standard) {
    return std::make_shared<TCFConfigurationServices>(
        std::make_shared<MeasurementConfigurationServices>(std::move(base)),
        [this, standard]() -> std::shared_ptr<TCFClient> {
          return std::make_shared<APMTCFClient>(
              std::make_shared<APMTCFAnalyticsFrontController>(
                  [this]() -> APMAnalytics& { return *analytics; }),
              APMTCFData(standard, *bundle), openPreferences(APMTCFClient::kSuiteName));
        });
  }

  static std::vector<std::string> eventNames(const APMPBMeasurementBundle& bundle) {
    std::vector<std::string> names;
    for (const auto& event :
         apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
      names.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
    }
    return names;
  }

  std::shared_ptr<FakeExperimentClient> experimentClient = std::make_shared<FakeExperimentClient>();
  std::shared_ptr<FakeExperimentManager> experimentManager =
      std::make_shared<FakeExperimentManager>(experimentClient);
  MeasurementServices services;
  std::unique_ptr<APMAnalytics> analytics;
  std::shared_ptr<const platform::Bundle> bundle;
  platform::NotificationCenter notifications;
  platform::ui::Application application;
  std::mutex identityMutex;
  std::shared_ptr<APMIdentity> identity;
  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  std::optional<ScopedMeasurementServices> scopedServices;
  std::size_t seenRequests = 0;
};

}  // namespace measurement::testing
