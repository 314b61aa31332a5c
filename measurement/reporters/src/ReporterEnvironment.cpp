#include "measurement/reporters/ReporterEnvironment.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMMonitor.h"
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

InternalEventParameters internalParameters(const RawParameters& parameters) {
  APMParameters values;
  for (const auto& [name, raw] : parameters) {
    if (auto value = APMValue::valueFromObject(raw)) values.emplace(name, std::move(*value));
  }
  return internalEventParameters(values);
}

// Until the controller's own property writer takes over: the property
// goes straight into the database (internal properties are few and known,
// so no per-origin limit is reached).
void writeUserAttribute(APMMeasurement& controller, const APMUserAttribute& attribute) {
  auto database = controller.database();
  if (!controller.isEnabled() || !database) {
    currentMonitor()->logWithLevel(7, 23081, "Analytics is disabled. User property not set");
    return;
  }
  Error error;
  if (!database->updateUserAttribute(attribute, &error)) {
    currentMonitor()->logWithLevel(1, 23085, "Unable to set user property. Name, value, error",
                                   attribute.name(), attribute.value().description(), error);
  }
}

void removeUserAttribute(APMMeasurement& controller, const std::string& name) {
  auto database = controller.database();
  if (!controller.isEnabled() || !database) {
    currentMonitor()->logWithLevel(7, 23076, "Analytics is disabled. User property not removed");
    return;
  }
  Error error;
  if (!database->deleteUserAttributeWithName(name, &error)) {
    currentMonitor()->logWithLevel(1, 23077, "Unable to remove user property. Name, error", name,
                                   error);
  }
}

}  // namespace

ReporterEnvironment ReporterEnvironment::resolved() const {
  ReporterEnvironment environment = *this;
  if (!environment.clock) environment.clock = &platform::SystemClock::shared();
  if (!environment.mainQueue) environment.mainQueue = &platform::MainQueue::shared();
  if (!environment.notificationCenter)
    environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  if (!environment.processInfo) environment.processInfo = &platform::ProcessInfo::shared();
  if (!environment.configuration) environment.configuration = [] { return APMMeasurement::remoteConfig(); };
  if (!environment.screenViewReporter) {
    environment.screenViewReporter = []() -> ScreenViewReporter& {
      return measurementServices()->reporters->screenViewReporter();
    };
  }
  if (!environment.logInternalEvent) {
    environment.logInternalEvent = [](std::string_view origin, std::string_view name,
                                      const RawParameters& parameters) {
      measurement::logInternalEvent(origin, name, internalParameters(parameters));
    };
  }
  if (!environment.setUserAttributeOnWorkerQueue)
    environment.setUserAttributeOnWorkerQueue = writeUserAttribute;
  if (!environment.handleInternalEventOnWorkerQueue) {
    environment.handleInternalEventOnWorkerQueue = [](APMMeasurement&, const APMEvent& event) {
      measurement::logInternalEvent(event.origin(), event.name(),
                                    internalEventParameters(event.parameters()));
    };
  }
  if (!environment.setInternalUserProperty) {
    platform::Clock* clock = environment.clock;
    auto setAttribute = environment.setUserAttributeOnWorkerQueue;
    environment.setInternalUserProperty = [clock, setAttribute](
                                              std::string_view name,
                                              std::optional<std::int64_t> value,
                                              std::string_view origin) {
      auto controller = APMMeasurement::hasSharedInstance() ? APMMeasurement::sharedInstance()
                                                            : nullptr;
      if (!controller) return;
      std::weak_ptr<APMMeasurement> weak = controller;
      controller->scheduler().scheduleOnWorkerQueueBlockID(
          "APMMeasurement:UserAttribute",
          [weak, setAttribute, clock, name = std::string(name), value,
           origin = std::string(origin)] {
            auto controller = weak.lock();
            if (!controller) return;
            if (!value) {
              removeUserAttribute(*controller, name);
              return;
            }
            if (auto attribute = APMUserAttribute::initWithOrigin(
                    origin, name, APMValue::initWithInt64(*value), clock->now())) {
              setAttribute(*controller, *attribute);
            }
          });
    };
  }
  return environment;
}

}  // namespace measurement
