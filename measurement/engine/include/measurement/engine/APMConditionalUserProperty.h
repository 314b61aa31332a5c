#pragma once

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMValue.h"

#include <optional>
#include <string>

namespace measurement {

// A user property that takes effect only once its trigger event is logged
// within the trigger time-out, stays for its time to live and then expires,
// with the events to log at each of those moments. A plain value: the
// conditional-property controller gives it its behaviour, the database
// stores it.
struct APMConditionalUserProperty {
  std::string name;
  std::string origin;
  // The value the property takes when triggered; none means "remove".
  std::optional<APMValue> value;
  // Empty: active at once.
  std::optional<std::string> triggerEventName;
  double triggerTimeout = 0;  // seconds
  double timeToLive = 0;      // seconds
  std::optional<APMEvent> triggeredEvent;
  std::optional<APMEvent> timedOutEvent;
  std::optional<APMEvent> expiredEvent;
  double creationTimestamp = 0;  // seconds since 1970
  bool active = false;
  double triggeredTimestamp = 0;  // seconds since 1970

  bool operator==(const APMConditionalUserProperty&) const = default;
};

// The name sibling components fill a conditional user property under; it
// adds nothing.
struct ZIDIConditionalUserProperty : APMConditionalUserProperty {};

}  // namespace measurement
