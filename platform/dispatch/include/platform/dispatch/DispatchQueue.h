#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/CancelToken.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"

namespace platform {

namespace detail {
class QueueCore;
}

// A block of work for a queue.
using Block = std::function<void()>;

// What a queue is made with. Null pointers mean the process-wide system
// clock and console. Both must outlive the queue.
struct QueueOptions {
  Clock* clock = nullptr;
  Console* console = nullptr;
  // A queue made suspended holds its blocks until `resume()`.
  bool startSuspended = false;
  // Stack size in bytes of a queue's own worker thread (SerialQueue); 0
  // takes the system's default, which follows `ulimit -s`. Sizes below the
  // system's minimum are raised to it.
  std::size_t stackSize = 0;
};

// Thrown by `sync` when the queue has shut down, or shuts down before it got
// to the block.
class QueueClosedError : public std::runtime_error {
 public:
  explicit QueueClosedError(const std::string& label);
};

// A queue of blocks run one at a time, in the order they were queued.
//
// Blocks queued with `async` that throw are caught at the queue, logged to
// its console at error level, and the queue goes on with the next block.
// `sync` hands the block's exception back to its caller instead.
//
// Delayed blocks (`asyncAfter`) are timed by the queue's clock: a block whose
// time has come joins the end of the queue, behind what was queued before.
// With a ManualClock that happens inside `ManualClock::advance()`, so after an
// advance a test waits for the due blocks with a barrier, `queue.sync([] {})`.
class DispatchQueue {
 public:
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;
  virtual ~DispatchQueue();

  // The label as given (thread names may be shorter).
  const std::string& label() const;
  Clock& clock() const;
  Console& console() const;

  // Queues the block. An empty block, and any block once the queue has shut
  // down, is dropped.
  void async(Block block);

  // Queues the block as `async` does and answers its number in the order in
  // which blocks join the queue (never 0), or 0 when it was dropped.
  std::uint64_t asyncNumbered(Block block);

  // True while the block numbered `number` waits to run and nothing has
  // joined the queue behind it: what that block does when it runs still
  // comes before anything queued from now on. A producer can thus add to a
  // block it queued instead of queuing another one.
  bool isLastWaiting(std::uint64_t number);

  // Queues the block to run `delaySeconds` from now by the queue's clock; a
  // delay of zero or less (or NaN) queues it at once, an infinite one never
  // runs it. The token cancels it.
  CancelToken asyncAfter(double delaySeconds, Block block);

  // Runs `f` on the queue and returns its result, after every block queued
  // before it. Called from the queue itself it runs `f` at once, inline, so
  // nested synchronous calls do not deadlock. An exception from `f` is
  // rethrown here. Throws QueueClosedError when the queue has shut down.
  // Blocks while the queue is suspended.
  template <class F>
  std::invoke_result_t<F&> sync(F&& f);

  // Blocks waiting to run, delayed ones included (not the one under way).
  std::size_t pendingCount() const;

  // Whether the calling thread is running this queue's blocks.
  virtual bool isCurrent() const;

  // The queue whose block is running on the calling thread (a main queue
  // while it drains or runs), or null.
  static DispatchQueue* current();

 protected:
  DispatchQueue(std::string label, const QueueOptions& options);

  // Runs the block on the queue and waits for it: rethrows what it threw,
  // and throws QueueClosedError when the queue refuses or drops it.
  void runSync(Block block);

  std::shared_ptr<detail::QueueCore> core_;
};

template <class F>
std::invoke_result_t<F&> DispatchQueue::sync(F&& f) {
  using Result = std::invoke_result_t<F&>;
  static_assert(!std::is_rvalue_reference_v<Result>, "sync cannot hand back an rvalue reference");
  if (isCurrent()) {
    return std::invoke(f);
  }
  // The caller waits, so the block may write into this frame.
  if constexpr (std::is_void_v<Result>) {
    runSync([&f] { std::invoke(f); });
  } else if constexpr (std::is_lvalue_reference_v<Result>) {
    std::remove_reference_t<Result>* result = nullptr;
    runSync([&] { result = &std::invoke(f); });
    return *result;
  } else {
    std::optional<Result> result;
    runSync([&] { result.emplace(std::invoke(f)); });
    return std::move(*result);
  }
}

}  // namespace platform
