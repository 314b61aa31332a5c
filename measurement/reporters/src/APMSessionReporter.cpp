/*
 * Measures how long the user is engaged and when a session begins, and reports both as the
 * internal events "_s", "_e" and "_ab". Engagement is timed on the uptime clock, while session
 * expiry is judged on the wall clock against an activity time kept in the persisted settings.
 * Becoming active restarts the engagement clocks and the repeating timer and may start a session;
 * the timer, a screen change or resigning active then cuts the time and logs it. Logging
 * engagement also records activity, which keeps the session alive. decideSessionStart reconciles
 * the settings with a shared database before it numbers a session.
 */
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/reporters/APMAdExposureReporter.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace measurement {

namespace {

// One engagement event reports at most an hour.
constexpr double kMaxEngagementSeconds = 3600;

RawValue int64Raw(std::int64_t value) {
  return RawValue(APMValue::initWithInt64(value));
}

}  // namespace

// Drops the fraction toward zero (1.9 gives 1, -1.9 gives -1) and clamps what does not fit,
// because casting an out-of-range double to an integer is undefined in C++. NaN gives 0.
std::int64_t truncatedInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // The comparison is strict because -2^63 itself fits in an int64.
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Scales first and truncates after, so 1.2345 seconds gives 1234 milliseconds rather than 1000.
std::int64_t millisecondsFromSeconds(double seconds) {
  return truncatedInt64(seconds * 1000);
}

// The timer is built from environment_.mainQueue, which resolved() fills when it was left null, so
// environment_ has to be declared ahead of userEngagementTimer_ in the class. No timer is armed
// here: weak_from_this() stays empty until a shared_ptr owns the object.
APMSessionReporter::APMSessionReporter(APMPersistedConfig& persistedConfig,
                                       ReporterEnvironment environment,
                                       APMAdExposureReporter* adExposureReporter)
    : persistedConfig_(persistedConfig),
      environment_(environment.resolved()),
      adExposureReporter_(adExposureReporter),
      userEngagementTimer_(*environment_.mainQueue, kEngagementTimerName) {
  timeoutSessionInterval_ = configuration()->get(remoteSettings::sessionDefaultTimeoutInterval);
  const double now = currentUptime();
  engagementStartUptime_ = now;
  freerideEngagementStartUptime_ = now;
}

APMSessionReporter::~APMSessionReporter() { userEngagementTimer_.cancel(); }

std::shared_ptr<RemoteConfig> APMSessionReporter::configuration() const {
  return environment_.configuration();
}

bool APMSessionReporter::isApplicationActive() const {
  // The qualification is needed because the member of the same name hides the free function.
  return measurement::isApplicationActive(environment_.screenViewReporter());
}

// Turning reporting on again leaves a pending timer alone, so repeated calls with true do not keep
// pushing the next engagement event back.
void APMSessionReporter::setReportingEnabled(bool enabled) {
  reportingEnabled_ = enabled;
  if (adExposureReporter_) adExposureReporter_->setReportingEnabled(enabled);
  if (!enabled) {
    userEngagementTimer_.cancel();
    return;
  }
  if (isApplicationActive() && !userEngagementTimer_.scheduledTimestamp()) {
    rescheduleUserEngagementTimer();
  }
}

// Negative values become 0. With a timeout of 0 a session counts as expired as soon as the clock
// differs at all from the last activity.
void APMSessionReporter::setTimeoutSessionInterval(double seconds) {
  if (seconds < 0) {
    currentMonitor()->logWithLevel(
        3, 33001, "Received negative timeout session duration. Setting to 0.0 instead.");
    seconds = 0;
  }
  timeoutSessionInterval_ = seconds;
}

bool APMSessionReporter::shouldStartNewSession() {
  return isApplicationActive() && isSessionExpired();
}

// The absolute difference makes a clock set back far enough end the session too: with a timeout of
// 1800, last activity at 10000 and a clock now at 8000, the distance of 2000 means expired. A
// distance of exactly the timeout still counts as alive, the same boundary decideSessionStart
// uses.
bool APMSessionReporter::isSessionExpired() {
  const double lastActivity = persistedConfig_.get(settings::lastSessionActivityClockTime);
  return std::fabs(currentClockTime() - lastActivity) > timeoutSessionInterval_.load();
}

// An expired session is left untouched and false is returned; refreshing the stored time in that
// case would hide the expiry from later checks.
bool APMSessionReporter::extendSessionIfActive() {
  if (isSessionExpired()) return false;
  persistedConfig_.set(settings::lastSessionActivityClockTime, currentClockTime());
  return true;
}

// The session ID is the start time in whole seconds, so 1700.9 gives "_sid" 1700 while the
// attribute keeps the full 1700.9 as its timestamp.
std::optional<APMUserAttribute> APMSessionReporter::sessionIDPropertyWithTimestamp(
    double timestamp) {
  return sessionIDProperty(truncatedInt64(timestamp), timestamp);
}

std::optional<APMUserAttribute> APMSessionReporter::sessionIDProperty(std::int64_t sessionID, double timestamp) {
  return APMUserAttribute::initWithOrigin(kOriginAuto, "_sid", APMValue::initWithInt64(sessionID), timestamp);
}

std::optional<APMUserAttribute> APMSessionReporter::sessionNumberProperty() {
  return APMUserAttribute::initWithOrigin(
      kOriginAuto, "_sno", APMValue::initWithInt64(persistedConfig_.get(settings::sessionNumber)),
      currentClockTime());
}

// Does not ask whether the previous session expired: past the two checks a call begins a new one.
// The number must be raised before logStartedSession, which reads it back from the settings.
void APMSessionReporter::logSessionStartEvent() {
  if (!isApplicationActive()) {
    currentMonitor()->logWithLevel(7, 33005,
                                   "Session start event not logged. Application is not active");
    return;
  }
  if (!reportingEnabled_) return;
  updatePropertiesForNewSessionStart();
  logStartedSession();
}

void APMSessionReporter::logStartedSession() {
  logStartedSession(currentClockTime(), persistedConfig_.get(settings::sessionNumber));
}

void APMSessionReporter::logStartedSession(double timestamp, std::int64_t sessionNumber) {
  const std::int64_t sessionID = truncatedInt64(timestamp);
  // The properties are written ahead of the event so that "_s" is logged with the new session's ID
  // and number already submitted.
  setSessionID(sessionID, sessionNumber);
  environment_.logInternalEvent(kOriginAuto, "_s",
                                {{"_sid", int64Raw(sessionID)}, {"_sno", int64Raw(sessionNumber)}});
}

// The timer's path: no screen is credited, and the event is not redundant, so the time it reports
// is used up.
void APMSessionReporter::logUserEngagementEvent() {
  (void)logEngagementEventAndReturnTimeWithScreen(nullptr, false);
}

// Returns the milliseconds put into "_e", or 0 when the app is inactive or reporting is off. In
// efficient mode a redundant event is marked "_fr" and leaves the freeride clock running, so its
// time is counted again later: a redundant event at 10 seconds followed by a normal one at 25
// reports 10 and then 25 seconds.
std::int64_t APMSessionReporter::logEngagementEventAndReturnTimeWithScreen(const APMScreen* screen,
                                                                           bool isRedundant) {
  if (!isApplicationActive()) {
    currentMonitor()->logWithLevel(7, 33006,
                                   "User engagement event not logged. Application is not active");
    return 0;
  }
  const bool efficient = configuration()->get(remoteSettings::efficientEngagementReportingEnabled);
  std::int64_t millis = 0;
  if (reportingEnabled_) {
    // After 4000 seconds the event reports 3600000 milliseconds.
    millis = millisecondsFromSeconds(std::min(incurredEngagementTime(), kMaxEngagementSeconds));
    RawParameters parameters;
    if (screen) parameters = screen->screenParameters();
    // Set after the screen's parameters are copied in, so that this value wins over an "_et" among
    // them.
    parameters["_et"] = int64Raw(millis);
    if (efficient && isRedundant) parameters["_fr"] = int64Raw(1);
    environment_.logInternalEvent(kOriginAuto, "_e", parameters);
  }
  const double now = currentUptime();
  engagementStartUptime_ = now;
  if (efficient && !isRedundant) freerideEngagementStartUptime_ = now;
  // Engagement counts as session activity, so a foreground app keeps its session going through
  // these events.
  persistedConfig_.set(settings::lastSessionActivityClockTime, currentClockTime());
  rescheduleUserEngagementTimer();
  return millis;
}

// "_ab" is sent even when there is no time to report; "_et" is added only for at least one
// millisecond in efficient mode.
void APMSessionReporter::logAppBackgroundEvent(std::int64_t milliseconds) {
  auto configuration = this->configuration();
  if (!reportingEnabled_ || !configuration->get(remoteSettings::appBackgroundedEventEnabled))
    return;
  if (!isApplicationActive()) {
    currentMonitor()->logWithLevel(7, 33008,
                                   "App backgrounded event not logged. Application is not active");
    return;
  }
  RawParameters parameters;
  if (milliseconds >= 1 &&
      configuration->get(remoteSettings::efficientEngagementReportingEnabled)) {
    parameters["_et"] = int64Raw(milliseconds);
  }
  environment_.logInternalEvent(kOriginAuto, "_ab", parameters);
}

// Both clocks restart first, so time spent inactive is not counted as engagement.
// shared_from_this() below requires that a shared_ptr owns the reporter.
void APMSessionReporter::handleAppDidBecomeActive() {
  const double now = currentUptime();
  engagementStartUptime_ = now;
  freerideEngagementStartUptime_ = now;
  rescheduleUserEngagementTimer();
  if (shouldStartNewSession() && reportingEnabled_) {
    environment_.startSessionInForeground(shared_from_this(), currentClockTime());
  }
}

// Decides from the settings alone, as no database is passed. decideSessionStart has already stored
// the new number, so it must not be raised again here.
void APMSessionReporter::logSessionStartIfExpired(double timestamp) {
  if (auto start = decideSessionStart(nullptr, false, timestamp)) {
    // Clears the previous session's ID and number before the new ones are set.
    setSessionID(std::nullopt, std::nullopt);
    logStartedSession(timestamp, start->number);
  }
}

// Has to run while the app still counts as active, since both logging methods return early
// otherwise. The timer is cancelled last because logging engagement arms it again.
void APMSessionReporter::handleAppWillResignActiveWithScreen(const APMScreen* screen) {
  auto configuration = this->configuration();
  const bool backgroundedEvent = configuration->get(remoteSettings::appBackgroundedEventEnabled);
  std::int64_t millis = 0;
  if (backgroundedEvent && configuration->get(remoteSettings::redundantEngagementRemovalEnabled)) {
    // The time rides on "_ab"; no "_e".
    millis = cutFreerideEngagementTimeMillis();
  } else {
    // When "_ab" will follow, this "_e" is flagged as redundant, because the same milliseconds are
    // handed to logAppBackgroundEvent.
    millis = logEngagementEventAndReturnTimeWithScreen(screen, backgroundedEvent);
  }
  logAppBackgroundEvent(millis);
  userEngagementTimer_.cancel();
}

void APMSessionReporter::handleScreenDidChangeFromScreen(const APMScreen* previous,
                                                         const APMScreen*) {
  const double incurred = incurredEngagementTime();
  // Leaving a screen in under a second logs nothing and leaves the clocks running, so the time
  // moves on to the next event. After 0.4 seconds on one screen and 0.8 on the next, a later
  // change credits 1.2 seconds to the second.
  if (!previous || incurred < 1.0) return;
  auto configuration = this->configuration();
  const bool efficient = configuration->get(remoteSettings::efficientEngagementReportingEnabled);
  // With both settings on, screen changes send no "_e"; the time stays on the freeride clock until
  // a later event takes it.
  if (efficient && configuration->get(remoteSettings::redundantEngagementRemovalEnabled)) return;
  // The time is credited to the screen that was left.
  (void)logEngagementEventAndReturnTimeWithScreen(previous, efficient);
}

// The callback holds a weak pointer, so a pending timer does not keep the reporter alive. Logging
// the event arms the timer again, which makes it repeat; if the app is inactive when it fires,
// that chain ends until handleAppDidBecomeActive starts another.
void APMSessionReporter::rescheduleUserEngagementTimer() {
  std::weak_ptr<APMSessionReporter> weak = weak_from_this();
  userEngagementTimer_.runAfterDelay(
      configuration()->get(remoteSettings::sessionEventUserEngagementInterval), [weak] {
        auto reporter = weak.lock();
        if (!reporter) return;
        reporter->environment_.notificationCenter->post(
            std::string(kEngagementTimerDidFireNotification));
        reporter->logUserEngagementEvent();
      });
}

double APMSessionReporter::currentUptime() const { return environment_.clock->uptime(); }

double APMSessionReporter::currentClockTime() const { return environment_.clock->now(); }

// Picks the freeride clock in efficient mode and the plain one otherwise, and never returns a
// negative time.
double APMSessionReporter::incurredEngagementTime() {
  const bool efficient =
      configuration()->get(remoteSettings::efficientEngagementReportingEnabled);
  const double start = efficient ? freerideEngagementStartUptime_.load()
                                 : engagementStartUptime_.load();
  const double incurred = currentUptime() - start;
  if (incurred < 0) {
    currentMonitor()->logWithLevel(4, 33004,
                                   "Incurred engagement time is negative. Setting to 0.0 instead");
    return 0;
  }
  return incurred;
}

// Takes the time off the freeride clock: what is returned here will not be counted again. Outside
// efficient mode it returns 0 and leaves the clock alone.
std::int64_t APMSessionReporter::cutFreerideEngagementTimeMillis() {
  if (!configuration()->get(remoteSettings::efficientEngagementReportingEnabled)) return 0;
  const double incurred = incurredEngagementTime();
  freerideEngagementStartUptime_ = currentUptime();
  return millisecondsFromSeconds(incurred);
}

// Returns the session to start, or nullopt when one is already going on. A start is written to the
// settings and, if a database is given, to its record as well. A first open during a running
// session still returns a start, but reuses the number unless none was ever given.
std::optional<APMSessionReporter::SessionStart> APMSessionReporter::decideSessionStart(APMDatabase* database,
                                                                                       bool firstOpen,
                                                                                       double timestamp) {
  // Stays empty without a database or after a failed read; the settings then decide alone.
  std::optional<APMDecidedValues> decided;
  if (database) {
    Error error;
    decided = database->decidedValues(&error);
    if (!decided) {
      currentMonitor()->logWithLevel(1, 33009, "Unable to read the last session decided. Error", error);
    }
  }
  // What another process counted and did where these settings could not
  // be written counts as much as what they hold. A session goes on while
  // any activity known lies within the timeout: processes whose clocks
  // disagree (a script's, one set back) then never start one twice.
  const std::int64_t counted = persistedConfig_.get(settings::sessionNumber);
  const std::int64_t last = std::max(counted, decided ? decided->sessionNumber : 0);
  const double active = persistedConfig_.get(settings::lastSessionActivityClockTime);
  const double now = currentClockTime();
  const double timeout = timeoutSessionInterval_.load();
  // The latest known time within the timeout. With a timeout of 1800, now at 10000, settings at
  // 7000 and recorded activity at 9500, the result is 9500: the settings alone would have started
  // a session, the record prevents it.
  std::optional<double> goingOn;
  for (double known : {active, decided ? decided->sessionStartTimestamp : 0.0,
                       decided ? decided->sessionActivityTimestamp : 0.0}) {
    if (std::fabs(now - known) <= timeout && (!goingOn || known > *goingOn)) goingOn = known;
  }
  std::optional<std::int64_t> number;
  if (!goingOn || (firstOpen && last == 0)) {
    number = last + 1;
  } else if (firstOpen) {
    number = last;
  } else {
    // Going on elsewhere: so it does here.
    if (last > counted) persistedConfig_.set(settings::sessionNumber, last);
    // Moves the stored activity forward only, never back.
    if (*goingOn > active) persistedConfig_.set(settings::lastSessionActivityClockTime, *goingOn);
    return std::nullopt;
  }
  // Stored before the database is updated, so a failed write there still leaves this process
  // counting correctly.
  persistedConfig_.set(settings::sessionNumber, *number);
  persistedConfig_.set(settings::lastSessionActivityClockTime, now);
  SessionStart session{*number, truncatedInt64(timestamp)};
  if (database) {
    // A missing record also counts as new, which is what makes reading decided safe further down
    // when isNew is false. For the ID: if the record holds 1000 and a timestamp of 990.5 gives
    // 990, the new session gets 1001.
    const bool isNew = *number > last || !decided;
    // A clock behind the one that gave the last "_sid" would give this
    // session one an earlier session may have had.
    if (isNew && decided) session.id = std::max(session.id, decided->sessionID + 1);
    // The latest activity recorded is never set back: a process whose clock
    // runs behind another's does not undo what the other recorded.
    APMDecidedValues record;
    record.sessionNumber = *number;
    record.sessionStartTimestamp = isNew ? now : decided->sessionStartTimestamp;
    record.sessionActivityTimestamp = std::max(now, decided ? decided->sessionActivityTimestamp : now);
    record.sessionID = std::max(session.id, decided ? decided->sessionID : 0);
    Error error;
    // A failed write is logged and the session starts regardless.
    if (!database->updateDecidedSession(record, &error)) {
      currentMonitor()->logWithLevel(1, 33010, "Unable to record the session started. Error", error);
    }
  }
  return session;
}

// Raises the number from the settings alone, without consulting a database.
void APMSessionReporter::updatePropertiesForNewSessionStart() {
  persistedConfig_.set(settings::sessionNumber, persistedConfig_.get(settings::sessionNumber) + 1);
  persistedConfig_.set(settings::lastSessionActivityClockTime, currentClockTime());
}

// Passing nullopt for either value clears that property.
void APMSessionReporter::setSessionID(std::optional<std::int64_t> sessionID,
                                      std::optional<std::int64_t> sessionNumber) {
  environment_.setInternalUserProperty("_sid", sessionID, kOriginAuto);
  environment_.setInternalUserProperty("_sno", sessionNumber, kOriginAuto);
}

}  // namespace measurement
