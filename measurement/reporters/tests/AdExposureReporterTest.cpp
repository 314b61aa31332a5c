/*
 * Drives the ad exposure reporter through begins, ends, timer ticks, screen changes and app state
 * changes on a clock the tests move by hand, then compares the logged events as text. A closed
 * stretch gives an _xu event for a unit, and an _xa event covers the time in which at least one
 * unit was active; both carry _xt in milliseconds. Active units are counted by ID, so begins nest
 * and need as many ends. The tests use the fixture's shared clock, screens and notification
 * centre, so the order of advancing, calling and taking events matters.
 */
#include "SessionsFixture.h"

#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using Events = std::vector<std::string>;

class AdExposureReporterTest : public SessionsFixture {
 protected:
  // Reaches the reporter through the notification centre, as opposed to the direct
  // handleEngagementTimer() calls elsewhere, so it also proves that the reporter is subscribed.
  void fireEngagementTimer() {
    notifications.post(std::string(APMSessionReporter::kEngagementTimerDidFireNotification));
  }

  ZIDIAdExposureReporter reporter{environment()};
};

// Each row is a timeline played against a reporter of its own, which hides the fixture member.
// Events must match exactly and in order; the listed codes must only be among those logged.
TEST_F(AdExposureReporterTest, Timelines) {
  enum Action { Begin, End, Timer, Resign, Active };
  struct Step {
    double at;  // seconds after the first step
    Action action;
    const char* unit = "A";
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    Events events;
    std::vector<std::int64_t> codes;
  };
  // The threshold is inclusive: 999 ms gives only codes, 1000 ms gives events. In "background
  // minute" the 57 seconds between resigning at 3 and returning at 60 count for nothing, which
  // leaves 3000 and 1000. In "overlapping units" A runs 0 to 3 and B 1 to 5, while _xa spans 0 to
  // 5 and waits for the last unit to end.
  const std::vector<Row> rows = {
      {"under a second", {{0, Begin}, {0.999, End}}, {}, {1009, 1006}},
      {"a second", {{0, Begin}, {1, End}}, {"am:_xu(_ai=A,_xt=1000)", "am:_xa(_xt=1000)"}, {}},
      {"plain", {{0, Begin}, {2.5, End}}, {"am:_xu(_ai=A,_xt=2500)", "am:_xa(_xt=2500)"}, {}},
      {"nested", {{0, Begin}, {0, Begin}, {2, End}}, {}, {}},
      {"nested twice ended",
       {{0, Begin}, {0, Begin}, {2, End}, {3, End}},
       {"am:_xu(_ai=A,_xt=3000)", "am:_xa(_xt=3000)"},
       {}},
      {"timer",
       {{0, Begin}, {10, Timer}, {15, End}},
       {"am:_xu(_ai=A,_xt=10000)", "am:_xa(_xt=10000)", "am:_xu(_ai=A,_xt=5000)",
        "am:_xa(_xt=5000)"},
       {}},
      {"background minute",
       {{0, Begin}, {3, Resign}, {60, Active}, {61, End}},
       {"am:_xu(_ai=A,_xt=3000)", "am:_xa(_xt=3000)", "am:_xu(_ai=A,_xt=1000)",
        "am:_xa(_xt=1000)"},
       {}},
      {"overlapping units",
       {{0, Begin, "A"}, {1, Begin, "B"}, {3, End, "A"}, {5, End, "B"}},
       {"am:_xu(_ai=A,_xt=3000)", "am:_xu(_ai=B,_xt=4000)", "am:_xa(_xt=5000)"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZIDIAdExposureReporter reporter(environment());
    const double start = clock.uptime();
    for (const Step& step : row.steps) {
      // Step times are offsets from the start, not gaps, so the clock moves by the difference:
      // from 3 to 60 it advances 57 seconds.
      clock.advance(start + step.at - clock.uptime());
      switch (step.action) {
        case Begin: reporter.beginAdUnitExposure(step.unit); break;
        case End: reporter.endAdUnitExposure(step.unit); break;
        case Timer: reporter.handleEngagementTimer(); break;
        case Resign:
          // The reporter hears of the resignation while the screens still count as active; an end
          // that comes after they are inactive logs no events.
          reporter.handleAppWillResignActiveWithScreen(nullptr);
          screens.setActive(false);
          break;
        case Active:
          screens.setActive(true);
          reporter.handleAppDidBecomeActive();
          break;
      }
    }
    EXPECT_EQ(takeEvents(), row.events);
    // A unit stays active only in the "nested" row, the one without events or codes: two begins
    // and one end leave its count at 1.
    EXPECT_TRUE(reporter.activeAdUnits().empty() == (row.events.size() > 0 || row.codes.size() > 0));
    const auto codes = takeCodes();
    for (std::int64_t code : row.codes)
      EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
}

TEST_F(AdExposureReporterTest, EventsCarryTheScreenParameters) {
  screens.setParameters({{"_si", RawValue(APMValue::initWithInt64(3))}});
  const APMScreen left{"Shop", "ShopController", 9};
  reporter.beginAdUnitExposure("A");
  clock.advance(2);
  // The screen left, not the current one.
  reporter.handleScreenDidChangeFromScreen(&left, nullptr);
  clock.advance(2);
  // With no screen given, the parameters come from the current screen state, hence _si=3 alone in
  // the second pair. The 2000 ms show that the screen change restarted both clocks.
  reporter.handleAppWillResignActiveWithScreen(nullptr);
  EXPECT_EQ(takeEvents(),
            (Events{"am:_xu(_ai=A,_sc=ShopController,_si=9,_sn=Shop,_xt=2000)",
                    "am:_xa(_sc=ShopController,_si=9,_sn=Shop,_xt=2000)", "am:_xu(_ai=A,_si=3,_xt=2000)",
                    "am:_xa(_si=3,_xt=2000)"}));
  // No previous screen: nothing closes.
  clock.advance(2);
  reporter.handleScreenDidChangeFromScreen(nullptr, &left);
  EXPECT_EQ(takeEvents(), Events{});
}

TEST_F(AdExposureReporterTest, TheSessionTimerClosesTheStretches) {
  reporter.beginAdUnitExposure("A");
  clock.advance(4);
  fireEngagementTimer();
  EXPECT_EQ(takeEvents(), (Events{"am:_xu(_ai=A,_xt=4000)", "am:_xa(_xt=4000)"}));
}

TEST_F(AdExposureReporterTest, AtMostAHundredUnits) {
  for (int unit = 0; unit < 100; ++unit) reporter.beginAdUnitExposure("unit" + std::to_string(unit));
  reporter.beginAdUnitExposure("new");
  // At the limit even a unit that is already active is refused: its count stays 1 instead of
  // rising to 2, as a nested begin would make it below the limit.
  reporter.beginAdUnitExposure("unit0");
  const auto active = reporter.activeAdUnits();
  EXPECT_EQ(active.size(), 100u);
  EXPECT_FALSE(active.contains("new"));
  EXPECT_EQ(active.at("unit0"), 1);
  EXPECT_EQ(takeSampled(), "2:1W_110100:Reached limit on ad units. Ignoring ad unit with ID:-");
}

TEST_F(AdExposureReporterTest, UnknownAndEmptyIDsChangeNothing) {
  // Each warning is counted on the monitor's queue before the next: which
  // one the seeded sample keeps depends on how many wait together.
  reporter.beginAdUnitExposure("");
  monitor->flush();
  reporter.endAdUnitExposure("");
  monitor->flush();
  reporter.endAdUnitExposure("Z");
  EXPECT_TRUE(reporter.activeAdUnits().empty());
  EXPECT_EQ(takeEvents(), Events{});
  // Warnings are not printed; the last one is sampled.
  EXPECT_EQ(takeSampled(), "3:1W_110100:Unknown ad unit. Ignoring ad unit with ID:-");
}

TEST_F(AdExposureReporterTest, DisabledReportingStillTracksAndRestartsClocks) {
  reporter.beginAdUnitExposure("A");
  reporter.beginAdUnitExposure("B");
  reporter.setReportingEnabled(false);
  clock.advance(5);
  // The tick at five seconds logs nothing while reporting is off, and ending B still removes it
  // from the active units.
  fireEngagementTimer();
  reporter.endAdUnitExposure("B");
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_EQ(reporter.activeAdUnits(), (std::map<std::string, std::int32_t>{{"A", 1}}));

  reporter.setReportingEnabled(true);
  clock.advance(1.5);
  reporter.endAdUnitExposure("A");
  // 1500 and not 6500: the five seconds spent disabled are not carried into the first stretch
  // after reporting is back on.
  EXPECT_EQ(takeEvents(), (Events{"am:_xu(_ai=A,_xt=1500)", "am:_xa(_xt=1500)"}));
}

TEST_F(AdExposureReporterTest, NothingWhileTheAppIsInactive) {
  reporter.beginAdUnitExposure("A");
  clock.advance(5);
  screens.setActive(false);
  // Five seconds would be long enough to report, but the app is inactive, so the end yields codes
  // instead of events. The unit is removed all the same.
  reporter.endAdUnitExposure("A");
  EXPECT_EQ(takeEvents(), Events{});
  auto codes = takeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 1011), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 1010), codes.end());
  EXPECT_TRUE(reporter.activeAdUnits().empty());
}

TEST_F(AdExposureReporterTest, BeginsFromManyThreadsAllArrive) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int unit = 0; unit < 20; ++unit) {
        // The names differ by thread and index, so no begin nests, and 4 times 20 gives 80 units,
        // below the limit of a hundred that would make the reporter drop some.
        reporter.beginAdUnitExposure("t" + std::to_string(t) + "u" + std::to_string(unit));
        // Ticks from the same threads make closing stretches compete with new begins for the table
        // of active units.
        reporter.handleEngagementTimer();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reporter.activeAdUnits().size(), 80u);
}

}  // namespace
}  // namespace measurement::testing
