#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace platform {
namespace {

TEST(ManualClockTest, AdvanceMovesBothReadingsAndNotifiesObservers) {
  ManualClock clock(100.0, 5.0);
  int calls = 0;
  Clock::Subscription subscription = clock.observe([&] { ++calls; });

  clock.advance(2.5);
  EXPECT_DOUBLE_EQ(clock.now(), 102.5);
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  EXPECT_EQ(calls, 1);

  // Time never runs backwards through advance().
  clock.advance(-1);
  clock.advance(std::nan(""));
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  EXPECT_EQ(calls, 1);

  // A user setting the wall clock moves wall time only.
  clock.setNow(50.0);
  EXPECT_DOUBLE_EQ(clock.now(), 50.0);
  EXPECT_DOUBLE_EQ(clock.uptime(), 7.5);
  EXPECT_EQ(calls, 2);

  subscription.reset();
  clock.advance(1);
  EXPECT_EQ(calls, 2);
}

TEST(ManualClockTest, SubscriptionEndsWithItsScopeAndSurvivesMoves) {
  ManualClock clock;
  int calls = 0;
  {
    Clock::Subscription moved;
    {
      Clock::Subscription original = clock.observe([&] { ++calls; });
      moved = std::move(original);
    }
    clock.advance(1);
    EXPECT_EQ(calls, 1);
  }
  clock.advance(1);
  EXPECT_EQ(calls, 1);
}

TEST(ManualClockTest, RealThreadsWaitForANotificationNotForTime) {
  ManualClock clock(0, 10);
  EXPECT_EQ(clock.realWaitFor(10), std::chrono::nanoseconds(0));
  EXPECT_EQ(clock.realWaitFor(5), std::chrono::nanoseconds(0));
  EXPECT_FALSE(clock.realWaitFor(11).has_value());
}

TEST(SystemClockTest, ReadsTheOperatingSystemsClocks) {
  // Bounds are taken around each reading, so a stalled thread (a loaded
  // machine, a sanitizer) widens them instead of failing the test.
  SystemClock& clock = SystemClock::shared();
  const auto wallBefore = static_cast<double>(std::time(nullptr));
  const double now = clock.now();
  const auto wallAfter = static_cast<double>(std::time(nullptr));
  EXPECT_GE(now, wallBefore);
  EXPECT_LT(now, wallAfter + 1);
  double first = clock.uptime();
  EXPECT_GT(first, 0);
  EXPECT_GE(clock.uptime(), first);

  EXPECT_EQ(clock.realWaitFor(first - 1), std::chrono::nanoseconds(0));
  const double before = clock.uptime();
  auto wait = clock.realWaitFor(before + 0.5);
  const double after = clock.uptime();
  ASSERT_TRUE(wait);
  const auto slack = std::chrono::microseconds(1);
  EXPECT_LE(*wait, std::chrono::milliseconds(500) + slack);
  EXPECT_GE(*wait, std::chrono::duration<double>(0.5 - (after - before)) - slack);
  // A deadline that never comes is re-examined now and then, without overflow.
  auto forever = clock.realWaitFor(std::numeric_limits<double>::infinity());
  ASSERT_TRUE(forever);
  EXPECT_EQ(*forever, std::chrono::hours(1));
}

}  // namespace
}  // namespace platform
