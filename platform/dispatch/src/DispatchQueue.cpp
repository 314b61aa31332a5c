#include "platform/dispatch/DispatchQueue.h"

#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "QueueCore.h"
#include "platform/dispatch/MainQueue.h"

namespace platform {

QueueClosedError::QueueClosedError(const std::string& label)
    : std::runtime_error("queue \"" + label + "\" has shut down") {}

DispatchQueue::DispatchQueue(std::string label, const QueueOptions& options)
    : core_(std::make_shared<detail::QueueCore>(std::move(label),
                                                options.clock ? *options.clock : SystemClock::shared(),
                                                options.console ? *options.console : Console::shared(),
                                                options.startSuspended)) {
  core_->setOwner(this);
}

DispatchQueue::~DispatchQueue() { core_->setOwner(nullptr); }

const std::string& DispatchQueue::label() const { return core_->label(); }

Clock& DispatchQueue::clock() const { return core_->clock(); }

Console& DispatchQueue::console() const { return core_->console(); }

void DispatchQueue::async(Block block) { asyncNumbered(std::move(block)); }

std::uint64_t DispatchQueue::asyncNumbered(Block block) {
  return block ? core_->enqueue(std::move(block)) : 0;
}

bool DispatchQueue::isLastWaiting(std::uint64_t number) { return core_->isLastWaiting(number); }

CancelToken DispatchQueue::asyncAfter(double delaySeconds, Block block) {
  if (!block) {
    return {};
  }
  if (std::isnan(delaySeconds) || delaySeconds < 0) {
    delaySeconds = 0;
  }
  return CancelToken(core_->enqueueAt(clock().uptime() + delaySeconds, std::move(block)));
}

std::size_t DispatchQueue::pendingCount() const { return core_->pendingCount(); }

bool DispatchQueue::isCurrent() const { return core_->isCurrent(); }

DispatchQueue* DispatchQueue::current() {
  detail::QueueCore* core = detail::QueueCore::current();
  return core ? core->owner() : nullptr;
}

namespace {

// Where a synchronous caller waits for its block. The queue writes the
// outcome under the mutex, so the exception object (made on the queue's
// thread) is handed over, not shared, and is released on the caller's.
class SyncWaiter {
 public:
  enum class Outcome { Pending, Finished, Dropped };

  void finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    outcome_ = Outcome::Finished;
    done_.notify_all();
  }

  // The caller gave up before the block was queued for good.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  bool abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  void drop() {
    std::lock_guard lock(mutex_);
    if (outcome_ == Outcome::Pending) {
      outcome_ = Outcome::Dropped;
      done_.notify_all();
    }
  }

  Outcome wait(std::exception_ptr& error) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return outcome_ != Outcome::Pending; });
    error = std::move(error_);
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Outcome outcome_ = Outcome::Pending;
  bool abandoned_ = false;
  std::exception_ptr error_;
};

// Shared by every copy of a queued synchronous block: when the last copy
// goes without having run, the caller is told.
class DropGuard {
 public:
  explicit DropGuard(std::shared_ptr<SyncWaiter> waiter) : waiter_(std::move(waiter)) {}
  ~DropGuard() { waiter_->drop(); }
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  SyncWaiter& waiter() { return *waiter_; }

 private:
  std::shared_ptr<SyncWaiter> waiter_;
};

}  // namespace

void DispatchQueue::runSync(Block block) {
  // The queue object may be destroyed while this waits (or runs); the core
  // is not.
  std::shared_ptr<detail::QueueCore> core = core_;
  // Never on the main thread: code queued to a background queue may count on
  // not running there.
  if (!isMainThread() && core->runInlineIfIdle(block)) return;
  auto waiter = std::make_shared<SyncWaiter>();
  auto guard = std::make_shared<DropGuard>(waiter);
  Block run = [guard, block = std::move(block)] {
    if (guard->waiter().abandoned()) return;
    std::exception_ptr error;
    try {
      block();
    } catch (...) {
      error = std::current_exception();
    }
    guard->waiter().finish(std::move(error));
  };
  // A thread that cannot start is thrown here rather than waited for; the
  // block, which may refer to the caller's frame, is then never run.
  bool queued = false;
  try {
    queued = 0 != core->enqueue(std::move(run), true);
  } catch (...) {
    waiter->abandon();
    throw;
  }
  guard.reset();
  std::exception_ptr error;
  if (!queued || waiter->wait(error) == SyncWaiter::Outcome::Dropped) {
    throw QueueClosedError(core->label());
  }
  if (error) {
    std::rethrow_exception(std::move(error));
  }
}

bool CancelToken::cancel() {
  if (!item_) {
    return false;
  }
  if (std::shared_ptr<detail::QueueCore> core = item_->core.lock()) {
    return core->cancel(item_);
  }
  int expected = detail::DelayedItem::Pending;
  return item_->state.compare_exchange_strong(expected, detail::DelayedItem::Cancelled) ||
         expected == detail::DelayedItem::Cancelled;
}

bool CancelToken::isCancelled() const {
  return item_ && item_->state.load() == detail::DelayedItem::Cancelled;
}

}  // namespace platform
