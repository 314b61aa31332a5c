/*
 * Runs blocks on one serial worker queue, either queued for later or waited for, and tells an
 * optional observer each block's ID just before the block runs. What a block throws is caught on
 * the queue and becomes a monitor message, so the calling code never sees the exception. The
 * observer sits in a slot with its own mutex, since it may be set on one thread while the queue
 * reads it on another.
 */
#include "measurement/foundation/APMScheduler.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/ExceptionContext.h"
#include "measurement/foundation/FoundationHooks.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace measurement {

namespace {

constexpr std::int64_t kCodeAsyncException = 30000;
constexpr std::int64_t kCodeNotOnBackground = 30001;
constexpr std::int64_t kCodeNilSyncBlock = 30002;
constexpr std::int64_t kCodeSyncException = 30003;
constexpr std::int64_t kCodeSyncFailed = 30004;
constexpr std::int64_t kCodeNilAsyncBlock = 30005;
constexpr std::int64_t kCodeSyncFromWorkerQueue = 30006;

constexpr std::string_view kEmptyMethodName = "<empty method name>";

std::string withBlockID(std::string_view prefix, std::string_view blockID, std::string_view suffix) {
  return std::string(prefix) + std::string(blockID) + std::string(suffix);
}

}  // namespace

namespace {

platform::QueueOptions withWorkerStack(platform::QueueOptions options) {
  // A stack size of 0 counts as not chosen and gets the scheduler's default; any other size is
  // kept.
  if (options.stackSize == 0) options.stackSize = APMScheduler::kWorkerStackSize;
  return options;
}

}  // namespace

APMScheduler::APMScheduler(std::string label, platform::QueueOptions options)
    : workerQueue_(std::make_unique<platform::SerialQueue>(std::move(label), withWorkerStack(options))) {}

APMScheduler::~APMScheduler() = default;

std::uint64_t APMScheduler::scheduleOnWorkerQueueBlockID(std::string_view blockID, std::function<void()> block) {
  if (!block) {
    currentMonitor()->logWithLevel(
        1, kCodeNilAsyncBlock,
        withBlockID("Nil block dispatched asynchronously on worker queue. Block ID=", blockID, "."));
    return 0;
  }
  // The caller's ID text may be gone by the time this runs, so the lambda owns a copy of it, along
  // with the moved block and the slot pointer. It does not capture the scheduler itself.
  return workerQueue_->asyncNumbered([slot = observerSlot_, id = std::string(blockID), block = std::move(block)] {
    slot->willRunBlock(id);
    try {
      block();
    } catch (...) {
      currentMonitor()->logWithLevel(1, kCodeAsyncException,
                                     withBlockID("Exception on worker queue. Block ID=", id, ". Exception"),
                                     currentExceptionContext());
    }
  });
}

void APMScheduler::dispatchSyncOnWorkerQueueBlockID(std::string_view blockID,
                                                    const std::function<void()>& block) {
  if (!block) {
    currentMonitor()->logWithLevel(
        1, kCodeNilSyncBlock,
        withBlockID("Nil block dispatched synchronously on worker queue. Block ID=", blockID, "."));
    return;
  }
  if (workerQueue_->isCurrent()) {
    // Waiting here would wait for ourselves; the block runs inline instead.
    currentMonitor()->logWithLevel(
        1, kCodeSyncFromWorkerQueue,
        withBlockID("Synchronous block dispatched from the worker queue itself. Block ID=", blockID, "."));
  }
  // Set only once the block has returned normally. It therefore stays false both when the block
  // throws and when the queue closes first; a throwing block gives two messages, 30003 and then
  // 30004.
  bool succeeded = false;
  try {
    workerQueue_->sync([&] {
      observerSlot_->willRunBlock(blockID);
      try {
        block();
        succeeded = true;
      } catch (...) {
        currentMonitor()->logWithLevel(
            1, kCodeSyncException,
            withBlockID("Exception on worker queue when processing sync block. Block ID=", blockID, ". Exception"),
            currentExceptionContext());
      }
    });
  } catch (const platform::QueueClosedError&) {
    // The queue shut down before the block ran: reported below.
  }
  if (!succeeded) {
    currentMonitor()->logWithLevel(4, kCodeSyncFailed, withBlockID("Synchronous task failed. Block ID=", blockID, ""));
  }
}

void APMScheduler::setBlockObserver(BlockObserver observer) {
  // An empty observer is stored as a null pointer, which willRunBlock takes as nobody to tell.
  auto shared = observer ? std::make_shared<const BlockObserver>(std::move(observer)) : nullptr;
  std::lock_guard lock(observerSlot_->mutex);
  observerSlot_->observer = std::move(shared);
}

void APMScheduler::ObserverSlot::willRunBlock(std::string_view blockID) {
  std::shared_ptr<const BlockObserver> current;
  {
    // Only the pointer is copied under the lock. The call comes after it is released, so an
    // observer may call setBlockObserver without deadlock, and one that is replaced meanwhile
    // lives until its call ends.
    std::lock_guard lock(mutex);
    current = observer;
  }
  if (current) (*current)(blockID);
}

bool APMScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName) {
  // Wrong use is reported, not stopped: the caller gets false and decides whether to go on.
  if (!platform::isMainThread()) return true;
  std::string_view name = methodName.empty() ? kEmptyMethodName : methodName;
  currentMonitor()->logWithLevel(1, kCodeNotOnBackground,
                                 "Method " + std::string(name) + " should execute on background thread",
                                 LogContext());
  return false;
}

}  // namespace measurement
