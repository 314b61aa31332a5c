#include "platform/dispatch/SerialQueue.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>

#include "QueueCore.h"
#include "ThreadName.h"

namespace platform {

namespace {

// Owns the attribute object for the thread's start.
class ThreadAttributes {
 public:
  explicit ThreadAttributes(std::size_t stackSize) {
    check(pthread_attr_init(&attributes_), "pthread_attr_init");
    if (stackSize == 0) return;
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    int result = pthread_attr_setstacksize(&attributes_, std::max(stackSize, minimum));
    if (result != 0) {
      pthread_attr_destroy(&attributes_);
      check(result, "pthread_attr_setstacksize");
    }
  }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  const pthread_attr_t* get() const { return &attributes_; }

  static void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
  }

 private:
  pthread_attr_t attributes_;
};

// The thread's start routine: it owns its share of the core, so a queue
// destroyed from its own block can still finish.
void* runWorker(void* argument) {
  std::unique_ptr<std::shared_ptr<detail::QueueCore>> core(
      static_cast<std::shared_ptr<detail::QueueCore>*>(argument));
  pthread_setname_np(pthread_self(), threadNameFor((*core)->label()).c_str());
  (*core)->run();
  return nullptr;
}

}  // namespace

// The queue's thread, started on demand. A pthread rather than std::thread:
// only pthread attributes set the stack size.
class SerialQueue::Worker {
 public:
  explicit Worker(std::size_t stackSize) : stackSize_(stackSize) {}

  // Called after every block queued: starts the thread for the first one.
  void startFor(const std::weak_ptr<detail::QueueCore>& weakCore) {
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (started_.load(std::memory_order_relaxed) || finished_) return;
    // The queuing caller holds the queue, and so the core.
    if (std::shared_ptr<detail::QueueCore> core = weakCore.lock()) start(core);
  }

  // After the core has closed: lets the thread finish the blocks already
  // queued and joins it (detaches it when called from it). A queue that
  // never had a thread gets one only when blocks wait, so they run to the
  // end as on any other queue.
  void finish(const std::shared_ptr<detail::QueueCore>& core) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (!started_.load(std::memory_order_relaxed)) {
      if (core->pendingCount() == 0) return;
      try {
        start(core);
      } catch (const std::system_error&) {
        core->discardAll();
        return;
      }
    }
    if (pthread_equal(thread_, pthread_self())) {
      pthread_detach(thread_);
      return;
    }
    pthread_join(thread_, nullptr);
    core->discardAll();
  }

 private:
  // Under mutex_.
  void start(const std::shared_ptr<detail::QueueCore>& core) {
    ThreadAttributes attributes(stackSize_);
    auto share = std::make_unique<std::shared_ptr<detail::QueueCore>>(core);
    ThreadAttributes::check(pthread_create(&thread_, attributes.get(), &runWorker, share.get()), "pthread_create");
    static_cast<void>(share.release());  // the thread owns it now
    started_.store(true, std::memory_order_release);
  }

  const std::size_t stackSize_;
  std::mutex mutex_;
  // Set once the thread runs; joinable until finish(), under mutex_.
  std::atomic<bool> started_{false};
  bool finished_ = false;
  pthread_t thread_{};
};

SerialQueue::SerialQueue(std::string label, QueueOptions options)
    : DispatchQueue(std::move(label), options), worker_(std::make_shared<Worker>(options.stackSize)) {
  // A block that needs a stack of its own size must run on this thread.
  if (options.stackSize == 0) core_->allowInlineRuns();
  core_->setWakeHook([worker = worker_, core = std::weak_ptr<detail::QueueCore>(core_)] { worker->startFor(core); });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::suspend() { core_->suspend(); }

void SerialQueue::resume() { core_->resume(); }

bool SerialQueue::isSuspended() const { return core_->isSuspended(); }

void SerialQueue::shutdown() {
  core_->close();
  worker_->finish(core_);
}

std::size_t SerialQueue::currentThreadStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace platform
