#include "platform/foundation/LockWait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(LockWait, TriesUntilTheLockIsHadOrTheBoundPasses) {
  int tries = 0;
  EXPECT_TRUE(waitForLock([&] { return ++tries == 4; }, 1h, StopRequest()));
  EXPECT_EQ(tries, 4);

  tries = 0;
  EXPECT_FALSE(waitForLock([&] { return ++tries, false; }, 30ms, StopRequest()));
  EXPECT_GT(tries, 1) << "it waited and tried again";
}

// An hour's wait ends once the end is asked for; every wait after that ends
// with one try, the allowance after the request being spent.
TEST(LockWait, TheEndRequestEndsEveryWaitForALock) {
  std::atomic<bool> requested = false;
  const StopRequest stop([&] { return requested.load(); }, -1, 0ms);
  int tries = 0;
  LockWait wait(1h, stop);
  EXPECT_FALSE(waitForLock(
      [&] {
        if (++tries == 3) requested = true;
        return false;
      },
      1h, stop));
  EXPECT_EQ(tries, 3);

  tries = 0;
  EXPECT_FALSE(waitForLock([&] { return ++tries, false; }, 1h, stop));
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(wait.pause());
  EXPECT_TRUE(wait.stopped());
}

// Once the end is asked for (its descriptor readable for good), a wait has
// the allowance to go: the lock of an ordinary write is still had.
TEST(LockWait, AfterTheRequestAWaitStillHasTheAllowance) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "", 1), 1);
  const StopRequest stop([] { return true; }, ends[0], 1h);
  int tries = 0;
  EXPECT_TRUE(waitForLock([&] { return ++tries == 5; }, 1h, stop));
  EXPECT_EQ(tries, 5);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace platform
