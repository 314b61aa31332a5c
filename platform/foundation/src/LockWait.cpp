/*
 * Repeats an attempt at a lock until it succeeds or time runs out, and cuts the wait short once a
 * stop has been requested. waitForLock alternates attempts with LockWait::pause, which sleeps by a
 * stepped table and answers false when the deadline has passed. A StopRequest reaches its State
 * through a shared pointer, so a wait and the process-wide request it was copied from agree on
 * when the stop was first seen.
 */
#include "platform/foundation/LockWait.h"

#include "platform/foundation/NoDestructor.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

StopRequest& processRequest() {
  static NoDestructor<StopRequest> request;
  return *request;
}

// The database library's own busy wait pauses so (milliseconds), then 100
// each time.
constexpr std::array<int, 12> kPauses{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

}  // namespace

struct StopRequest::State {
  std::function<bool()> requested;
  int descriptor = -1;
  std::chrono::milliseconds afterStop{kLockWaitAfterStop};
  std::function<std::optional<Steady::time_point>()> requestedAt;
  // Steady clock count at which seen() first found the request on; 0 stands for not seen yet.
  std::atomic<Steady::rep> seenAt{0};
};

StopRequest::StopRequest(std::function<bool()> requested, int descriptor, std::chrono::milliseconds afterStop,
                         std::function<std::optional<Steady::time_point>()> requestedAt)
    : state_(std::make_shared<State>()) {
  state_->requested = std::move(requested);
  state_->descriptor = descriptor;
  state_->afterStop = afterStop;
  state_->requestedAt = std::move(requestedAt);
}

std::optional<Steady::time_point> StopRequest::requestedAt() const {
  if (!requested() || !state_->requestedAt) return std::nullopt;
  return state_->requestedAt();
}

std::chrono::milliseconds StopRequest::afterStop() const {
  return state_ ? state_->afterStop : kLockWaitAfterStop;
}

StopRequest StopRequest::process() { return processRequest(); }

void StopRequest::installForProcess(StopRequest request) { processRequest() = std::move(request); }

bool StopRequest::requested() const { return state_ && state_->requested && state_->requested(); }

int StopRequest::descriptor() const { return state_ ? state_->descriptor : -1; }

std::optional<Steady::time_point> StopRequest::seen() const {
  if (!requested()) return std::nullopt;
  Steady::rep unseen = 0;
  // Stores the time only while the count is still 0, so later calls and other threads keep the
  // first one and the time allowed after a stop doesn't start over.
  state_->seenAt.compare_exchange_strong(unseen, Steady::now().time_since_epoch().count());
  return Steady::time_point(Steady::duration(state_->seenAt.load()));
}

LockWait::LockWait(std::chrono::milliseconds bound, std::optional<StopRequest> stop)
    : deadline_(Steady::now() + bound), stop_(stop ? std::move(*stop) : StopRequest::process()) {}

bool LockWait::pause() {
  auto deadline = deadline_;
  if (const auto seen = stop_.seen()) {
    stopped_ = true;
    // With a bound of 1000 ms, a stop seen at 200 and 100 ms allowed after it, the wait ends at
    // 300.
    deadline = std::min(deadline, *seen + stop_.afterStop());
  }
  const auto now = Steady::now();
  if (now >= deadline) return false;
  const auto step = std::chrono::milliseconds(kPauses[std::min(pauses_++, kPauses.size() - 1)]);
  // Rounded up: with 0.4 ms left, a timeout of 0 would make poll return at once and the loop spin.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  const int timeout = static_cast<int>(std::min(step, left).count());
  // Until the request the pause watches for it; after it, it only sleeps.
  pollfd stop{stopped_ ? -1 : stop_.descriptor(), POLLIN, 0};
  ::poll(&stop, 1, timeout);
  return true;
}

bool waitForLock(const std::function<bool()>& attempt, std::chrono::milliseconds bound,
                 std::optional<StopRequest> stop) {
  LockWait wait(bound, std::move(stop));
  for (;;) {
    // Tried before the clock is looked at, so even a zero bound gets one attempt.
    if (attempt()) return true;
    if (!wait.pause()) return false;
  }
}

}  // namespace platform
