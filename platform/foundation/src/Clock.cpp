/*
 * Supplies wall time and uptime in seconds, read from the kernel or set by hand, and turns an
 * uptime deadline into the real time a waiter may sleep. Moving the manual clock calls the
 * registered observers, since no real wait would notice the change. A Subscription holds a plain
 * pointer to its clock and removes its observer when destroyed, so the clock must outlive it.
 */
#include "platform/foundation/Clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace platform {

Clock::Subscription::Subscription(Subscription&& other) noexcept
    : clock_(std::exchange(other.clock_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Clock::Subscription& Clock::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // The old registration goes first; overwriting the id would leave its observer registered with
    // no handle to remove it.
    reset();
    clock_ = std::exchange(other.clock_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Clock::Subscription::~Subscription() { reset(); }

void Clock::Subscription::reset() {
  if (clock_ != nullptr) {
    clock_->unsubscribe(id_);
    clock_ = nullptr;
  }
}

Clock::Subscription Clock::observe(Observer observer) {
  std::lock_guard lock(observersMutex_);
  std::uint64_t id = nextObserverId_++;
  observers_.emplace(id, std::move(observer));
  return Subscription(this, id);
}

void Clock::notifyObservers() {
  // Observers run with this lock held, so unsubscribe on another thread waits for the round to end
  // and its observer is not called afterwards.
  std::lock_guard lock(observersMutex_);
  for (auto& [id, observer] : observers_) {
    observer();
  }
}

void Clock::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

namespace {

double secondsOf(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Long waits are cut into slices so a wait never overflows a duration and a
// deadline far away is re-examined now and then.
constexpr double kLongestRealWait = 3600.0;

}  // namespace

SystemClock& SystemClock::shared() {
  // Deliberately leaked: queues may read it during static destruction.
  static SystemClock* const clock = std::make_unique<SystemClock>().release();
  return *clock;
}

double SystemClock::now() const { return secondsOf(CLOCK_REALTIME); }

// Boot time keeps counting while the machine is suspended and does not jump when the wall clock is
// set.
double SystemClock::uptime() const { return secondsOf(CLOCK_BOOTTIME); }

std::optional<std::chrono::nanoseconds> SystemClock::realWaitFor(double deadline) const {
  double seconds = deadline - uptime();
  if (std::isnan(seconds) || seconds <= 0) {
    return std::chrono::nanoseconds(0);
  }
  seconds = std::min(seconds, kLongestRealWait);
  // Rounding up keeps the wait from ending just before the deadline: 1.5 ns becomes 2 ns. A
  // deadline 7200 s away yields 3600 s, so the caller must ask again after waking.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(seconds * 1e9)));
}

ManualClock::ManualClock(double now, double uptime) : now_(now), uptime_(uptime) {}

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

double ManualClock::uptime() const {
  std::lock_guard lock(mutex_);
  return uptime_;
}

std::optional<std::chrono::nanoseconds> ManualClock::realWaitFor(double deadline) const {
  if (deadline <= uptime()) {
    return std::chrono::nanoseconds(0);
  }
  // No amount of real time reaches this deadline; only advance() moves the uptime.
  return std::nullopt;
}

void ManualClock::advance(double seconds) {
  // Written as a negation so that NaN is refused along with negative steps.
  if (!(seconds >= 0)) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    now_ += seconds;
    uptime_ += seconds;
  }
  // Called after mutex_ is released, so an observer can read now() or uptime() without locking it
  // twice.
  notifyObservers();
}

void ManualClock::setNow(double now) {
  {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  notifyObservers();
}

}  // namespace platform
