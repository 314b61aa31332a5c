#include "platform/dispatch/MainQueue.h"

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

void MainQueue::setWakeHandler(std::function<void()> handler) { core_->setWakeHook(std::move(handler)); }

void MainQueue::run() { core_->run(); }

void MainQueue::stop() { core_->stop(); }

bool MainQueue::isCurrent() const {
  return core_->isCurrent() || (detail::QueueCore::current() == nullptr && isMainThread());
}

bool isMainThread() {
  pid_t main = registeredMainThread.load();
  return gettid() == (main != 0 ? main : getpid());
}

void registerMainThread() { registeredMainThread.store(gettid()); }

}  // namespace platform
