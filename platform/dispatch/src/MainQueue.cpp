#include "platform/dispatch/MainQueue.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "QueueCore.h"
#include "platform/dispatch/DispatchConstants.h"

namespace platform {

namespace {

std::atomic<pid_t> registeredMainThread{0};

// Thread and process ids are asked for on every hop between queues, so each
// thread keeps its own; a fork's child starts a new generation, which makes
// its one thread read them again.
std::atomic<unsigned> forkGeneration{0};
[[maybe_unused]] const int forkHandlerInstalled = pthread_atfork(
    nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });

struct ThreadIDs {
  pid_t thread = 0;
  pid_t process = 0;
};

const ThreadIDs& currentIDs() {
  thread_local ThreadIDs ids;
  thread_local unsigned generation = 0;
  thread_local bool known = false;
  const unsigned now = forkGeneration.load(std::memory_order_relaxed);
  if (!known || generation != now) {
    ids = {gettid(), getpid()};
    generation = now;
    known = true;
  }
  return ids;
}

}  // namespace

MainQueue::MainQueue(QueueOptions options) : DispatchQueue(std::string(kMainQueueLabel), options) {}

MainQueue::~MainQueue() {
  core_->close();
  core_->discardAll();
}

MainQueue& MainQueue::shared() {
  // Deliberately leaked: other threads may still queue work while the
  // process exits.
  static MainQueue* const queue = std::make_unique<MainQueue>().release();
  return *queue;
}

std::size_t MainQueue::drain() { return core_->drain(); }

std::optional<double> MainQueue::nextDueTime() const { return core_->nextDeadline(); }

std::vector<double> MainQueue::dueTimes() const { return core_->deadlines(); }

void MainQueue::setWakeHandler(std::function<void()> handler) { core_->setWakeHook(std::move(handler)); }

void MainQueue::run() { core_->run(); }

void MainQueue::stop() { core_->stop(); }

bool MainQueue::isCurrent() const {
  return core_->isCurrent() || (detail::QueueCore::current() == nullptr && isMainThread());
}

bool isMainThread() {
  const ThreadIDs& ids = currentIDs();
  pid_t main = registeredMainThread.load();
  return ids.thread == (main != 0 ? main : ids.process);
}

void registerMainThread() { registeredMainThread.store(currentIDs().thread); }

}  // namespace platform
