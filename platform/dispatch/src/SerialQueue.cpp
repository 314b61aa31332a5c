#include "platform/dispatch/SerialQueue.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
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

SerialQueue::SerialQueue(std::string label, QueueOptions options)
    : DispatchQueue(std::move(label), options) {
  // A block that needs a stack of its own size must run on this thread.
  if (options.stackSize == 0) core_->allowInlineRuns();
  ThreadAttributes attributes(options.stackSize);
  auto core = std::make_unique<std::shared_ptr<detail::QueueCore>>(core_);
  ThreadAttributes::check(pthread_create(&worker_, attributes.get(), &runWorker, core.get()),
                          "pthread_create");
  static_cast<void>(core.release());  // the thread owns it now
  joinable_ = true;
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::suspend() { core_->suspend(); }

void SerialQueue::resume() { core_->resume(); }

bool SerialQueue::isSuspended() const { return core_->isSuspended(); }

void SerialQueue::shutdown() {
  core_->close();
  std::lock_guard lock(shutdownMutex_);
  if (!joinable_) {
    return;
  }
  joinable_ = false;
  if (pthread_equal(worker_, pthread_self())) {
    pthread_detach(worker_);
    return;
  }
  pthread_join(worker_, nullptr);
  core_->discardAll();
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
