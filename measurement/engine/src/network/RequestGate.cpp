#include "measurement/engine/RequestGate.h"

#include <algorithm>
#include <utility>

namespace measurement {

namespace {

// A stop request raises no condition: the end's wait looks for it this often.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

RequestGate::RequestGate(std::optional<platform::StopRequest> stop) : stop_(std::move(stop)) {}

std::optional<RequestGate::Clock::time_point> RequestGate::stopSeen() const {
  if (stopSeenAt_) return stopSeenAt_;
  const platform::StopRequest stop = stop_ ? *stop_ : platform::StopRequest::process();
  if (!stop.requested()) return std::nullopt;
  // When the program says it came, else now; not the request's own mark
  // (seen), which starts the last second of the waits for locks.
  stopSeenAt_ = stop.requestedAt().value_or(Clock::now());
  return stopSeenAt_;
}

bool RequestGate::admits() const {
  std::lock_guard lock(mutex_);
  return !closed_ && !stopSeen() && !(startsUntil_ && Clock::now() >= *startsUntil_);
}

std::optional<RequestGate::Ticket> RequestGate::enter() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (closed_ || stopSeen() || (startsUntil_ && now >= *startsUntil_)) return std::nullopt;
  const Ticket ticket = next_++;
  inFlight_.emplace(ticket, now);
  return ticket;
}

void RequestGate::leave(Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    inFlight_.erase(ticket);
  }
  left_.notify_all();
}

void RequestGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::size_t RequestGate::inFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_.size();
}

bool RequestGate::finish(std::chrono::milliseconds grace) {
  const auto began = Clock::now();
  std::unique_lock lock(mutex_);
  if (!startsUntil_ || *startsUntil_ > began + grace) startsUntil_ = began + grace;
  for (;;) {
    const auto now = Clock::now();
    const auto stopped = stopSeen();
    if (stopped || now >= *startsUntil_) closed_ = true;
    if (inFlight_.empty()) {
      closed_ = true;
      return true;
    }
    auto newest = began;
    for (const auto& [ticket, started] : inFlight_) newest = std::max(newest, started);
    auto until = newest + grace;
    // While requests may still start, the one an answer starts is waited
    // for from its own start.
    if (!closed_) until = std::min(until, *startsUntil_);
    if (stopped) until = std::min(until, *stopped + grace);
    if (now >= until) {
      if (closed_) return false;
      continue;
    }
    left_.wait_for(lock, std::min<Clock::duration>(until - now, kStopCheck));
  }
}

}  // namespace measurement
