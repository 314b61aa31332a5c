#pragma once

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMScreen.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "measurement/foundation/APMUserAttribute.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace measurement {

class APMAdExposureReporter;
class APMDatabase;
class APMPersistedConfig;

// Sessions and engagement. A session is a run of activity with gaps no
// longer than the timeout; its start is "_s" with the session ID (start in
// whole seconds) and number. Foreground time is "_e" with "_et" in
// milliseconds, leaving the foreground "_ab". Engagement is measured in
// uptime, which clock changes do not move; session activity in wall time,
// which survives relaunches through the persisted settings.
//
// The handlers and the engagement timer run on the main thread; the session
// queries and the timeout come from the controller's worker queue. Every
// field is atomic, so either side may call any method.
// Held by a shared pointer: the timer's block holds it weakly.
class APMSessionReporter final : public SessionReporter,
                                 public std::enable_shared_from_this<APMSessionReporter> {
 public:
  static constexpr std::string_view kEngagementTimerName = "Engagement timer";
  static constexpr std::string_view kEngagementTimerDidFireNotification =
      "kAPMSessionReporterEngagementTimerDidFire";

  // `adExposureReporter`, when given, is switched on and off with this
  // reporter (the controller enables both together). The timer runs on the
  // environment's main queue.
  APMSessionReporter(APMPersistedConfig& persistedConfig, ReporterEnvironment environment = {},
                     APMAdExposureReporter* adExposureReporter = nullptr);
  ~APMSessionReporter() override;
  APMSessionReporter(const APMSessionReporter&) = delete;
  APMSessionReporter& operator=(const APMSessionReporter&) = delete;

  // --- SessionReporter ---

  // Off cancels the timer; on arms it when the app is active and it is not
  // armed.
  void setReportingEnabled(bool enabled) override;
  // A negative timeout becomes 0 (33001).
  void setTimeoutSessionInterval(double seconds) override;
  // The last activity lies more than the timeout away, in either direction.
  bool isSessionExpired() override;
  void extendSession() override { (void)extendSessionIfActive(); }

  bool isReportingEnabled() const { return reportingEnabled_.load(); }
  double timeoutSessionInterval() const { return timeoutSessionInterval_.load(); }

  bool shouldStartNewSession();
  // Refreshes the activity time unless the session has expired; whether it
  // did.
  bool extendSessionIfActive();

  std::optional<APMUserAttribute> sessionIDPropertyWithTimestamp(double timestamp);
  // "_sid" set at `timestamp` to `sessionID`.
  static std::optional<APMUserAttribute> sessionIDProperty(std::int64_t sessionID, double timestamp);
  std::optional<APMUserAttribute> sessionNumberProperty();

  // "_s" through the front controller, with a new session number.
  void logSessionStartEvent();
  // "_e" for the time since the last one, with no screen.
  void logUserEngagementEvent();
  // "_e" with `screen`'s parameters (and "_fr" = 1 for a redundant one
  // under efficient reporting); restarts the clocks, keeps the session
  // alive and re-arms the timer. The milliseconds reported, 0 when none.
  std::int64_t logEngagementEventAndReturnTimeWithScreen(const APMScreen* screen,
                                                         bool isRedundant);
  void logAppBackgroundEvent(std::int64_t milliseconds);

  // --- Told by the screen-view reporter (main thread) ---

  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const APMScreen* screen);
  void handleScreenDidChangeFromScreen(const APMScreen* previous, const APMScreen* next);

  void rescheduleUserEngagementTimer();
  double currentUptime() const;
  double currentClockTime() const;
  // Seconds since the engagement start (the freeride one under efficient
  // reporting); never negative (33004).
  double incurredEngagementTime();
  // The freeride time so far in milliseconds, restarting it; 0 unless
  // efficient reporting is on.
  std::int64_t cutFreerideEngagementTimeMillis();
  // Session number + 1, activity now.
  void updatePropertiesForNewSessionStart();
  // Whether a session starts now, decided with the other processes on the
  // container. Worker queue, inside the database transaction that decides
  // it (APMMeasurement::decideOnWorkerQueue): the database's record of the
  // last session holds what another process counted where these settings
  // could not be written (its lock kept elsewhere). A session goes on while
  // an activity known here or recorded there (the last start's, the latest)
  // lies within the timeout, and the number and activity recorded there are
  // taken here when larger; else a new one has the next number of either,
  // now its start and activity, and the record says so (its latest activity
  // never set back). The first open's
  // session (`firstOpen`) has a number either way: the one going on (a
  // process killed before its first open was committed counted it) has its
  // activity now. No database: these settings alone. The session to log,
  // if any, asked for at `timestamp`: its number and its "_sid", the
  // second of `timestamp`, or one past the largest recorded where that is
  // not earlier (a process whose clock runs behind another's), so no two
  // sessions of the container ever share one.
  struct SessionStart {
    std::int64_t number = 0;
    std::int64_t id = 0;
  };
  std::optional<SessionStart> decideSessionStart(APMDatabase* database, bool firstOpen, double timestamp);
  // The foreground's start without a controller: decided from these
  // settings alone and logged through the front controller's entries,
  // "_sid" and "_sno" cleared first.
  void logSessionStartIfExpired(double timestamp);
  void setSessionID(std::optional<std::int64_t> sessionID,
                    std::optional<std::int64_t> sessionNumber);

  APMAlarm& userEngagementTimer() { return userEngagementTimer_; }
  const ReporterEnvironment& environment() const { return environment_; }

 private:
  std::shared_ptr<RemoteConfig> configuration() const;
  bool isApplicationActive() const;
  // "_s" of the session just counted (at `timestamp`, numbered
  // `sessionNumber`; none: now, the settings' number).
  void logStartedSession();
  void logStartedSession(double timestamp, std::int64_t sessionNumber);

  APMPersistedConfig& persistedConfig_;
  const ReporterEnvironment environment_;
  APMAdExposureReporter* const adExposureReporter_;
  APMAlarm userEngagementTimer_;
  std::atomic<double> engagementStartUptime_;
  std::atomic<double> freerideEngagementStartUptime_;
  std::atomic<bool> reportingEnabled_ = false;
  std::atomic<double> timeoutSessionInterval_;
};

// Truncated toward zero; outside the 64-bit range the nearest end, 0 for
// NaN.
std::int64_t truncatedInt64(double value);
// Seconds as whole milliseconds, truncated toward zero; outside the 64-bit
// range (or not a number) the nearest end, 0 for NaN.
std::int64_t millisecondsFromSeconds(double seconds);

}  // namespace measurement
