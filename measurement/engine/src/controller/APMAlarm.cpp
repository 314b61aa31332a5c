#include "measurement/engine/APMAlarm.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

namespace measurement {

// Shared with the firing block, which holds it weakly: the block of an alarm
// destroyed meanwhile finds nothing and does nothing.
struct APMAlarm::State {
  State(platform::DispatchQueue& queue, std::string alarmName)
      : name(std::move(alarmName)), timer(queue, name) {}

  // Clears the pending run when it is still the one armed as `generation`
  // (any run when none is given).
  void cancel(std::optional<std::uint64_t> expectedGeneration = std::nullopt) {
    std::lock_guard lock(mutex);
    if (!fireDate || (expectedGeneration && *expectedGeneration != generation)) return;
    currentMonitor()->logWithLevel(7, 2003, name + " canceled");
    if (!active) {
      currentMonitor()->logWithLevel(4, 2004, name + " is not active");
    } else {
      timer.cancel();
    }
    active = false;
    fireDate.reset();
  }

  const std::string name;
  mutable std::mutex mutex;
  std::optional<double> fireDate;
  // A timer is set and not cancelled; it stays set after firing until the
  // firing block has cancelled the alarm.
  bool active = false;
  std::uint64_t generation = 0;
  platform::DispatchTimer timer;
};

APMAlarm::APMAlarm(platform::DispatchQueue& queue, std::string_view name)
    : state_(std::make_shared<State>(queue,
                                     name.empty() ? std::string("Timer") : std::string(name))) {}

APMAlarm::~APMAlarm() {
  state_->cancel();
}

const std::string& APMAlarm::name() const {
  return state_->name;
}

void APMAlarm::runAfterDelay(double delaySeconds, std::function<void()> block) {
  if (!block) {
    currentMonitor()->logWithLevel(1, 2000, state_->name + " tried to schedule an empty block");
    return;
  }
  state_->cancel();
  // The platform timer keeps an infinite delay pending for ever; the alarm
  // treats every delay it cannot time as none.
  if (!std::isfinite(delaySeconds)) delaySeconds = 0;

  std::weak_ptr<State> weak = state_;
  {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t generation = ++state_->generation;
    state_->fireDate = state_->timer.queue().clock().now() + delaySeconds;
    state_->active = true;
    state_->timer.arm(delaySeconds, [weak, generation, block = std::move(block)] {
      std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      currentMonitor()->logWithLevel(7, 2001, state->name + " fired");
      state->cancel(generation);
      block();
    });
  }
  currentMonitor()->logWithLevel(7, 2002, state_->name + " scheduled to fire in approx. (s)",
                                 delaySeconds);
}

void APMAlarm::cancel() {
  state_->cancel();
}

bool APMAlarm::hasActiveTimer() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

std::optional<double> APMAlarm::scheduledTimestamp() const {
  std::lock_guard lock(state_->mutex);
  return state_->fireDate;
}

}  // namespace measurement
