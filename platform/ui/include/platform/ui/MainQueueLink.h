#pragma once

#include "platform/dispatch/MainQueue.h"

namespace platform::ui {

// The main queue the toolkit runs on: animations read its clock, deferred
// work (completions, alert handlers, sleeping tasks) is queued on it, and the
// toolkit's warnings go to its console. MainQueue::shared() unless a test
// installs its own (with a ManualClock). The queue must outlive its use.
MainQueue& mainQueue();
// nullptr restores MainQueue::shared(). Main thread only.
void setMainQueue(MainQueue* queue);

}  // namespace platform::ui
