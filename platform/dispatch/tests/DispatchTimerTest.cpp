/*
 * Checks DispatchTimer on both a SerialQueue and a MainQueue, with time that moves only when a
 * test advances the fixture's clock. Each test arms a timer, steps the clock, then lets the queue
 * catch up through an empty sync or a drain before it looks at the results. That order matters: on
 * a SerialQueue the timer's block may run on another thread.
 */
#include "platform/dispatch/DispatchTimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DispatchFixture.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

namespace platform {
namespace {

using DispatchTimerTest = DispatchTest;

TEST_F(DispatchTimerTest, FiresExactlyOnceWhenTheClockPassesItsTime) {
  SerialQueue queue("worker", options());
  DispatchTimer timer(queue, "Upload timer");
  int fired = 0;
  const double start = clock.now();
  timer.arm(10, [&] {
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_FALSE(timer.isArmed());  // disarmed before its block runs
    ++fired;
  });
  EXPECT_TRUE(timer.isArmed());
  EXPECT_EQ(timer.fireTime(), start + 10);

  clock.advance(9.5);
  // The empty sync waits behind blocks that are already due, so a run caused by the advance has
  // finished before the count is read here.
  queue.sync([] {});
  EXPECT_EQ(fired, 0);

  clock.advance(1);
  queue.sync([] {});
  clock.advance(100);
  queue.sync([] {});
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isArmed());
  EXPECT_EQ(timer.fireTime(), std::nullopt);
}

TEST_F(DispatchTimerTest, ArmingAgainReplacesAndCancelDrops) {
  SerialQueue queue("worker", options());
  DispatchTimer timer(queue, "t");
  std::vector<std::string> fired;
  timer.arm(10, [&] { fired.push_back("first"); });
  timer.arm(20, [&] { fired.push_back("second"); });
  // 15 is past the first time (10) but short of the second (20), so a replaced block that survived
  // would show up here.
  clock.advance(15);
  queue.sync([] {});
  EXPECT_TRUE(fired.empty());
  clock.advance(10);
  queue.sync([] {});
  EXPECT_EQ(fired, (std::vector<std::string>{"second"}));

  timer.armAt(clock.now() + 5, [&] { fired.push_back("cancelled"); });
  EXPECT_EQ(timer.fireTime(), clock.now() + 5);
  timer.cancel();
  timer.cancel();
  EXPECT_FALSE(timer.isArmed());
  timer.arm(1, {});  // an empty block changes nothing
  EXPECT_FALSE(timer.isArmed());
  clock.advance(10);
  queue.sync([] {});
  EXPECT_EQ(fired, (std::vector<std::string>{"second"}));
}

TEST_F(DispatchTimerTest, ABlockMayArmItsOwnTimerAgain) {
  MainQueue main(options());
  DispatchTimer timer(main, "Engagement timer");
  int ticks = 0;
  std::function<void()> tick = [&] {
    // Runs 1 and 2 arm the timer again and run 3 does not, so the last two of the five rounds
    // would expose an extra run.
    if (++ticks < 3) {
      timer.arm(1, tick);
    }
  };
  timer.arm(1, tick);
  for (int i = 0; i < 5; ++i) {
    clock.advance(1);
    main.drain();
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isArmed());
}

TEST_F(DispatchTimerTest, CancelledFromAnotherThreadOrDestroyedItNeverFires) {
  SerialQueue queue("worker", options(/*suspended=*/true));
  int fired = 0;
  DispatchTimer timer(queue, "t");
  timer.arm(0, [&] { ++fired; });
  {
    // Leaving this scope destroys the timer while its run is still held by the suspended queue.
    auto doomed = std::make_unique<DispatchTimer>(queue, "doomed");
    doomed->arm(0, [&] { ++fired; });
  }
  // Both runs are due and waiting behind the suspension.
  timer.cancel();
  queue.resume();
  queue.sync([] {});
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace platform
