/*
 * Looks up response headers by name, and passes network log messages to the current monitor with
 * their level translated to the monitor's numbering.
 */
#include "measurement/engine/DULNetwork.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

namespace measurement {

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  return headerValue(headers, name);
}

// The mapping does not keep order: 4 stays 4, but 5 becomes 3, as does a level outside 3 to 7.
std::int64_t monitorLevelForNetworkLogLevel(std::int64_t level) {
  switch (level) {
    case 3:
      return 1;
    case 4:
      return 4;
    case 5:
      return 3;
    case 6:
      return 6;
    case 7:
      return 7;
    default:
      return 3;
  }
}

void logNetworkMessage(std::int64_t level, std::int64_t messageCode, std::string_view message,
                       const LogContexts& contexts) {
  currentMonitor()->logWithLevel(monitorLevelForNetworkLogLevel(level), messageCode, message,
                                 contexts);
}

}  // namespace measurement
