#include "measurement/reporters/APMMeasurementSessions.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Application.h"

#include <atomic>
#include <memory>
#include <string>

namespace measurement {

namespace {

// "_sid" and "_sno" of the session just started, and its "_s".
void logSessionStartOnWorkerQueue(APMMeasurement& controller, APMSessionReporter& reporter, double timestamp,
                                  const APMSessionReporter::SessionStart& start, bool appInBackground,
                                  const ReporterEnvironment& environment) {
  if (auto sessionID = APMSessionReporter::sessionIDProperty(start.id, timestamp))
    environment.setUserAttributeOnWorkerQueue(controller, *sessionID);
  if (auto sessionNumber = reporter.sessionNumberProperty())
    environment.setUserAttributeOnWorkerQueue(controller, *sessionNumber);

  const bool inBackground =
      appInBackground && environment.configuration()->get(remoteSettings::appInBackgroundParameterEnabled);
  RawParameters parameters;
  if (!inBackground) parameters = environment.screenViewReporter().screenParameters();
  parameters["_sid"] = RawValue(APMValue::initWithInt64(start.id));
  parameters["_sno"] = RawValue(APMValue::initWithInt64(start.number));
  if (inBackground) parameters["_aib"] = RawValue(APMValue::initWithInt64(1));
  if (auto event = APMEvent::initWithOrigin("auto", false, "_s", timestamp, 0, parameters)) {
    environment.handleInternalEventOnWorkerQueue(controller, *event);
  }
}

// What a session start given up at the end counts as.
APMEvent sessionStartNotStored(double timestamp) {
  return *APMEvent::initWithOrigin("auto", false, "_s", timestamp, 0, RawParameters{});
}

// The session start decided with the other processes on the container, and
// logged when it is one.
void decideAndLogSessionStart(APMMeasurement& controller, double timestamp, bool appInBackground,
                              const ReporterEnvironment& environment) {
  controller.decideOnWorkerQueue(
      [&controller, timestamp, appInBackground, environment] {
        // The reporter of the moment the decision is made: a reset may have
        // replaced the one that asked.
        auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(controller.sessionReporter());
        if (!reporter) return;
        if (auto start = reporter->decideSessionStart(controller.database().get(), false, timestamp)) {
          logSessionStartOnWorkerQueue(controller, *reporter, timestamp, *start, appInBackground, environment);
        }
      },
      sessionStartNotStored(timestamp));
}

}  // namespace

void reportSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                     bool appInBackground, const ReporterEnvironment& given) {
  auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(controller.sessionReporter());
  // A session this process knows to go on goes on whatever others did.
  if (!reporter || !reporter->isSessionExpired()) return;
  decideAndLogSessionStart(controller, timestamp, appInBackground, given.resolved());
}

void reportFirstOpenSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                              const ReporterEnvironment& given) {
  const ReporterEnvironment environment = given.resolved();
  auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(controller.sessionReporter());
  if (!reporter) return;
  // Inside the first open's transaction, which decides it.
  if (auto start = reporter->decideSessionStart(controller.database().get(), true, timestamp)) {
    logSessionStartOnWorkerQueue(controller, *reporter, timestamp, *start, false, environment);
  }
}

void reportForegroundSessionStart(APMMeasurement& controller, double timestamp,
                                  const ReporterEnvironment& environment) {
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  // Through the operation queue, so the start follows the events queued
  // before it.
  controller.analytics().queueOperationWithBlock([weak, timestamp, environment] {
    auto controller = weak.lock();
    if (!controller) return;
    controller->scheduler().scheduleOnWorkerQueueBlockID("APMMeasurement:1150", [weak, timestamp, environment] {
      if (auto controller = weak.lock()) {
        reportForegroundSessionStartOnWorkerQueue(*controller, timestamp, environment);
      }
    });
  });
}

void reportForegroundSessionStartOnWorkerQueue(APMMeasurement& controller, double timestamp,
                                               const ReporterEnvironment& given) {
  auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(controller.sessionReporter());
  if (!reporter || !reporter->isReportingEnabled() || !reporter->isSessionExpired()) return;
  decideAndLogSessionStart(controller, timestamp, false, given.resolved());
}

void reportSessionStart(APMMeasurement& controller, const ReporterEnvironment& given) {
  const ReporterEnvironment environment = given.resolved();
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  controller.scheduler().scheduleOnWorkerQueueBlockID(
      "APMMeasurement:1149", [weak, environment] {
        if (auto controller = weak.lock()) {
          reportSessionStartOnWorkerQueue(*controller, controller->initTimestamp(), false,
                                          environment);
        }
      });
}

void reportSessionStartWhenSceneWillConnectOnWorkerQueue(APMMeasurement& controller,
                                                         const ReporterEnvironment& given) {
  const ReporterEnvironment environment = given.resolved();
  if (!environment.processInfo->isSystemVersionAtLeast("13")) return;
  // The flag is the registration's identity and keeps a second post racing
  // the removal from starting a second session.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  platform::NotificationCenter* center = environment.notificationCenter;
  std::weak_ptr<APMMeasurement> weak = controller.weak_from_this();
  center->addObserver(
      fired.get(), platform::ui::kSceneWillConnectNotification,
      [fired, center, weak, environment](const platform::Notification&) {
        if (fired->exchange(true)) return;
        center->removeObserver(fired.get());
        if (auto controller = weak.lock()) reportSessionStart(*controller, environment);
      });
}

void backfillSessionNumber(APMMeasurement& controller) {
  APMPersistedConfig& persisted = controller.persistedConfig();
  auto database = controller.database();
  if (!database) return;
  // A number counted while these settings could not be written: the
  // sessions go on from it.
  if (auto decided = database->decidedValues(nullptr);
      decided && decided->sessionNumber > persisted.get(settings::sessionNumber)) {
    persisted.set(settings::sessionNumber, decided->sessionNumber);
  }
  if (persisted.get(settings::sessionNumber) != 0) return;
  Error error;
  auto aggregates = database->eventAggregatesWithName("_s", &error);
  if (!aggregates && error.code != 0) {
    currentMonitor()->logWithLevel(1, 23063, "Unable to query event aggregates. Name, error",
                                   std::string("_s"), error);
    return;
  }
  // The stored count is 32-bit.
  const std::int64_t count = aggregates ? aggregates->lifetimeCount() : 0;
  // Another process starting beside this one may have counted a session
  // since the number was read: written only while none stands.
  persisted.exclusively([&] {
    if (persisted.get(settings::sessionNumber) == 0) persisted.set(settings::sessionNumber, count);
  });
}

}  // namespace measurement
