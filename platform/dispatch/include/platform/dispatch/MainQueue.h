#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// The main thread's queue. It has no thread of its own: the program calls
// `run()` on its main thread as its run loop, and tests call `drain()`.
// Blocks queued from any thread run on whichever thread runs or drains it.
//
// `sync` from a thread other than the main one waits until the main thread
// runs the queue. Destroying the queue drops what it still holds; callers
// waiting in `sync` then get QueueClosedError.
class MainQueue final : public DispatchQueue {
 public:
  explicit MainQueue(QueueOptions options = {});
  ~MainQueue() override;

  // The process-wide main queue (system clock, shared console); never
  // destroyed.
  static MainQueue& shared();

  // Runs every block that is ready, including blocks queued while it runs
  // and delayed blocks whose time has come by the clock, then returns how
  // many ran. Does not wait for delayed blocks that are not yet due.
  std::size_t drain();

  // When the earliest delayed block still waiting is due, as the uptime of
  // the queue's clock (infinite for a block that never runs), or none. A
  // driver with a manual clock advances to it to run the queue's timeline.
  std::optional<double> nextDueTime() const;
  // When each delayed block still waiting is due, earliest first: a driver
  // that looks past a timer it knows re-arms for ever.
  std::vector<double> dueTimes() const;

  // A run loop of another kind (a toolkit's) learns here that there is work:
  // the handler is called on the queuing thread after each block is queued,
  // delayed ones included, since one may be due sooner than the loop waits
  // for. It must not block. None removes it.
  void setWakeHandler(std::function<void()> handler);

  // Runs blocks as they come, waiting for delayed ones, until `stop()`.
  void run();
  // Makes `run()` return once the block under way has finished; when no
  // `run()` is under way, the next one returns at once. Any thread.
  void stop();

  // True while the calling thread runs this queue's blocks, and on the main
  // thread whenever no other queue's block runs there.
  bool isCurrent() const override;
};

// Whether the calling thread is the main thread: the thread registered with
// `registerMainThread()`, or else the process's initial thread.
bool isMainThread();
// Makes the calling thread the main thread.
void registerMainThread();

}  // namespace platform
