#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DispatchQueue;
}

namespace measurement {

// A named one-shot timer on a dispatch queue, timed by that queue's clock.
// Running it again replaces the pending run; when it fires it disarms itself
// and then runs its block on the queue (so the block may run it again).
// Cancelling it, or destroying it, before then means the block never runs.
// Steps are logged (2000-2004). Thread-safe; the queue must outlive it.
class APMAlarm {
 public:
  // An empty name becomes "Timer".
  APMAlarm(platform::DispatchQueue& queue, std::string_view name);
  ~APMAlarm();
  APMAlarm(const APMAlarm&) = delete;
  APMAlarm& operator=(const APMAlarm&) = delete;

  const std::string& name() const;

  // Fires `delaySeconds` from now; a negative or non-finite delay fires as
  // soon as the queue gets to it. An empty block changes nothing.
  void runAfterDelay(double delaySeconds, std::function<void()> block);
  void cancel();

  bool hasActiveTimer() const;
  // The wall time (seconds since 1970) the pending run fires at.
  std::optional<double> scheduledTimestamp() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace measurement
