#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Once the end is asked for, waits for a lock go on this long after a wait
// first saw the request, all of them together: a lock held for an ordinary
// write still goes, and the end is not held up.
inline constexpr std::chrono::milliseconds kLockWaitAfterStop{1000};

// The program's request to end in order, as a wait far below the program
// sees it (a wait for a lock another process holds, which the program
// cannot reach). Copies share one state. A default one is never requested.
class StopRequest {
 public:
  StopRequest() = default;
  // `requested` answers, from any thread, whether the end was asked for;
  // `descriptor` turns readable from then on (it is never read) and wakes a
  // sleeping wait at once; -1: a wait looks between its pauses only.
  // `afterStop`: how long waits go on once one saw the request.
  // `requestedAt`, when given, answers when the end was asked for.
  explicit StopRequest(std::function<bool()> requested, int descriptor = -1,
                       std::chrono::milliseconds afterStop = kLockWaitAfterStop,
                       std::function<std::optional<std::chrono::steady_clock::time_point>()> requestedAt = nullptr);

  // What the program installed; never requested until then.
  static StopRequest process();
  // Once, from main, before any thread starts.
  static void installForProcess(StopRequest request);

  bool requested() const;
  int descriptor() const;
  // When a wait first found the end requested, marked by the first call
  // that finds it so; nothing before.
  std::optional<std::chrono::steady_clock::time_point> seen() const;
  // When the end was asked for, as the program tells it; nothing before,
  // or when it cannot tell. Marks nothing.
  std::optional<std::chrono::steady_clock::time_point> requestedAt() const;
  std::chrono::milliseconds afterStop() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One wait for a lock another process holds, tried again after each pause:
// at most `bound` from its start, and once the end is requested, at most
// until the request's `afterStop` after it was first seen. Its pauses
// grow from 1 ms to 100 ms, as the database library's own busy wait's do.
// One thread at a time.
class LockWait {
 public:
  // `stop` none: the process's.
  explicit LockWait(std::chrono::milliseconds bound, std::optional<StopRequest> stop = std::nullopt);

  // Sleeps until the next try and answers true; false, at once, once the
  // wait is over.
  bool pause();
  // Whether the end was asked for while it waited.
  bool stopped() const { return stopped_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  StopRequest stop_;
  std::size_t pauses_ = 0;
  bool stopped_ = false;
};

// Tries `attempt` until it answers true or a LockWait of `bound` is over;
// whether it answered true.
bool waitForLock(const std::function<bool()>& attempt, std::chrono::milliseconds bound,
                 std::optional<StopRequest> stop = std::nullopt);

}  // namespace platform
