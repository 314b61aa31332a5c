#include "platform/dispatch/GlobalQueue.h"

#include <memory>
#include <string>

#include "platform/dispatch/DispatchConstants.h"

namespace platform {

namespace {

// Deliberately leaked: blocks may still be queued on them while the process
// exits, and a joined worker thread at exit would wait on them.
SerialQueue& makeGlobal(std::string_view label) {
  return *std::make_unique<SerialQueue>(std::string(label)).release();
}

}  // namespace

SerialQueue& globalQueue(QueuePriority priority) {
  static SerialQueue& defaultQueue = makeGlobal(kGlobalDefaultQueueLabel);
  if (priority == QueuePriority::Default) {
    return defaultQueue;
  }
  static SerialQueue& backgroundQueue = makeGlobal(kGlobalBackgroundQueueLabel);
  return backgroundQueue;
}

}  // namespace platform
