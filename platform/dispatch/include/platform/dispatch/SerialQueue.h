#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// A dispatch queue with one worker thread of its own, started by the first
// block queued (delayed ones too): a queue that never gets a block costs no
// thread. The thread is named after the label, cut to the kernel's 15 bytes
// (never inside a UTF-8 character); `label()` keeps the whole label.
//
// Shutdown (`shutdown()` or destruction): new blocks are refused from then
// on (`async` drops them, `sync` throws QueueClosedError); delayed blocks not
// yet due are dropped; blocks already queued run to the end, unless the
// queue is suspended, in which case they are dropped too; then the worker
// thread is joined. Callers waiting in `sync` for a dropped block get
// QueueClosedError. A queue shut down (or destroyed) from one of its own
// blocks does not wait for itself: its thread finishes the queued blocks and
// ends on its own (the console must then outlive those blocks).
//
// `sync` from a thread other than the main thread, on an idle queue (nothing
// queued, due or under way), runs its block on the calling thread, as the
// queue's current block, instead of handing it to the worker and waiting;
// the worker starts nothing else meanwhile. Not so for a queue with a stack
// size of its own: its blocks always run on its thread, which has that stack.
//
// The worker thread gets `QueueOptions::stackSize` bytes of stack when set.
// When the thread cannot be started (the process is out of threads or
// memory), the block stays queued and the next block queued tries again:
// `async` and `asyncAfter` log the failure on the queue's console at error
// level and return as usual, while `sync`, which would wait for nothing,
// throws std::system_error.
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label, QueueOptions options = {});
  ~SerialQueue() override;

  // Suspends are counted: each `suspend()` needs its `resume()`. A block
  // under way finishes; no further block starts while suspended. An extra
  // `resume()` does nothing.
  void suspend();
  void resume();
  bool isSuspended() const;

  // See the class comment. Idempotent; safe from any thread.
  void shutdown();

  // The calling thread's stack size in bytes; 0 when it cannot be read.
  static std::size_t currentThreadStackSize();

 private:
  class Worker;
  // Shared with the core's hook that starts it.
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform
