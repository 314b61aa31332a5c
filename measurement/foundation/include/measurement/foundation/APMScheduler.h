#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {
class SerialQueue;
}

namespace measurement {

// Owns the component's serial worker queue. Work is handed over with a block
// ID ("APMMeasurement:622": the queuing class and a line) that names it in
// diagnostics. A block that throws is logged with its ID and the queue goes
// on with the next one.
class APMScheduler {
 public:
  // Stack of the worker queue's thread unless `options` asks for another:
  // event-editing programs nest evaluation up to a fixed depth, which must
  // fit whatever `ulimit -s` the process was started with.
  static constexpr std::size_t kWorkerStackSize = std::size_t{8} << 20;

  // `options` as for any queue (clock and console for tests); a stack size
  // of 0 takes kWorkerStackSize.
  explicit APMScheduler(std::string label, platform::QueueOptions options = {});
  // Runs the blocks queued so far, then stops the queue.
  ~APMScheduler();
  APMScheduler(const APMScheduler&) = delete;
  APMScheduler& operator=(const APMScheduler&) = delete;

  // Runs the block later on the worker queue; an empty block is refused
  // (logged, 30005). Answers the block's number on the queue (see
  // DispatchQueue::asyncNumbered), 0 when it was refused or dropped.
  std::uint64_t scheduleOnWorkerQueueBlockID(std::string_view blockID, std::function<void()> block);
  // Runs the block on the worker queue and waits for it. Called from the
  // worker queue itself it runs the block inline and logs the misuse.
  void dispatchSyncOnWorkerQueueBlockID(std::string_view blockID, const std::function<void()>& block);

  platform::SerialQueue& workerQueue() { return *workerQueue_; }

  // Told each block's ID on the worker queue just before the block runs
  // (diagnostics, tests). Any thread; an empty function removes it.
  using BlockObserver = std::function<void(std::string_view blockID)>;
  void setBlockObserver(BlockObserver observer);

  // False, with an error logged (30001), on the main thread; true elsewhere.
  static bool checkOnBackgroundThreadWithMethodName(std::string_view methodName);

 private:
  // Shared with the queued blocks: a queue shut down from its own block
  // finishes its blocks after the scheduler has gone.
  struct ObserverSlot {
    std::mutex mutex;
    std::shared_ptr<const BlockObserver> observer;
    void willRunBlock(std::string_view blockID);
  };

  const std::shared_ptr<ObserverSlot> observerSlot_ = std::make_shared<ObserverSlot>();
  std::unique_ptr<platform::SerialQueue> workerQueue_;
};

}  // namespace measurement
