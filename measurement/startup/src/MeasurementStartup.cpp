#include "measurement/startup/MeasurementStartup.h"

#include "measurement/config/APMAudience.h"
#include "measurement/config/APMConditionalUserPropertyController.h"
#include "measurement/config/APMEManager.h"
#include "measurement/config/APMETaskManager.h"
#include "measurement/config/APMTCFClient.h"
#include "measurement/config/MeasurementConfigurationServices.h"
#include "measurement/config/RemoteConfigServices.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/RUZIzaveridoConnector.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/interpreter/binding/InterpreterBinding.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"

#include <atomic>
#include <future>
#include <mutex>
#include <utility>

namespace measurement {

namespace {

using platform::appcore::ZIZAnalyticsConfiguration;
using platform::appcore::ZIZApp;
using platform::appcore::ZIZOptions;

// A start-up on a clock of its own dates conditional-property requests by
// it, as its controller dates the events that time them out; the program's
// own keeps the shared keeper.
std::shared_ptr<APMConditionalUserPropertyController> conditionalProperties(platform::Clock* clock) {
  if (!clock) return nullptr;
  APMConditionalUserPropertyController::Environment environment;
  environment.clock = clock;
  return APMConditionalUserPropertyController::make(std::move(environment));
}

std::shared_ptr<ConfigurationServices> configurationLayer(
    std::shared_ptr<ConfigurationServices> defaults, platform::Clock* clock) {
  APMRemoteConfig::Environment remoteConfig;
  remoteConfig.clock = clock;
  remoteConfig.eventEditingFactory = std::make_shared<InterpreterEventEditingFactory>();
  std::shared_ptr<ConfigurationServices> layer =
      std::make_shared<RemoteConfigServices>(std::move(defaults), nullptr, std::move(remoteConfig));
  layer = std::make_shared<MeasurementConfigurationServices>(std::move(layer));
  layer = std::make_shared<AudienceConfigurationServices>(std::move(layer));
  layer = std::make_shared<ConditionalUserPropertyConfigurationServices>(
      std::move(layer), conditionalProperties(clock));
  return std::make_shared<TCFConfigurationServices>(std::move(layer));
}

std::shared_ptr<ReporterServices> reporterLayer(platform::Clock* clock, bool ownFrontController) {
  MeasurementReporterServices::Environment reporting;
  reporting.clock = clock;
  reporting.sessions.clock = clock;
  // The view controllers reach the process's screen-view reporter; a
  // start-up of its own (tests, measuring runs) keeps its screens apart.
  if (!ownFrontController) reporting.screenViewReporter = APMScreenViewReporter::sharedInstance();
  return std::make_shared<MeasurementReporterServices>(std::move(reporting));
}

// The start-up in force; the program's own gives way to one made before it.
std::atomic<MeasurementStartup*> active = nullptr;

}  // namespace

MeasurementStartup::MeasurementStartup(Environment environment) {
  active = this;
  if (environment.container) platform::Container::setProcessDefault(*environment.container);
  platform::Clock* clock = environment.clock;

  MeasurementServices services =
      MeasurementServices::defaults(environment.endpoints.value_or(MeasurementEndpoints{}));
  services.configuration = configurationLayer(std::move(services.configuration), clock);
  services.reporters = reporterLayer(clock, clock != nullptr);
  services.interpreter = std::make_shared<InterpreterRuntimeServices>();
  if (environment.makeNetwork) services.makeNetwork = std::move(environment.makeNetwork);
  services_ = std::make_shared<const MeasurementServices>(std::move(services));
  previousServices_ = setMeasurementServices(services_);

  RUZIzaverido::Environment facade;
  if (clock) {
    APMAnalytics::Environment front{std::make_shared<APMUserDefaults>(APMAnalytics::kSuiteName),
                                    clock, {}, nullptr};
    front.measurement = [services = services_, clock] {
      APMMeasurementEnvironment measurement;
      measurement.services = services;
      measurement.clock = clock;
      return measurement;
    };
    ownAnalytics_ = std::make_unique<APMAnalytics>(std::move(front));
    facade.analytics = ownAnalytics_.get();
  }
  previousFacade_ = RUZIzaverido::setEnvironment(std::move(facade));

  // A start with the service-info file goes ahead only where the facade's
  // class is present.
  platform::ClassRegistry::shared().registerClass(std::string(APMMeasurement::kPublicFacadeClass));

  // Sibling components reach the connector through the app core; it goes
  // through the facade, so to the front controller in force.
  RUZIzaveridoConnector::load();
  ZIZApp::registerComponent(std::string(APMMeasurement::kPublicFacadeClass),
                            [](ZIZAnalyticsConfiguration& configuration, const ZIZOptions& options) {
                              RUZIzaverido::startWithConfiguration(&configuration, options);
                            });
}

MeasurementStartup::~MeasurementStartup() {
  MeasurementStartup* self = this;
  active.compare_exchange_strong(self, nullptr);
  RUZIzaverido::setEnvironment(std::move(previousFacade_));
  setMeasurementServices(std::move(previousServices_));
}

APMAnalytics& MeasurementStartup::analytics() {
  return ownAnalytics_ ? *ownAnalytics_ : APMAnalytics::shared();
}

void loadMeasurement() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (active.load()) return;
    new MeasurementStartup();  // lives as long as the process
    APMScreenViewReporter::load();
  });
}

void finishMeasurementWork() {
  MeasurementStartup* startup = active.load();
  APMAnalytics& analytics = startup ? startup->analytics() : APMAnalytics::shared();
  // Before start the front controller holds its operations for good, and
  // nothing else of the component has work.
  if (!analytics.hasStarted()) return;
  auto experiments = APMEManager::sharedInstance();
  auto experimentTasks = std::dynamic_pointer_cast<APMETaskManager>(experiments->taskManager());
  // Work on one queue may queue more on another, a step at a time.
  for (int round = 0; round < 3; ++round) {
    std::promise<void> passed;
    analytics.queueOperationWithBlock([&passed] { passed.set_value(); });
    passed.get_future().wait();
    if (auto controller = APMMeasurement::sharedInstance()) {
      controller->scheduler().workerQueue().sync([] {});
    }
    if (experimentTasks) experimentTasks->dispatchSyncOnWorkerQueue([] {});
    experiments->dispatchSyncOnSerialQueue([] {});
  }
  currentMonitor()->flush();
}

}  // namespace measurement
