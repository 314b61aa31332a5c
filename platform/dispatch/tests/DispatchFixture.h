#pragma once

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"

namespace platform {

// A manual clock and a captured console for the queues under test. Members
// are declared first so they outlive the queues a test declares.
class DispatchTest : public ::testing::Test {
 protected:
  QueueOptions options(bool suspended = false) { return QueueOptions{&clock, &console, suspended}; }

  ManualClock clock;
  Console console;
  ConsoleCapture capture{console};
};

}  // namespace platform
