#pragma once

#include "platform/dispatch/SerialQueue.h"

namespace platform {

enum class QueuePriority { Default, Background };

// The process-wide queue of a priority, for callbacks that belong to no
// queue of their own. Made on first use with the system clock and the shared
// console; never destroyed. Each is one serial queue: a block that waits for
// another block of the same global queue waits forever.
SerialQueue& globalQueue(QueuePriority priority = QueuePriority::Default);

}  // namespace platform
