/*
 * Hands operations to one underlying queue and waits for them by sending an empty synchronous
 * block after them.
 */
#include "platform/dispatch/OperationQueue.h"

namespace platform {

OperationQueue::OperationQueue(std::string name, QueueOptions options) : queue_(std::move(name), options) {}

void OperationQueue::addOperation(Block operation) { queue_.async(std::move(operation)); }

void OperationQueue::waitUntilAllOperationsAreFinished() {
  queue_.sync([] {});
}

}  // namespace platform
