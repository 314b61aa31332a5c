#pragma once

#include <string>

#include "platform/dispatch/SerialQueue.h"

namespace platform {

// A queue of operations run one at a time, first in, first out, on a
// thread of its own. It can be made suspended and opened later: operations
// added meanwhile wait and then run in order.
class OperationQueue {
 public:
  explicit OperationQueue(std::string name, QueueOptions options = {});

  const std::string& name() const { return queue_.label(); }

  // Adds an operation; an empty one is ignored.
  void addOperation(Block operation);

  // Suspending holds operations that have not started; the one under way
  // finishes. Counted like SerialQueue's.
  void suspend() { queue_.suspend(); }
  void resume() { queue_.resume(); }
  bool isSuspended() const { return queue_.isSuspended(); }

  // Waits until every operation added before the call has finished (waits
  // for `resume()` when suspended). Called from an operation of this queue
  // it returns at once.
  void waitUntilAllOperationsAreFinished();

  // The serial queue underneath, for `isCurrent` and `DispatchQueue::current`.
  DispatchQueue& queue() { return queue_; }

 private:
  SerialQueue queue_;
};

}  // namespace platform
