#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace platform::detail {

// One block queued for later. Its run state decides the race between the
// queue starting it and a token cancelling it: whoever moves it out of
// Pending first wins.
struct DelayedItem {
  enum State : int { Pending, Started, Cancelled };

  std::atomic<int> state{Pending};
  std::weak_ptr<QueueCore> core;
  double deadline = 0;  // uptime of the queue's clock
  std::uint64_t sequence = 0;
};

// The state shared by every kind of queue: ready blocks in order, delayed
// blocks by due time, the suspend count and the closed flag, all under one
// mutex. Whoever runs the queue (a worker thread, or the main thread through
// `run`/`drain`) calls into it; producers on any thread add to it.
//
// Blocks are never run or destroyed with the mutex held, so a block (or a
// destructor of something it captured) may queue more work.
class QueueCore : public std::enable_shared_from_this<QueueCore> {
 public:
  QueueCore(std::string label, Clock& clock, Console& console, bool suspended);
  ~QueueCore();
  QueueCore(const QueueCore&) = delete;
  QueueCore& operator=(const QueueCore&) = delete;

  const std::string& label() const { return label_; }
  Clock& clock() const { return clock_; }
  Console& console() const { return console_; }

  // The public object this core runs for; cleared when it goes away.
  void setOwner(DispatchQueue* owner) { owner_.store(owner); }
  DispatchQueue* owner() const { return owner_.load(); }

  // Called on the queuing thread after every block queued (delayed ones
  // too); none removes it. It may throw std::system_error when it cannot
  // start the queue's thread: the block stays queued.
  void setWakeHook(std::function<void()> hook);

  // Lets `runInlineIfIdle` run synchronous blocks on their caller's thread;
  // only for queues whose own thread is nothing special (no stack of its
  // own size, not the main thread). Set once, before the queue is used.
  void allowInlineRuns() { inlineAllowed_ = true; }

  // Queues a block at the end and answers its arrival number (never 0), or
  // 0 when the queue is closed. When the wake hook cannot start the queue's
  // thread, the block waits for a later one to start it: the failure is
  // logged, or with `throwIfNotStarted` (a caller about to wait for the
  // block) thrown.
  std::uint64_t enqueue(Block block, bool throwIfNotStarted = false);
  // True while the block that arrived as `number` waits to run and nothing
  // has joined the ready list behind it (due delayed blocks count as
  // joined).
  bool isLastWaiting(std::uint64_t number);
  // When the queue allows it and is idle (open, not suspended, nothing
  // ready or due, no block under way) runs `block` at once on the calling
  // thread as the queue's current block, holding the queue's own thread off
  // until it returns, and answers true; its exception propagates. Otherwise
  // runs nothing and answers false. A synchronous caller waits anyway, so
  // running its block here saves two thread switches and keeps the order.
  bool runInlineIfIdle(const Block& block);
  // Queues a block for `deadline` (the clock's uptime). Null when closed.
  std::shared_ptr<DelayedItem> enqueueAt(double deadline, Block block);
  // Removes a pending delayed block; see CancelToken::cancel.
  bool cancel(const std::shared_ptr<DelayedItem>& item);

  std::size_t pendingCount() const;
  // The earliest due time (the clock's uptime) of a delayed block still
  // waiting, or none.
  std::optional<double> nextDeadline() const;
  // Every pending delayed block's deadline, earliest first.
  std::vector<double> deadlines() const;

  void suspend();
  void resume();
  bool isSuspended() const;

  // Runs blocks on the calling thread until none is ready to run; answers
  // how many ran.
  std::size_t drain();
  // Runs blocks on the calling thread, waiting for more, until `stop()` or,
  // once closed, until nothing ready is left.
  void run();
  // Makes `run()` return once the block under way has finished.
  void stop();
  // Refuses new blocks from now on and drops the delayed ones; ready blocks
  // are still run by `run()` unless the queue is suspended.
  void close();
  // Drops every block still held (after the runner has finished).
  void discardAll();

  bool isCurrent() const;
  static QueueCore* current();

 private:
  struct Entry {
    Block block;
    std::shared_ptr<DelayedItem> item;  // set for delayed blocks
    std::uint64_t arrival = 0;          // when it joined the ready list
  };
  using DelayKey = std::pair<double, std::uint64_t>;

  // Moves the delayed blocks that are due to the end of the ready list.
  void promoteDue();
  bool runnable() const { return suspendCount_ == 0 && !busy_ && !ready_.empty(); }
  // Pops the first ready block and runs it with the lock released; answers
  // false when it was a cancelled one.
  bool runFront(std::unique_lock<std::mutex>& lock);
  bool invoke(Entry& entry);
  void logException(const std::string& what);
  // Calls the wake hook after a block was queued (see `enqueue`).
  void wakeUp(const std::function<void()>& hook, bool throwIfNotStarted);
  void wait(std::unique_lock<std::mutex>& lock);
  // Under `mutex_`: the block under way has finished.
  void endTurn();

  const std::string label_;
  Clock& clock_;
  Console& console_;
  std::atomic<DispatchQueue*> owner_{nullptr};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> ready_;
  std::map<DelayKey, Entry> delayed_;
  std::uint64_t nextSequence_ = 0;
  // Blocks that have joined the ready list so far.
  std::uint64_t arrivals_ = 0;
  int suspendCount_ = 0;
  bool closed_ = false;
  bool stopRequested_ = false;
  // A block of this queue is under way on some thread.
  bool busy_ = false;
  bool inlineAllowed_ = false;


  // Under `mutex_`; called with no lock of the queue held.
  std::shared_ptr<const std::function<void()>> wakeHook_;

  // Last members: unsubscribed first on destruction, while the rest is
  // alive.
  std::mutex subscriptionMutex_;
  Clock::Subscription clockSubscription_;
};

}  // namespace platform::detail
