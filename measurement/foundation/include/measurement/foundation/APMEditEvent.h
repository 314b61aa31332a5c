#pragma once

#include "platform/foundation/Plist.h"

#include <string>

namespace measurement {

// An event in the plain form that event-editing programs work on: the
// public name where there is one, the time in seconds since 1970, and the
// parameters as property-list values (64-bit integers, doubles, strings, and
// arrays of item dictionaries).
struct APMEditEvent {
  std::string name;
  double timestamp = 0;
  platform::plist::Dictionary parameters;

  bool operator==(const APMEditEvent&) const = default;
};

}  // namespace measurement
