/*
 * Checks the one-shot timer APMAlarm without real waiting. Each alarm sits on a serial queue
 * driven by the fixture's clock: a test arms it, advances the clock, drains the queue and then
 * looks at what ran and which message codes were printed. The drain is needed before reading
 * results, because blocks run on the queue and not in the call that advances the clock.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/APMAlarm.h"

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

class AlarmTest : public MonitorFixture {
 protected:
  AlarmTest() : MonitorFixture(6) { monitor->setLogLevel(7); }

  // Waits for what the queue has been given so far.
  void drain() {
    queue.sync([] {});
  }

  // Shares the fixture's clock, so advancing that clock is what makes a delayed block due.
  platform::SerialQueue queue{"alarm", {&clock, &console}};
};

TEST_F(AlarmTest, RunsOnceOnItsQueueWhenTheTimeComes) {
  APMAlarm alarm(queue, "Measurement timer");
  std::atomic<int> runs = 0;
  std::atomic<bool> onQueue = false;
  alarm.runAfterDelay(15, [&] {
    ++runs;
    onQueue = queue.isCurrent();
  });
  EXPECT_TRUE(alarm.hasActiveTimer());
  EXPECT_EQ(alarm.scheduledTimestamp(), clock.now() + 15);
  EXPECT_EQ(printedText(2002), "Measurement timer scheduled to fire in approx. (s): 15");

  // Stops 0.1 s short of the 15 s delay; the next step reaches it exactly.
  clock.advance(14.9);
  drain();
  EXPECT_EQ(runs, 0);
  clock.advance(0.1);
  drain();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(alarm.hasActiveTimer());
  EXPECT_FALSE(alarm.scheduledTimestamp());
  EXPECT_TRUE(printed(2001));

  clock.advance(100);
  drain();
  EXPECT_EQ(runs, 1) << "one-shot";
  EXPECT_FALSE(printed(2004));
}

TEST_F(AlarmTest, RunningAgainReplacesThePendingRun) {
  APMAlarm alarm(queue, "");
  EXPECT_EQ(alarm.name(), "Timer");
  std::vector<int> runs;
  alarm.runAfterDelay(10, [&] { runs.push_back(1); });
  alarm.runAfterDelay(20, [&] { runs.push_back(2); });
  EXPECT_EQ(alarm.scheduledTimestamp(), clock.now() + 20);
  // Passes both times, 10 and 20, so a first run that had survived would show up as {1, 2}.
  clock.advance(30);
  drain();
  EXPECT_EQ(runs, std::vector<int>{2});
}

TEST_F(AlarmTest, CancelLogsOnlyWhenArmed) {
  APMAlarm alarm(queue, "Upload");
  // Nothing is armed yet, so this must not print the cancel message.
  alarm.cancel();
  EXPECT_FALSE(printed(2003));

  bool ran = false;
  alarm.runAfterDelay(5, [&] { ran = true; });
  alarm.cancel();
  EXPECT_EQ(printedText(2003), "Upload canceled");
  EXPECT_FALSE(alarm.hasActiveTimer());
  EXPECT_FALSE(alarm.scheduledTimestamp());
  clock.advance(10);
  drain();
  EXPECT_FALSE(ran);
}

TEST_F(AlarmTest, AlarmDestroyedEarlyNeverRunsItsBlock) {
  // Shared with the block by value, so the flag stays valid however long the queue keeps the
  // block.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    APMAlarm alarm(queue, "Short-lived");
    alarm.runAfterDelay(1, [ran] { *ran = true; });
  }
  clock.advance(5);
  drain();
  EXPECT_FALSE(*ran);
}

TEST_F(AlarmTest, EmptyBlockChangesNothing) {
  APMAlarm alarm(queue, "Measurement timer");
  bool ran = false;
  alarm.runAfterDelay(5, [&] { ran = true; });
  // The rejected call must leave the pending run alone: the time stays at 5 s instead of moving to
  // 1 s, and the first block still runs.
  alarm.runAfterDelay(1, {});
  EXPECT_EQ(printedText(2000), "Measurement timer tried to schedule an empty block");
  EXPECT_EQ(alarm.scheduledTimestamp(), clock.now() + 5);
  clock.advance(5);
  drain();
  EXPECT_TRUE(ran);
}

TEST_F(AlarmTest, DelaysThatCannotBeTimedFireAtOnce) {
  for (double delay :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), -3.0}) {
    APMAlarm alarm(queue, "Odd");
    std::atomic<bool> ran = false;
    alarm.runAfterDelay(delay, [&] { ran = true; });
    // The clock is not advanced, so a delay treated as anything but zero would leave the block
    // waiting.
    drain();
    EXPECT_TRUE(ran) << delay;
  }
}

TEST_F(AlarmTest, BlockMayRunTheAlarmAgain) {
  APMAlarm alarm(queue, "Repeating");
  std::atomic<int> runs = 0;
  // Refers to itself by reference, so it has to exist until the last run. The third run does not
  // arm the alarm again.
  std::function<void()> again = [&] {
    if (++runs < 3) alarm.runAfterDelay(1, again);
  };
  alarm.runAfterDelay(1, again);
  // Runs fall at 1, 2 and 3 s, and the two further steps show that no fourth follows. Draining
  // each time lets the block arm its next run before the clock moves on.
  for (int i = 0; i < 5; ++i) {
    clock.advance(1);
    drain();
  }
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(alarm.hasActiveTimer());
}

}  // namespace
}  // namespace measurement::testing
