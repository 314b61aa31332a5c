#pragma once

#include "measurement/foundation/APMValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace platform {
class Clock;
class DispatchQueue;
class NotificationCenter;
class ProcessInfo;
}  // namespace platform

namespace measurement {

class APMEvent;
class APMMeasurement;
class APMSessionReporter;
class APMUserAttribute;
class RemoteConfig;
class ScreenViewReporter;

// Where the session, engagement and ad-exposure reporters take their
// collaborators from. Every empty member means the process's own; the
// pointers must outlive the reporters.
struct ReporterEnvironment {
  // Engagement and exposure read its uptime, session activity its wall time.
  platform::Clock* clock = nullptr;
  // Runs the engagement timer (the main queue).
  platform::DispatchQueue* mainQueue = nullptr;
  // Carries the engagement timer's notification and the scene connection.
  platform::NotificationCenter* notificationCenter = nullptr;
  const platform::ProcessInfo* processInfo = nullptr;
  // The configuration in force; empty: the shared controller's.
  std::function<std::shared_ptr<RemoteConfig>()> configuration;
  // The screen the user sees and whether the app is active; empty: the
  // installed reporter services' screen-view reporter.
  std::function<ScreenViewReporter&()> screenViewReporter;

  // The front controller's entries (any thread). Empty: internal events
  // through the shared controller's front controller (the foundation's
  // internal-event hook while there is no controller); user properties
  // through the shared controller's front controller.
  std::function<void(std::string_view origin, std::string_view name,
                     const RawParameters& parameters)>
      logInternalEvent;
  // Sets (or, with no value, clears) an internal user property.
  std::function<void(std::string_view name, std::optional<std::int64_t> value,
                     std::string_view origin)>
      setInternalUserProperty;

  // A session start in the foreground at `timestamp` (seconds since 1970),
  // when none goes on, decided with the other processes on the container
  // (any thread). Empty: through the shared controller's front controller,
  // behind what that took before, then decided and logged on the
  // controller's worker queue; with no controller, from the reporter's
  // settings alone, through the front controller's entries above.
  std::function<void(const std::shared_ptr<APMSessionReporter>& reporter, double timestamp)>
      startSessionInForeground;

  // The controller's own entries (worker queue). Empty: the controller's
  // user-property write and its internal-event road.
  std::function<void(APMMeasurement& controller, const APMUserAttribute& attribute)>
      setUserAttributeOnWorkerQueue;
  std::function<void(APMMeasurement& controller, const APMEvent& event)>
      handleInternalEventOnWorkerQueue;

  // Every member filled in.
  ReporterEnvironment resolved() const;
  // Every member filled in but an empty configuration, which stays empty
  // for the controller's own.
  ReporterEnvironment resolvedForController() const;
};

}  // namespace measurement
