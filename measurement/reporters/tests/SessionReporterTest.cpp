/*
 * Checks when the session reporter starts a session, how it measures engagement time, and which
 * events it logs as the app comes, goes and changes screens. Tests drive the lifecycle calls by
 * hand on a manual clock and then take the recorded events, which also empties the record for the
 * next check. The session number and last activity time are kept in the persisted config, and the
 * fixture stores a live session first, so that becoming active starts no new one unless a test
 * lets the timeout pass. The last test covers the conversion from seconds to milliseconds.
 */
#include "SessionsFixture.h"

#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMPersistedConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Events = std::vector<std::string>;

class SessionReporterTest : public SessionsFixture {
 protected:
  // A session that is going on.
  SessionReporterTest() { storeSession(1); }

  std::shared_ptr<APMSessionReporter> makeReporter(bool enabled = true) {
    auto reporter = std::make_shared<APMSessionReporter>(*persistedConfig, environment());
    reporter->setReportingEnabled(enabled);
    return reporter;
  }

  // A session numbered `number` whose last activity is now.
  void storeSession(std::int64_t number) {
    persistedConfig->set(settings::sessionNumber, number);
    persistedConfig->set(settings::lastSessionActivityClockTime, clock.now());
  }

  const APMScreen home{"Home", "HomeController", 7};
  // Has no name, so events credited to it carry no "_sn".
  const APMScreen settingsScreen{std::nullopt, "SettingsController", 8};
};

TEST_F(SessionReporterTest, ReturnAfterTheTimeoutStartsTheNextSession) {
  struct Row {
    const char* timeoutMillis;
    double gap;  // seconds between leaving and returning, on the wall clock
    bool newSession;
  };
  // The gap must exceed the timeout: 1,800 seconds against a limit of 1,800 keeps the session,
  // 1,801 ends it. With a timeout of 0, returning in the same second still continues it.
  for (const Row& row : {Row{nullptr, 1800, false}, Row{nullptr, 1801, true},
                         Row{"0", 0, false}, Row{"0", 1, true},
                         // A clock set back counts like one set forward.
                         Row{nullptr, -1801, true}}) {
    SCOPED_TRACE(std::to_string(row.gap) + (row.timeoutMillis ? " timeout 0" : ""));
    // Written for each row, as the "0" of one row would otherwise carry over to the next.
    setSetting("measurement.session.default_timeout_interval",
               row.timeoutMillis ? row.timeoutMillis : "1800000");
    storeSession(4);
    auto reporter = makeReporter();
    reporter->handleAppWillResignActiveWithScreen(nullptr);
    // Drops what leaving logged, so only the return is compared.
    takeEvents();
    takeProperties();
    clock.setNow(clock.now() + row.gap);

    reporter->handleAppDidBecomeActive();
    if (row.newSession) {
      // The session ID is the time of return in whole seconds, and the number goes from the stored
      // 4 to 5.
      const std::string sid = std::to_string(static_cast<std::int64_t>(clock.now()));
      EXPECT_EQ(takeEvents(), Events{"auto:_s(_sid=" + sid + ",_sno=5)"});
      // Cleared first, then the new session's.
      EXPECT_EQ(takeProperties(), (Events{"auto:_sid=nil", "auto:_sno=nil", "auto:_sid=" + sid,
                                          "auto:_sno=5"}));
      EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 5);
    } else {
      EXPECT_EQ(takeEvents(), Events{});
      EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 4);
    }
    // Undoes the row's gap, so each row starts from the same time.
    clock.setNow(platform::ManualClock::kDefaultNow);
  }
}

TEST_F(SessionReporterTest, SessionStartNeedsAnActiveAppAndReporting) {
  auto reporter = makeReporter(false);
  // Far past the timeout, so only the disabled reporting holds back a new session; the old one
  // stays expired.
  clock.setNow(clock.now() + 5000);
  reporter->handleAppDidBecomeActive();
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_TRUE(reporter->isSessionExpired());

  reporter->setReportingEnabled(true);
  // Now reporting is on and the app is not active, which alone is enough to refuse the start, with
  // code 33005.
  screens.setActive(false);
  reporter->logSessionStartEvent();
  EXPECT_TRUE(tookCode(33005));
  EXPECT_EQ(takeEvents(), Events{});

  // A negative timeout is raised to 0 and reported.
  reporter->setTimeoutSessionInterval(-3);
  EXPECT_TRUE(tookCode(33001));
  EXPECT_EQ(reporter->timeoutSessionInterval(), 0);
}

TEST_F(SessionReporterTest, ExtendingKeepsOnlyALiveSessionAlive) {
  storeSession(1);
  auto reporter = makeReporter();
  clock.setNow(clock.now() + 1000);
  EXPECT_TRUE(reporter->extendSessionIfActive());
  // 2,000 seconds after the session was stored but only 1,000 after it was extended: the extension
  // moved the last activity time.
  clock.setNow(clock.now() + 1000);
  EXPECT_FALSE(reporter->isSessionExpired());
  clock.setNow(clock.now() + 1801);
  // An expired session is not brought back; the call returns false and leaves it expired.
  EXPECT_FALSE(reporter->extendSessionIfActive());
  EXPECT_TRUE(reporter->isSessionExpired());
}

TEST_F(SessionReporterTest, TheTimerReportsAtMostAnHourAndPostsFirst) {
  // A period of two hours, 7,200,000 ms, is longer than the hour that one event may report, so the
  // cap shows as 3,600,000.
  setSetting("measurement.session.event_user_engagement_interval", "7200000");
  // Records into the same list as the events, so the expected lists also prove that the
  // notification comes before the event.
  notifications.addObserver(this, std::string(APMSessionReporter::kEngagementTimerDidFireNotification),
                            [this](const platform::Notification&) { record("timer"); });
  auto reporter = makeReporter();
  reporter->handleAppDidBecomeActive();
  takeEvents();

  // Unlike clock.advance(), this also runs the timer when it falls due.
  advance(7199);
  EXPECT_EQ(takeEvents(), Events{});
  advance(1);
  EXPECT_EQ(takeEvents(), (Events{"timer", "auto:_e(_et=3600000)"}));
  // Re-armed by the event: the next period is two hours again.
  advance(7200);
  EXPECT_EQ(takeEvents(), (Events{"timer", "auto:_e(_et=3600000)"}));

  // Still short of the timer's period, so the event comes from leaving; the 7,000 seconds are
  // capped at an hour as well.
  advance(7000);
  reporter->handleAppWillResignActiveWithScreen(&home);
  EXPECT_EQ(takeEvents(), Events{"auto:_e(_et=3600000,_sc=HomeController,_si=7,_sn=Home)"});
  // Cancelled on leaving.
  advance(86400);
  EXPECT_EQ(takeEvents(), Events{});
  // The observer captures this fixture, so it is removed before the test ends.
  notifications.removeObserver(this);
}

// The one-hour cap applies to "_e" only: here "_ab" is logged in its place and reports the full
// 7,200 seconds.
TEST_F(SessionReporterTest, TheFreerideCutCarriesTheWholeTime) {
  for (const char* key : {"measurement.collection.efficient_engagement_reporting_enabled",
                          "measurement.collection.redundant_engagement_removal_enabled",
                          "measurement.lifecycle.app_backgrounded_tracking"}) {
    setSetting(key, "1");
  }
  auto reporter = makeReporter();
  reporter->handleAppDidBecomeActive();
  clock.advance(7200);  // the timer is not run
  takeEvents();
  reporter->handleAppWillResignActiveWithScreen(&home);
  EXPECT_EQ(takeEvents(), Events{"auto:_ab(_et=7200000)"});
}

TEST_F(SessionReporterTest, LeavingTheForeground) {
  struct Row {
    bool backgrounded, redundantRemoval, efficient;
    Events events;
  };
  const std::string e = "auto:_e(_et=5000,";
  const std::string onHome = "_sc=HomeController,_si=7,_sn=Home)";
  // "_ab" appears only with backgrounded tracking, and has a time only when efficient reporting is
  // on too. "_e" is dropped only when tracking and redundant removal are both on; removal alone
  // keeps it. "_fr=1" marks an "_e" whose time the "_ab" beside it also carries.
  for (const Row& row : {
           Row{true, true, true, {"auto:_ab(_et=5000)"}},
           Row{true, true, false, {"auto:_ab()"}},
           Row{true, false, true, {e + "_fr=1," + onHome, "auto:_ab(_et=5000)"}},
           Row{true, false, false, {e + onHome, "auto:_ab()"}},
           Row{false, true, true, {e + onHome}},
           Row{false, false, false, {e + onHome}},
       }) {
    SCOPED_TRACE(::testing::Message() << row.backgrounded << row.redundantRemoval << row.efficient);
    setSetting("measurement.lifecycle.app_backgrounded_tracking", row.backgrounded ? "1" : "0");
    setSetting("measurement.collection.redundant_engagement_removal_enabled",
               row.redundantRemoval ? "1" : "0");
    setSetting("measurement.collection.efficient_engagement_reporting_enabled",
               row.efficient ? "1" : "0");
    auto reporter = makeReporter();
    reporter->handleAppDidBecomeActive();
    clock.advance(5);
    takeEvents();
    reporter->handleAppWillResignActiveWithScreen(&home);
    EXPECT_EQ(takeEvents(), row.events);
    // Leaving stops the timer whichever events were logged.
    EXPECT_FALSE(reporter->userEngagementTimer().hasActiveTimer());
  }
}

TEST_F(SessionReporterTest, AScreenChangeCreditsTheScreenLeft) {
  auto reporter = makeReporter();
  reporter->handleAppDidBecomeActive();
  // Under a second is too short to log, but the time is not lost: 0.9 and the 4.1 seconds that
  // follow make the 5,000 ms below.
  clock.advance(0.9);
  reporter->handleScreenDidChangeFromScreen(&home, &settingsScreen);
  EXPECT_EQ(takeEvents(), Events{});
  clock.advance(4.1);
  reporter->handleScreenDidChangeFromScreen(&home, &settingsScreen);
  EXPECT_EQ(takeEvents(), Events{"auto:_e(_et=5000,_sc=HomeController,_si=7,_sn=Home)"});
  // No previous screen, nothing to credit.
  clock.advance(3);
  reporter->handleScreenDidChangeFromScreen(nullptr, &home);
  EXPECT_EQ(takeEvents(), Events{});
  // The next period starts at the change.
  clock.advance(2);
  // The 3 seconds before the call without a previous screen and these 2 make 5,000 ms, so that
  // call logged nothing and did not restart the period.
  reporter->handleScreenDidChangeFromScreen(&settingsScreen, &home);
  EXPECT_EQ(takeEvents(), Events{"auto:_e(_et=5000,_sc=SettingsController,_si=8)"});
}

TEST_F(SessionReporterTest, EngagementNeedsAnActiveAppAndReporting) {
  auto reporter = makeReporter();
  reporter->handleAppDidBecomeActive();
  clock.advance(10);
  // Ten seconds are there to report, but an inactive app gets 0 back and code 33006.
  screens.setActive(false);
  EXPECT_EQ(reporter->logEngagementEventAndReturnTimeWithScreen(&home, false), 0);
  EXPECT_TRUE(tookCode(33006));
  screens.setActive(true);
  // Disabling stops the running timer at once, and a direct call then returns 0 although the app
  // is active.
  reporter->setReportingEnabled(false);
  EXPECT_FALSE(reporter->userEngagementTimer().hasActiveTimer());
  EXPECT_EQ(reporter->logEngagementEventAndReturnTimeWithScreen(&home, false), 0);
  EXPECT_EQ(takeEvents(), Events{});
  // Enabling while active arms the timer again.
  reporter->setReportingEnabled(true);
  EXPECT_TRUE(reporter->userEngagementTimer().hasActiveTimer());
}

TEST_F(SessionReporterTest, ReportingSwitchesTheAdExposureReporterToo) {
  // Declared before the session reporter, which is given a plain pointer to it, so it is destroyed
  // after it.
  APMAdExposureReporter adExposure(environment());
  auto reporter = std::make_shared<APMSessionReporter>(*persistedConfig, environment(), &adExposure);
  reporter->setReportingEnabled(false);
  EXPECT_FALSE(adExposure.isReportingEnabled());
  reporter->setReportingEnabled(true);
  EXPECT_TRUE(adExposure.isReportingEnabled());
}

// Fractions are cut toward zero, so 999.9 gives 999 and -999.9 gives -999. Casting a double that
// is out of range or not a number to an integer is undefined in C++, so these inputs need results
// of their own: the nearest limit, and 0 for NaN.
TEST(MillisecondsFromSeconds, TruncatesWithinRange) {
  EXPECT_EQ(millisecondsFromSeconds(0.9999), 999);
  EXPECT_EQ(millisecondsFromSeconds(-0.9999), -999);
  EXPECT_EQ(millisecondsFromSeconds(1e300), INT64_MAX);
  EXPECT_EQ(millisecondsFromSeconds(-1e300), INT64_MIN);
  EXPECT_EQ(millisecondsFromSeconds(std::nan("")), 0);
}

}  // namespace
}  // namespace measurement::testing
