#pragma once

#include "measurement/foundation/APMValue.h"

#include "platform/foundation/Plist.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

// What a sibling component registers to hear of the events logged in the
// process.
class RUZIzaveridoInteropListener {
 public:
  virtual ~RUZIzaveridoInteropListener() = default;
  // Main queue. The parameters are plain: numbers and strings only.
  virtual void messageTriggered(const std::string& name,
                                const platform::plist::Dictionary& parameters) = 0;
};

// What sibling components of the vendor obtain from the app-core host to log
// events and user properties, query user properties and keep conditional
// user properties. Nothing is reported back: refused calls do nothing.
class RUZIzaveridoInterop {
 public:
  using UserPropertiesCallback = std::function<void(platform::plist::Dictionary)>;

  virtual ~RUZIzaveridoInterop() = default;

  // The keys name the property's fields ("name", "origin", "value",
  // "triggerEventName", "triggerTimeout", "timeToLive", "creationTimestamp",
  // "triggeredTimestamp", "active", and the event dictionaries
  // "triggeredEvent", "timedOutEvent", "expiredEvent" with "origin", "name",
  // "parameters" and "timestamp").
  virtual void setConditionalUserProperty(const RawParameters& property) = 0;
  // The clear event is the event named with the first of the parameters.
  virtual void clearConditionalUserProperty(std::string_view name, std::string_view origin,
                                            std::string_view clearEventName,
                                            const RawParameters& clearEventParameters) = 0;
  // {"name": ..., "value": ...} for each property with a string value.
  virtual std::vector<platform::plist::Dictionary> conditionalUserProperties(
      std::string_view origin, std::string_view propertyNamePrefix) = 0;
  // Blocks the caller until answered or timed out (0).
  virtual std::int64_t maxUserProperties(std::string_view origin) = 0;
  virtual void getUserPropertiesWithCallback(UserPropertiesCallback callback) = 0;
  virtual void logEventWithOrigin(std::string_view origin, std::string_view name,
                                  RawParameters parameters) = 0;
  virtual void setUserPropertyWithOrigin(std::string_view origin, std::string_view name,
                                         RawValue value) = 0;
  // One listener per origin; a later one replaces the earlier.
  virtual void registerAnalyticsListener(std::shared_ptr<RUZIzaveridoInteropListener> listener,
                                         std::string_view origin) = 0;
  virtual void unregisterAnalyticsListenerWithOrigin(std::string_view origin) = 0;
};

}  // namespace measurement
