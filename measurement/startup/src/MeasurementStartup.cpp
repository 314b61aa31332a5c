#include "measurement/startup/MeasurementStartup.h"

#include "measurement/config/APMAudience.h"
#include "measurement/config/APMConditionalUserPropertyController.h"
#include "measurement/config/APMEManager.h"
#include "measurement/config/APMETaskManager.h"
#include "measurement/config/APMTCFClient.h"
#include "measurement/config/MeasurementConfigurationServices.h"
#include "measurement/config/RemoteConfigServices.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MonitoredNetwork.h"
#include "measurement/engine/RUZIzaveridoConnector.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/interpreter/binding/InterpreterBinding.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/ui/ViewController.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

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

std::shared_ptr<ReporterServices> reporterLayer(const MeasurementStartupEnvironment& environment,
                                                std::shared_ptr<APMScreenViewReporter>& screens) {
  platform::Clock* clock = environment.clock;
  MeasurementReporterServices::Environment reporting;
  reporting.clock = clock;
  reporting.sessions.clock = clock;
  if (clock) reporting.sessions.mainQueue = environment.mainQueue;
  if (!clock) {
    // The view controllers reach the process's screen-view reporter.
    screens = APMScreenViewReporter::sharedInstance();
  } else if (environment.observeViewControllers) {
    // One of its own on the start-up's clock and main queue, which the
    // view controllers reach instead.
    APMScreenViewReporter::Environment own;
    own.reporters = reporting.sessions;
    screens = std::make_shared<APMScreenViewReporter>(std::move(own));
  }
  // Otherwise (tests) the services make one that keeps its screens apart.
  reporting.screenViewReporter = screens;
  return std::make_shared<MeasurementReporterServices>(std::move(reporting));
}

// The start-up in force; the program's own gives way to one made before it.
std::atomic<MeasurementStartup*> active = nullptr;
// Whether any start-up was made: until then the component holds nothing,
// and the process's front controller is not made just to be finished.
std::atomic<bool> everMade = false;

// Every network the component made, so the end of the process can give the
// requests in flight a deadline and then end them.
struct Networks {
  std::mutex mutex;
  std::vector<std::weak_ptr<DULNetwork>> made;

  void remember(const std::shared_ptr<DULNetwork>& network) {
    if (!network) return;
    std::lock_guard lock(mutex);
    std::erase_if(made, [](const auto& weak) { return weak.expired(); });
    made.push_back(network);
  }
  std::vector<std::shared_ptr<DULNetwork>> alive() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<DULNetwork>> networks;
    for (const auto& weak : made) {
      if (auto network = weak.lock()) networks.push_back(std::move(network));
    }
    return networks;
  }
};

Networks& networks() {
  static platform::NoDestructor<Networks> all;
  return *all;
}

std::shared_ptr<APMETaskManager> experimentTasks() {
  return std::dynamic_pointer_cast<APMETaskManager>(APMEManager::sharedInstance()->taskManager());
}

// Work on one queue may queue more on another, a step at a time: a few
// rounds of waiting for each let it all through.
void drainQueues(APMAnalytics& analytics) {
  auto experiments = APMEManager::sharedInstance();
  auto tasks = experimentTasks();
  for (int round = 0; round < 3; ++round) {
    std::promise<void> passed;
    analytics.queueOperationWithBlock([&passed] { passed.set_value(); });
    passed.get_future().wait();
    if (auto controller = APMMeasurement::sharedInstance()) {
      controller->scheduler().workerQueue().sync([] {});
    }
    if (tasks) tasks->dispatchSyncOnWorkerQueue([] {});
    experiments->dispatchSyncOnSerialQueue([] {});
  }
}

// No timer starts new work (an upload, an experiment fetch) from here on;
// an answer handled later may arm one again, so this is done twice.
void cancelTimers() {
  if (auto controller = APMMeasurement::sharedInstance()) {
    controller->scheduler().workerQueue().sync([&controller] { controller->alarm().cancel(); });
  }
  if (auto tasks = experimentTasks()) tasks->dispatchSyncOnWorkerQueue([&tasks] { tasks->alarm().cancel(); });
}

}  // namespace

MeasurementStartup::MeasurementStartup(Environment environment) {
  active = this;
  everMade = true;
  if (environment.container) platform::Container::setProcessDefault(*environment.container);
  platform::Clock* clock = environment.clock;

  MeasurementServices services =
      MeasurementServices::defaults(environment.endpoints.value_or(MeasurementEndpoints{}));
  services.configuration = configurationLayer(std::move(services.configuration), clock);
  services.reporters = reporterLayer(environment, screens_);
  services.eventStored = std::move(environment.eventStored);
  services.eventNotStored = std::move(environment.eventNotStored);
  services.interpreter = std::make_shared<InterpreterRuntimeServices>();
  auto makeNetwork = environment.makeNetwork ? std::move(environment.makeNetwork) : services.makeNetwork;
  auto monitor = environment.networkMonitor ? std::move(environment.networkMonitor) : platform::systemNetworkMonitor();
  services.makeNetwork = [makeNetwork = std::move(makeNetwork), monitor = std::move(monitor),
                          gate = requestGate_](std::string_view host) -> std::shared_ptr<DULNetwork> {
    auto inner = makeNetwork ? makeNetwork(host) : nullptr;
    if (!inner) return nullptr;
    auto network = std::make_shared<MonitoredNetwork>(std::move(inner), monitor, host, gate);
    networks().remember(network);
    return network;
  };
  services_ = std::make_shared<const MeasurementServices>(std::move(services));
  previousServices_ = setMeasurementServices(services_);

  RUZIzaverido::Environment facade;
  if (clock) {
    APMAnalytics::Environment front{std::make_shared<APMUserDefaults>(APMAnalytics::kSuiteName),
                                    clock, {}, nullptr};
    front.mainQueue = environment.mainQueue;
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
  if (clock && environment.observeViewControllers) {
    APMScreenViewReporter::LoadEnvironment appearances;
    appearances.reporter = [screens = screens_] { return screens; };
    appearanceObserver_ = APMScreenViewReporter::installAppearanceObserver(appearances);
  }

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
  if (appearanceObserver_) platform::ui::ViewController::removeAppearanceObserver(*appearanceObserver_);
  MeasurementStartup* self = this;
  active.compare_exchange_strong(self, nullptr);
  RUZIzaverido::setEnvironment(std::move(previousFacade_));
  setMeasurementServices(std::move(previousServices_));
}

APMAnalytics& MeasurementStartup::analytics() {
  return ownAnalytics_ ? *ownAnalytics_ : APMAnalytics::shared();
}

void MeasurementStartup::waitUntilIdle() {
  APMAnalytics& front = analytics();
  // Work on one queue may queue more on another, a step at a time.
  for (int round = 0; round < 3; ++round) {
    if (front.hasStarted()) {
      std::promise<void> passed;
      front.queueOperationWithBlock([&passed] { passed.set_value(); });
      passed.get_future().wait();
    }
    if (APMMeasurement::hasSharedInstance()) {
      if (auto controller = APMMeasurement::sharedInstance()) controller->scheduler().workerQueue().sync([] {});
    }
    if (screens_) screens_->waitUntilIdle();
  }
}

void loadMeasurement() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (active.load()) return;
    new MeasurementStartup();  // lives as long as the process
    APMScreenViewReporter::load();
  });
}

bool finishRequests(std::chrono::milliseconds grace) {
  bool ended = true;
  if (MeasurementStartup* startup = active.load()) ended = startup->requestGate()->finish(grace);
  for (const auto& network : networks().alive()) network->shutdown();
  return ended;
}

void finishMeasurementWork(std::chrono::milliseconds requestGrace) {
  if (!everMade) return;
  MeasurementStartup* startup = active.load();
  APMAnalytics& analytics = startup ? startup->analytics() : APMAnalytics::shared();
  // Before start the front controller holds its operations for good, and
  // nothing else of the component has work.
  if (!analytics.hasStarted()) return;
  drainQueues(analytics);
  cancelTimers();

  // The answers that come in time are handled on the worker queue as they
  // come; the requests left end with a failure, handled as any other.
  finishRequests(requestGrace);
  drainQueues(analytics);
  cancelTimers();

  // The settings and the database are written and closed on the worker
  // queue, behind everything it had; then the monitor's queue is let through.
  if (auto controller = APMMeasurement::sharedInstance()) {
    controller->scheduler().workerQueue().sync([&controller] { controller->finishWorkOnWorkerQueue(); });
  } else if (APMPersistedConfig* settings = APMPersistedConfig::sharedInstanceIfMade()) {
    settings->synchronizeToDiskNow();
  }
  currentMonitor()->flush();
}

}  // namespace measurement
