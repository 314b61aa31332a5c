#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include "QueueCore.h"
#include "ThreadName.h"

namespace platform {

SerialQueue::SerialQueue(std::string label, QueueOptions options) : DispatchQueue(std::move(label), options) {
  // The thread shares the core, so a queue destroyed from its own block can
  // still finish.
  worker_ = std::thread([core = core_] {
    pthread_setname_np(pthread_self(), threadNameFor(core->label()).c_str());
    core->run();
  });
}

SerialQueue::~SerialQueue() { shutdown(); }

void SerialQueue::suspend() { core_->suspend(); }

void SerialQueue::resume() { core_->resume(); }

bool SerialQueue::isSuspended() const { return core_->isSuspended(); }

void SerialQueue::shutdown() {
  core_->close();
  std::lock_guard lock(shutdownMutex_);
  if (!worker_.joinable()) {
    return;
  }
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
    return;
  }
  worker_.join();
  core_->discardAll();
}

}  // namespace platform
