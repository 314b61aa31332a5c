#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

// The source of time for everything that schedules or stamps. Two readings:
// wall time (seconds since 1970, may jump when the user sets the clock) and
// uptime (seconds since boot, never goes back), both as double.
//
// Schedulers (queues, timers) wait on uptime. A real thread cannot sleep on
// a clock that only moves when a test says so, so a clock tells schedulers
// two things: how long a real wait should last at most (`realWaitFor`), and,
// through observers, that its time has jumped. A scheduler recomputes what is
// due in its observer, so by the time `ManualClock::advance()` returns every
// block that became due is already queued for running.
class Clock {
 public:
  using Observer = std::function<void()>;

  // Keeps an observer registered while it lives. Move-only; the clock must
  // outlive it.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void reset();

   private:
    friend class Clock;
    Subscription(Clock* clock, std::uint64_t id) : clock_(clock), id_(id) {}
    Clock* clock_ = nullptr;
    std::uint64_t id_ = 0;
  };

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  // Seconds since 1970.
  virtual double now() const = 0;
  // Seconds since boot; monotonic.
  virtual double uptime() const = 0;
  // How long a thread should block at most before `uptime()` may have reached
  // `deadline`; nullopt when only an observer notification can bring it
  // there (the thread should wait until notified).
  virtual std::optional<std::chrono::nanoseconds> realWaitFor(double deadline) const = 0;

  // Registers `observer`, called on the thread that moved the clock after
  // each jump of its time, with the clock's observer lock held: an observer
  // must not subscribe or unsubscribe, and must not block for long.
  [[nodiscard]] Subscription observe(Observer observer);

 protected:
  void notifyObservers();

 private:
  void unsubscribe(std::uint64_t id);

  std::mutex observersMutex_;
  std::uint64_t nextObserverId_ = 1;
  std::map<std::uint64_t, Observer> observers_;
};

// The operating system's clocks: the real-time clock and CLOCK_BOOTTIME.
class SystemClock final : public Clock {
 public:
  // The process-wide system clock; never destroyed.
  static SystemClock& shared();

  double now() const override;
  double uptime() const override;
  std::optional<std::chrono::nanoseconds> realWaitFor(double deadline) const override;
};

// A clock that moves only when told, for tests. Thread-safe.
class ManualClock final : public Clock {
 public:
  static constexpr double kDefaultNow = 1'700'000'000.0;  // 2023-11-14
  static constexpr double kDefaultUptime = 1'000.0;

  explicit ManualClock(double now = kDefaultNow, double uptime = kDefaultUptime);

  double now() const override;
  double uptime() const override;
  std::optional<std::chrono::nanoseconds> realWaitFor(double deadline) const override;

  // Moves both wall time and uptime forward by `seconds` (negative or NaN
  // values are ignored) and then runs the observers, so delayed work that
  // became due is queued before this returns.
  void advance(double seconds);
  // Sets the wall time alone, forwards or back, as a user changing the
  // device's clock would; uptime is untouched. Observers run.
  void setNow(double now);

 private:
  mutable std::mutex mutex_;
  double now_;
  double uptime_;
};

}  // namespace platform
