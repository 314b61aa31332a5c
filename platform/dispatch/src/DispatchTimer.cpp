#include "platform/dispatch/DispatchTimer.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

namespace platform {

// Shared with the queued firing block, which holds it weakly: a firing
// block that outlives its timer finds nothing and does nothing.
struct DispatchTimer::State {
  std::mutex mutex;
  std::uint64_t generation = 0;  // bumped by every arm and cancel
  std::optional<double> fireTime;
  CancelToken pending;
};

DispatchTimer::DispatchTimer(DispatchQueue& queue, std::string name)
    : queue_(queue), name_(std::move(name)), state_(std::make_shared<State>()) {}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::arm(double delaySeconds, Block block) {
  if (std::isnan(delaySeconds)) {
    delaySeconds = 0;
  }
  schedule(delaySeconds, queue_.clock().now() + delaySeconds, std::move(block));
}

void DispatchTimer::armAt(double fireTime, Block block) {
  schedule(fireTime - queue_.clock().now(), fireTime, std::move(block));
}

// The queue is called without the timer's lock, so blocks (and what they
// captured) are never destroyed under it and may use the timer.
void DispatchTimer::schedule(double delaySeconds, double fireTime, Block block) {
  if (!block) {
    return;
  }
  CancelToken replaced;
  std::uint64_t generation;
  {
    std::lock_guard lock(state_->mutex);
    generation = ++state_->generation;
    state_->fireTime = fireTime;
    replaced = std::exchange(state_->pending, {});
  }
  replaced.cancel();

  std::weak_ptr<State> weak = state_;
  CancelToken token = queue_.asyncAfter(delaySeconds, [weak, generation, block = std::move(block)] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      return;
    }
    {
      std::lock_guard lock(state->mutex);
      if (state->generation != generation) {
        return;
      }
      state->fireTime.reset();
      state->pending = {};
    }
    block();
  });

  {
    std::lock_guard lock(state_->mutex);
    if (state_->generation == generation) {
      if (!token.valid()) {
        state_->fireTime.reset();  // the queue has shut down
      }
      state_->pending = token;
      return;
    }
  }
  token.cancel();  // armed or cancelled again meanwhile
}

void DispatchTimer::cancel() {
  CancelToken replaced;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->fireTime.reset();
    replaced = std::exchange(state_->pending, {});
  }
  replaced.cancel();
}

bool DispatchTimer::isArmed() const {
  std::lock_guard lock(state_->mutex);
  return state_->fireTime.has_value();
}

std::optional<double> DispatchTimer::fireTime() const {
  std::lock_guard lock(state_->mutex);
  return state_->fireTime;
}

}  // namespace platform
