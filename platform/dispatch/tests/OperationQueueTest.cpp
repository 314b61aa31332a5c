/*
 * Checks that OperationQueue holds operations while suspended, runs them in the order added, and
 * can be waited on from outside or from one of its own operations.
 */
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "DispatchFixture.h"
#include "platform/dispatch/SerialQueue.h"

namespace platform {
namespace {

using OperationQueueTest = DispatchTest;

TEST_F(OperationQueueTest, MadeSuspendedItHoldsOperationsThenRunsThemInOrder) {
  OperationQueue operations("operations", options(/*suspended=*/true));
  SerialQueue serial("serial", options());
  std::vector<int> seen;  // touched on the serial queue only
  for (int i = 0; i < 50; ++i) {
    operations.addOperation([&, i] { serial.async([&, i] { seen.push_back(i); }); });
  }
  // An empty operation is not queued, so the count below stays at 50.
  operations.addOperation({});
  EXPECT_TRUE(operations.isSuspended());
  EXPECT_EQ(operations.queue().pendingCount(), 50u);

  operations.resume();
  // Once the operations are finished, all 50 pushes are on the serial queue, and the sync below
  // runs behind them.
  operations.waitUntilAllOperationsAreFinished();
  std::vector<int> result = serial.sync([&] { return seen; });
  ASSERT_EQ(result.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(result[i], i);
  }
  EXPECT_EQ(operations.name(), "operations");
}

TEST_F(OperationQueueTest, WaitingFromAnOperationDoesNotDeadlock) {
  OperationQueue operations("operations", options());
  // This operation cannot finish while it waits for itself, so the inner wait has to return early.
  // A failure here would show as a hang.
  operations.addOperation([&] { operations.waitUntilAllOperationsAreFinished(); });
  operations.waitUntilAllOperationsAreFinished();
  SUCCEED();
}

}  // namespace
}  // namespace platform
