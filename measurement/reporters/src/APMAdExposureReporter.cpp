/*
 * Measures how long ads are on screen and logs it as "_xu" for an ad unit and "_xa" for the time
 * with at least one unit active. Begin and end calls keep a nesting count and a start time for an
 * active unit; a screen change, the engagement timer and leaving the foreground cut the running
 * times into events and restart them. The counts and start times are worked on in the reporter's
 * queue, while the uptime is read before a block is queued. Begins do not wait for their block;
 * ends and cuts do.
 */
#include "measurement/reporters/APMAdExposureReporter.h"

#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <memory>
#include <utility>

namespace measurement {

namespace {

RawValue int64Raw(std::int64_t value) {
  return RawValue(APMValue::initWithInt64(value));
}

}  // namespace

// Initialisation follows the members' declaration order: `environment_` must be declared ahead of
// `adExposureStartTime_` and `queue_`, since both read its clock.
APMAdExposureReporter::APMAdExposureReporter(ReporterEnvironment environment)
    : environment_(environment.resolved()),
      adExposureStartTime_(currentTime()),
      queue_(std::string(kQueueLabel), platform::QueueOptions{environment_.clock, nullptr}) {
  // The block holds a bare `this`, so the destructor has to take the observer off before the
  // members go.
  environment_.notificationCenter->addObserver(
      this, std::string(APMSessionReporter::kEngagementTimerDidFireNotification),
      [this](const platform::Notification&) { handleEngagementTimer(); });
}

APMAdExposureReporter::~APMAdExposureReporter() {
  environment_.notificationCenter->removeObserver(this);
}

APMAdExposureReporter& APMAdExposureReporter::sharedInstance() {
  // Allocated once and not deleted, so the observer's bare `this` stays valid until the process
  // ends.
  static APMAdExposureReporter* reporter = new APMAdExposureReporter();
  return *reporter;
}

double APMAdExposureReporter::currentTime() const { return environment_.clock->uptime(); }

RawParameters APMAdExposureReporter::currentScreenParameters() {
  return environment_.screenViewReporter().screenParameters();
}

void APMAdExposureReporter::beginAdUnitExposure(std::string_view adUnitID) {
  if (adUnitID.empty()) {
    currentMonitor()->logWithLevel(
        5, 1000, "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
    return;
  }
  // Read on the caller's thread: time the block spends waiting in the queue still counts as
  // exposure.
  const double beginTime = currentTime();
  queue_.async([this, id = std::string(adUnitID), beginTime] {
    auto active = activeAdUnits_.find(id);
    if (activeAdUnits_.size() >= kMaxActiveAdUnits) {
      // Also refuses nesting a unit that is already active.
      currentMonitor()->logWithLevel(5, 1002, "Reached limit on ad units. Ignoring ad unit with ID",
                                     id);
      return;
    }
    // The first active unit opens the overall exposure. Units joining later leave its start alone,
    // so overlapping units are not counted twice in "_xa".
    if (activeAdUnits_.empty()) adExposureStartTime_ = beginTime;
    if (active == activeAdUnits_.end()) {
      adUnitStartTimes_[id] = beginTime;
      activeAdUnits_.emplace(id, 1);
    } else {
      // A nested begin keeps the first start time; the unit stays active until it has been ended
      // as often as it was begun.
      ++active->second;
    }
  });
}

void APMAdExposureReporter::endAdUnitExposure(std::string_view adUnitID) {
  if (adUnitID.empty()) {
    currentMonitor()->logWithLevel(
        5, 1003, "Ignoring call to end ad unit exposure. Received empty ad unit ID");
    return;
  }
  const std::string id(adUnitID);
  const double endTime = currentTime();
  const RawParameters screenParameters = currentScreenParameters();
  // Waiting lets the block capture locals by reference, and puts this end behind the begins queued
  // earlier.
  queue_.sync([&] {
    auto active = activeAdUnits_.find(id);
    if (active == activeAdUnits_.end()) {
      currentMonitor()->logWithLevel(5, 1004, "Unknown ad unit. Ignoring ad unit with ID", id);
      return;
    }
    // Inner end of a nested unit: begun twice, the count goes from 2 to 1 and this end logs
    // nothing.
    if (active->second >= 2) {
      --active->second;
      return;
    }
    // Logged ahead of the erasing below, as the start time is looked up in `adUnitStartTimes_`.
    logAdUnitExposureEventOnSerialQueueWithID(id, endTime, screenParameters);
    activeAdUnits_.erase(active);
    adUnitStartTimes_.erase(id);
    // Units active from 10 s to 14 s and from 12 s to 17 s give "_xu" events of 4000 and 5000 and,
    // at 17 s, one "_xa" of 7000, if no cut falls in between.
    if (activeAdUnits_.empty()) {
      logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters);
      adExposureStartTime_ = endTime;
    }
  });
}

void APMAdExposureReporter::handleScreenDidChangeFromScreen(const APMScreen* previous,
                                                            const APMScreen*) {
  // With no previous screen nothing is cut: the clocks run on and the time goes into a later
  // event.
  if (previous) logExposureEventsWithScreenParameters(previous->screenParameters());
}

void APMAdExposureReporter::handleEngagementTimer() {
  logExposureEventsWithScreenParameters(currentScreenParameters());
}

void APMAdExposureReporter::handleAppDidBecomeActive() {
  // Restarts the clocks without logging, so the time spent inactive ends up in no event.
  const double now = currentTime();
  queue_.sync([&] { updateStartTimesOnSerialQueue(now); });
}

void APMAdExposureReporter::handleAppWillResignActiveWithScreen(const APMScreen* screen) {
  RawParameters screenParameters;
  if (screen) screenParameters = screen->screenParameters();
  // A missing screen, or one without parameters, falls back on the current screen's.
  if (screenParameters.empty()) screenParameters = currentScreenParameters();
  const double endTime = currentTime();
  queue_.sync(
      [&] { logExposureEventsOnSerialQueueWithEndTime(endTime, screenParameters); });
}

void APMAdExposureReporter::logExposureEventsWithScreenParameters(
    const RawParameters& screenParameters) {
  const double endTime = currentTime();
  queue_.sync(
      [&] { logExposureEventsOnSerialQueueWithEndTime(endTime, screenParameters); });
}

std::map<std::string, std::int32_t> APMAdExposureReporter::activeAdUnits() {
  return queue_.sync([this] { return activeAdUnits_; });
}

void APMAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(
    double endTime, const RawParameters& screenParameters) {
  // Logging reads the old start times, so the restart comes last. It happens whether or not an
  // event was logged, so a stretch under a second is dropped and not carried over: two cuts that
  // each end a 0.6 s stretch report neither.
  for (const auto& [id, count] : activeAdUnits_) {
    logAdUnitExposureEventOnSerialQueueWithID(id, endTime, screenParameters);
  }
  if (!activeAdUnits_.empty()) logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters);
  updateStartTimesOnSerialQueue(endTime);
}

void APMAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(
    double endTime, const RawParameters& screenParameters) {
  if (!reportingEnabled_) {
    currentMonitor()->logWithLevel(5, 1005, "Ad exposure not logged. Reporting is disabled.");
    return;
  }
  if (!isApplicationActive(environment_.screenViewReporter())) {
    currentMonitor()->logWithLevel(8, 1010, "Ad exposure not logged. App is not active.");
    return;
  }
  // Truncated before the check: 0.9996 s becomes 999 and is left out, 1 s becomes 1000 and is
  // logged. An end before the start is negative and left out too.
  const std::int64_t millis = millisecondsFromSeconds(endTime - adExposureStartTime_);
  if (millis <= 999) {
    currentMonitor()->logWithLevel(8, 1006,
                                   "Ad exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  // The duration is set after copying, so it replaces any "_xt" among the screen's parameters.
  RawParameters parameters = screenParameters;
  parameters["_xt"] = int64Raw(millis);
  environment_.logInternalEvent(kOriginAdvertising, "_xa", parameters);
}

void APMAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(
    const std::string& adUnitID, double endTime, const RawParameters& screenParameters) {
  if (!reportingEnabled_) {
    currentMonitor()->logWithLevel(5, 1007, "Ad unit exposure not logged. Reporting is disabled.");
    return;
  }
  if (adUnitID.empty()) {
    currentMonitor()->logWithLevel(5, 1008,
                                   "Ad unit exposure not logged. Received empty ad unit ID");
    return;
  }
  if (!isApplicationActive(environment_.screenViewReporter())) {
    currentMonitor()->logWithLevel(8, 1011, "Ad unit exposure not logged. App is not active.");
    return;
  }
  const auto start = adUnitStartTimes_.find(adUnitID);
  // A unit without a start time gets a length of zero, which the check below leaves out.
  const double startTime = start == adUnitStartTimes_.end() ? endTime : start->second;
  const std::int64_t millis = millisecondsFromSeconds(endTime - startTime);
  if (millis <= 999) {
    currentMonitor()->logWithLevel(
        8, 1009, "Ad unit exposure not logged. Exposure time was less than 1 sec");
    return;
  }
  RawParameters parameters = screenParameters;
  parameters["_ai"] = RawValue(adUnitID);
  parameters["_xt"] = int64Raw(millis);
  environment_.logInternalEvent(kOriginAdvertising, "_xu", parameters);
}

void APMAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
  // With no active unit there is nothing to restart: the next begin sets both start times.
  if (activeAdUnits_.empty()) return;
  for (auto& [id, start] : adUnitStartTimes_) start = time;
  adExposureStartTime_ = time;
}

}  // namespace measurement
