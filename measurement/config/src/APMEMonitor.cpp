/*
 * Passes log calls to its own monitor, or to the one currently in force when it has none, and runs
 * blocks so that no exception leaves them.
 */
#include "measurement/config/APMEMonitor.h"

#include "measurement/foundation/ExceptionContext.h"
#include "measurement/foundation/FoundationHooks.h"

namespace measurement {

std::shared_ptr<APMMonitor> APMEMonitor::target() const {
  return monitor_ ? monitor_ : currentMonitor();
}

void APMEMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode,
                               std::string_view message, const LogContexts& contexts) const {
  if (auto monitor = target()) monitor->logWithLevel(level, messageCode, message, contexts);
}

void APMEMonitor::clearMonitoringData() const {
  if (auto monitor = target()) monitor->clearMonitoringData();
}

void APMEMonitor::runCatchingExceptions(const std::function<void()>& block,
                                        std::int64_t messageCode, std::string_view message) const {
  try {
    block();
  } catch (...) {
    // The exception context is taken inside the handler, while the exception is still current;
    // nothing is rethrown.
    logWithLevel(1, messageCode, message, currentExceptionContext());
  }
}

}  // namespace measurement
