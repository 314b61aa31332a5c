#pragma once

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/LogContext.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace measurement {

// The experiment service's log: every line goes to a measurement monitor,
// by default the one in force at the time of the line, so a process that
// replaces its monitor needs no new forwarder.
class APMEMonitor {
 public:
  // Null means the current monitor at each line.
  explicit APMEMonitor(std::shared_ptr<APMMonitor> monitor = nullptr)
      : monitor_(std::move(monitor)) {}

  void logWithLevel(std::int64_t level, std::int64_t messageCode, std::string_view message,
                    const LogContexts& contexts = {}) const;
  template <class... Contexts>
  requires(sizeof...(Contexts) >= 1 && sizeof...(Contexts) <= 3 &&
           (std::constructible_from<LogContext, Contexts> &&
            ...)) void logWithLevel(std::int64_t level, std::int64_t messageCode,
                                    std::string_view message, Contexts&&... contexts) const {
    logWithLevel(level, messageCode, message,
                 LogContexts{LogContext(std::forward<Contexts>(contexts))...});
  }
  void clearMonitoringData() const;
  // Runs `block`; an exception it throws is logged at level 1 with `code`,
  // `message` and the exception, and goes no further.
  void runCatchingExceptions(const std::function<void()>& block, std::int64_t messageCode,
                             std::string_view message) const;

 private:
  std::shared_ptr<APMMonitor> target() const;

  const std::shared_ptr<APMMonitor> monitor_;
};

}  // namespace measurement
