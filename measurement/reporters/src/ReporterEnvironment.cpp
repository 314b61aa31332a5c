/*
 * Fills the gaps in a set of collaborators so that reporters can use them without checking for
 * missing ones. Entries already set are kept; the rest get the process-wide clock, queue,
 * notification center and process info, or lambdas that reach the running controller. Those
 * lambdas look the controller up when they are called, not when the environment is resolved, so an
 * environment may be resolved before a controller exists. Without one, events go to the
 * foundation's hook, user properties are dropped, and a foreground session start is decided by the
 * reporter itself.
 */
#include "measurement/reporters/ReporterEnvironment.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/reporters/APMMeasurementSessions.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"

#include <string>

namespace measurement {

namespace {

// Converts raw parameters for the foundation's hook. A parameter that valueFromObject cannot turn
// into a value is left out, and the others still go through.
InternalEventParameters internalParameters(const RawParameters& parameters) {
  APMParameters values;
  for (const auto& [name, raw] : parameters) {
    if (auto value = APMValue::valueFromObject(raw)) values.emplace(name, std::move(*value));
  }
  return internalEventParameters(values);
}

void writeUserAttribute(APMMeasurement& controller, const APMUserAttribute& attribute) {
  controller.setUserAttributeOnWorkerQueue(attribute);
}

}  // namespace

ReporterEnvironment ReporterEnvironment::resolved() const {
  // Fills a copy, so the original still shows which entries were given. resolvedForController
  // depends on this.
  ReporterEnvironment environment = *this;
  if (!environment.clock) environment.clock = &platform::SystemClock::shared();
  if (!environment.mainQueue) environment.mainQueue = &platform::MainQueue::shared();
  if (!environment.notificationCenter)
    environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  if (!environment.processInfo) environment.processInfo = &platform::ProcessInfo::shared();
  // Asks for the configuration at each call, so a change in what remoteConfig() returns is picked
  // up without resolving again.
  if (!environment.configuration) environment.configuration = [] { return APMMeasurement::remoteConfig(); };
  // The installed services are looked up at the time of the call. MeasurementReporterServices
  // replaces this default in its own sessions_ with the reporter it holds.
  if (!environment.screenViewReporter) {
    environment.screenViewReporter = []() -> ScreenViewReporter& {
      return measurementServices()->reporters->screenViewReporter();
    };
  }
  if (!environment.logInternalEvent) {
    environment.logInternalEvent = [](std::string_view origin, std::string_view name,
                                      const RawParameters& parameters) {
      // The running controller's front controller takes the parameters as
      // they are; before there is one the foundation's hook holds the event
      // for the process's front controller.
      auto controller = APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance()
                                                            : nullptr;
      // Raw parameters go straight to the controller; the conversion is needed only for the other
      // path.
      if (controller) {
        controller->analytics().logInternalEventWithOrigin(origin, name, parameters);
      } else {
        measurement::logInternalEvent(origin, name, internalParameters(parameters));
      }
    };
  }
  if (!environment.setUserAttributeOnWorkerQueue)
    environment.setUserAttributeOnWorkerQueue = writeUserAttribute;
  if (!environment.handleInternalEventOnWorkerQueue) {
    environment.handleInternalEventOnWorkerQueue = [](APMMeasurement& controller,
                                                      const APMEvent& event) {
      // The hook receives a const event, while the controller is given a copy it can work on
      // without touching the caller's.
      APMEvent handled = event;
      controller.handleInternalEventOnWorkerQueue(handled);
    };
  }
  if (!environment.setInternalUserProperty) {
    environment.setInternalUserProperty = [](std::string_view name,
                                             std::optional<std::int64_t> value,
                                             std::string_view origin) {
      // The running controller's front controller checks, stamps and queues
      // the write in order with the events it logs; with no controller
      // there is nothing to write to.
      auto controller = APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance()
                                                            : nullptr;
      if (!controller) return;
      // A missing value is passed as an empty RawValue; APMSessionReporter sends one to clear
      // "_sid" and "_sno" before a new session's values.
      controller->analytics().setInternalUserProperty(
          value ? RawValue(APMValue::initWithInt64(*value)) : RawValue(), name, origin);
    };
  }
  if (!environment.startSessionInForeground) {
    environment.startSessionInForeground = [](const std::shared_ptr<APMSessionReporter>& reporter,
                                              double timestamp) {
      auto controller = APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance()
                                                            : nullptr;
      if (!controller) {
        // With no controller there is no database to consult, so the reporter decides from the
        // persisted settings alone.
        reporter->logSessionStartIfExpired(timestamp);
        return;
      }
      // Passes the reporter's own environment, so the session start uses the same clock and hooks
      // as the reporter that asked for it.
      reportForegroundSessionStart(*controller, timestamp, reporter->environment());
    };
  }
  return environment;
}

ReporterEnvironment ReporterEnvironment::resolvedForController() const {
  ReporterEnvironment environment = resolved();
  // Tests this object's entry, not the copy's, which resolved() has already filled. Only the
  // configuration is emptied again, leaving that choice to the controller; the other defaults
  // stay.
  if (!configuration) environment.configuration = nullptr;
  return environment;
}

}  // namespace measurement
