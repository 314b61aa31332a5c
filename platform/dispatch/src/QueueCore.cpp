#include "QueueCore.h"

#include <exception>
#include <system_error>

#include "platform/dispatch/DispatchConstants.h"

namespace platform::detail {

namespace {

thread_local QueueCore* tlsCurrent = nullptr;

// Marks the calling thread as running a queue's block for its lifetime.
class CurrentScope {
 public:
  explicit CurrentScope(QueueCore* core) : saved_(tlsCurrent) { tlsCurrent = core; }
  ~CurrentScope() { tlsCurrent = saved_; }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  QueueCore* saved_;
};

// Moves a delayed block out of Pending: to Started before running it, or to
// Cancelled. Answers whether this call made the move.
bool claim(DelayedItem& item, DelayedItem::State to) {
  int expected = DelayedItem::Pending;
  return item.state.compare_exchange_strong(expected, to);
}

}  // namespace

QueueCore::QueueCore(std::string label, Clock& clock, Console& console, bool suspended)
    : label_(std::move(label)), clock_(clock), console_(console), suspendCount_(suspended ? 1 : 0) {
  // Every member the observer touches is built by now.
  clockSubscription_ = clock_.observe([this] {
    std::lock_guard lock(mutex_);
    promoteDue();
    wake_.notify_all();
  });
}

QueueCore::~QueueCore() {
  std::lock_guard lock(subscriptionMutex_);
  clockSubscription_.reset();
}

void QueueCore::setWakeHook(std::function<void()> hook) {
  auto shared = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard lock(mutex_);
  wakeHook_ = std::move(shared);
}

std::uint64_t QueueCore::enqueue(Block block, bool throwIfNotStarted) {
  // Taken with the block: once the block is in, it may run and whoever
  // waits for it may destroy the queue, so nothing of the queue is touched
  // after the lock is released.
  std::shared_ptr<const std::function<void()>> hook;
  std::uint64_t arrival = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return 0;
    }
    arrival = ++arrivals_;
    ready_.push_back({std::move(block), nullptr, arrival});
    hook = wakeHook_;
    // Only one thread at a time runs the queue, so one waiter is enough.
    // Notified under the lock: the core may be gone once it is released.
    wake_.notify_one();
  }
  if (hook) wakeUp(*hook, throwIfNotStarted);
  return arrival;
}

void QueueCore::wakeUp(const std::function<void()>& hook, bool throwIfNotStarted) {
  try {
    hook();
  } catch (const std::system_error& failure) {
    if (throwIfNotStarted) throw;
    // No thread runs the queue, so none can have run the block and let its
    // waiter destroy the queue: the core is still there to log.
    console_.log(LogRecord{LogLevel::Error, std::string(kDispatchLogSubsystem), label_, {},
                           std::string("cannot start the queue's thread (") + failure.what() +
                               "); its blocks wait for the next one queued",
                           false});
  }
}

bool QueueCore::isLastWaiting(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  promoteDue();
  return number != 0 && !ready_.empty() && ready_.back().arrival == number;
}

bool QueueCore::runInlineIfIdle(const Block& block) {
  {
    std::lock_guard lock(mutex_);
    if (!inlineAllowed_ || closed_ || suspendCount_ > 0 || busy_) return false;
    promoteDue();
    if (!ready_.empty()) return false;
    busy_ = true;
  }
  // Hands the queue back even when the block throws, and wakes its thread
  // for whatever was queued meanwhile.
  struct Turn {
    QueueCore& core;
    CurrentScope scope;
    ~Turn() {
      std::lock_guard lock(core.mutex_);
      core.endTurn();
    }
  } turn{*this, CurrentScope(this)};
  block();
  return true;
}

std::shared_ptr<DelayedItem> QueueCore::enqueueAt(double deadline, Block block) {
  auto item = std::make_shared<DelayedItem>();
  item->core = weak_from_this();
  item->deadline = deadline;
  std::shared_ptr<const std::function<void()>> hook;  // as in `enqueue`
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return nullptr;
    }
    item->sequence = nextSequence_++;
    if (deadline <= clock_.uptime()) {
      ready_.push_back({std::move(block), item});
    } else {
      delayed_.emplace(DelayKey{deadline, item->sequence}, Entry{std::move(block), item});
    }
    hook = wakeHook_;
    wake_.notify_all();
  }
  // A delayed block may be due sooner than what the runner waits for.
  if (hook) wakeUp(*hook, false);
  return item;
}

bool QueueCore::cancel(const std::shared_ptr<DelayedItem>& item) {
  if (!claim(*item, DelayedItem::Cancelled)) {
    return item->state.load() == DelayedItem::Cancelled;
  }
  Entry removed;  // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    auto it = delayed_.find(DelayKey{item->deadline, item->sequence});
    if (it != delayed_.end()) {
      removed = std::move(it->second);
      delayed_.erase(it);
    }
  }
  return true;
}

std::size_t QueueCore::pendingCount() const {
  std::lock_guard lock(mutex_);
  return ready_.size() + delayed_.size();
}

std::optional<double> QueueCore::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (delayed_.empty()) return std::nullopt;
  return delayed_.begin()->first.first;
}

std::vector<double> QueueCore::deadlines() const {
  std::lock_guard lock(mutex_);
  std::vector<double> all;
  all.reserve(delayed_.size());
  for (const auto& [key, entry] : delayed_) all.push_back(key.first);
  return all;
}

void QueueCore::suspend() {
  std::lock_guard lock(mutex_);
  ++suspendCount_;
}

void QueueCore::resume() {
  std::lock_guard lock(mutex_);
  if (suspendCount_ > 0 && --suspendCount_ == 0) {
    wake_.notify_all();
  }
}

bool QueueCore::isSuspended() const {
  std::lock_guard lock(mutex_);
  return suspendCount_ > 0;
}

std::size_t QueueCore::drain() {
  std::size_t count = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    promoteDue();
    if (!runnable()) {
      return count;
    }
    if (runFront(lock)) {
      ++count;
    }
  }
}

void QueueCore::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
    promoteDue();
    if (runnable()) {
      runFront(lock);
      continue;
    }
    if (closed_) {
      return;
    }
    wait(lock);
  }
}

void QueueCore::stop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  wake_.notify_all();
}

void QueueCore::close() {
  std::map<DelayKey, Entry> dropped;  // destroyed after the lock is released
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(delayed_);
    wake_.notify_all();
  }
  // A closed queue holds nothing delayed, so it no longer needs the clock;
  // its thread may outlive the clock when it was shut down from itself.
  // Not under `mutex_`: the clock calls its observers before taking it.
  std::lock_guard lock(subscriptionMutex_);
  clockSubscription_.reset();
}

void QueueCore::discardAll() {
  std::deque<Entry> droppedReady;
  std::map<DelayKey, Entry> droppedDelayed;
  std::lock_guard lock(mutex_);
  droppedReady.swap(ready_);
  droppedDelayed.swap(delayed_);
}

bool QueueCore::isCurrent() const { return tlsCurrent == this; }

QueueCore* QueueCore::current() { return tlsCurrent; }

void QueueCore::promoteDue() {
  if (delayed_.empty()) {
    return;
  }
  const double now = clock_.uptime();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    Entry& due = ready_.emplace_back(std::move(delayed_.begin()->second));
    due.arrival = ++arrivals_;
    delayed_.erase(delayed_.begin());
  }
}

bool QueueCore::runFront(std::unique_lock<std::mutex>& lock) {
  Entry entry = std::move(ready_.front());
  ready_.pop_front();
  // Only queues that lend their turn to synchronous callers keep count;
  // a main queue may be drained again from inside one of its blocks.
  busy_ = inlineAllowed_;
  lock.unlock();
  bool ran = invoke(entry);
  entry = {};  // the block and what it captured go before the lock is taken
  lock.lock();
  if (busy_) endTurn();
  return ran;
}

void QueueCore::endTurn() {
  busy_ = false;
  // Queued blocks go first; delayed ones need no call, as the thread's timed
  // wait still runs.
  if (!ready_.empty()) wake_.notify_one();
}

bool QueueCore::invoke(Entry& entry) {
  if (entry.item && !claim(*entry.item, DelayedItem::Started)) {
    return false;
  }
  CurrentScope scope(this);
  try {
    entry.block();
  } catch (const std::exception& error) {
    logException(error.what());
  } catch (...) {
    logException("unknown exception");
  }
  return true;
}

void QueueCore::logException(const std::string& what) {
  console_.log(LogRecord{LogLevel::Error, std::string(kDispatchLogSubsystem), label_, {},
                         std::string(kBlockThrewMessage) + what, false});
}

void QueueCore::wait(std::unique_lock<std::mutex>& lock) {
  if (delayed_.empty()) {
    wake_.wait(lock);
    return;
  }
  std::optional<std::chrono::nanoseconds> realWait = clock_.realWaitFor(delayed_.begin()->first.first);
  if (!realWait) {
    wake_.wait(lock);
  } else if (realWait->count() > 0) {
    wake_.wait_for(lock, *realWait);
  }
}

}  // namespace platform::detail
