#pragma once

#include "measurement/foundation/APMValue.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace measurement {

// The allow and block lists that keep sibling components away from the
// component's own events and user properties. Every list is built once and
// never changes; every function may be called from any thread.
class ZIZConnectorUtils {
 public:
  using Names = std::set<std::string, std::less<>>;

  // Origins whose components may listen to logged events.
  static const Names& allowedListenerOrigins();
  // Origins no sibling may log under: the component's and the
  // application's own.
  static const Names& blocklistedOrigins();
  static const Names& blocklistedEventNames();
  // Parameters no sibling event may carry.
  static const Names& blocklistedParameters();
  static const Names& blocklistedUserProperties();
  // Regular expressions (searched for anywhere in a name).
  static const Names& blocklistedUserPropertyPatterns();
  // Events never shown to sibling listeners.
  static const Names& hiddenEventNames();

  static bool isOriginAllowed(std::string_view origin);
  // "app" itself, or "app+" followed by anything.
  static bool isAppOrigin(std::string_view origin);
  static bool isListenerOriginAllowed(std::string_view origin);
  static bool isEventNameAllowedForListeners(std::string_view name);
  // A name that is not empty and not blocklisted, and no blocklisted
  // parameter among the parameters.
  static bool shouldLogEventWithName(std::string_view name, const RawParameters& parameters);
  // "_ln" only for "zcm" and "ziam"; other blocklisted names, names a
  // blocklisted pattern finds a match in, and the empty name are refused.
  static bool isUserPropertyAllowed(std::string_view name, std::string_view origin);
  // What a sibling's user-property query may see: "_fot" and public names.
  static bool isUserPropertyAllowedForQuery(std::string_view name);
};

}  // namespace measurement
