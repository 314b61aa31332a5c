#pragma once

#include "measurement/reporters/APMScreen.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// How long ad units are on screen: "_xu" for one unit's exposure, "_xa" for
// the stretch during which at least one unit was exposed, both with origin
// "am" and the screen parameters. Open stretches are closed (and their
// clocks restarted) when the screen changes, the engagement timer fires and
// the app resigns active; becoming active restarts the clocks without
// logging, so background time never counts. Stretches under one second are
// not logged. Times are uptime seconds.
//
// All state lives on the queue "APMAdExposureReporter". Begins are queued;
// ends and the lifecycle calls wait for the queue, so a begin made before an
// end on one thread is applied first. Thread-safe.
class APMAdExposureReporter {
 public:
  static constexpr std::string_view kQueueLabel = "APMAdExposureReporter";
  static constexpr std::size_t kMaxActiveAdUnits = 100;

  // Registers for the engagement timer's notification.
  explicit APMAdExposureReporter(ReporterEnvironment environment = {});
  // Removes the registration; queued begins still run.
  virtual ~APMAdExposureReporter();
  APMAdExposureReporter(const APMAdExposureReporter&) = delete;
  APMAdExposureReporter& operator=(const APMAdExposureReporter&) = delete;

  // The process's, made on first use.
  static APMAdExposureReporter& sharedInstance();

  void beginAdUnitExposure(std::string_view adUnitID);
  void endAdUnitExposure(std::string_view adUnitID);

  void handleScreenDidChangeFromScreen(const APMScreen* previous, const APMScreen* next);
  void handleEngagementTimer();
  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const APMScreen* screen);

  // Closes every open stretch now.
  void logExposureEventsWithScreenParameters(const RawParameters& screenParameters);

  double currentTime() const;
  bool isReportingEnabled() const { return reportingEnabled_.load(); }
  void setReportingEnabled(bool enabled) { reportingEnabled_ = enabled; }

  // The active units with their nesting counts (tests). Waits for the queue.
  std::map<std::string, std::int32_t> activeAdUnits();

 private:
  // Queue only.
  void logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                 const RawParameters& screenParameters);
  void logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                  const RawParameters& screenParameters);
  void logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                 const RawParameters& screenParameters);
  void updateStartTimesOnSerialQueue(double time);

  RawParameters currentScreenParameters();

  const ReporterEnvironment environment_;
  std::atomic<bool> reportingEnabled_ = true;
  std::map<std::string, std::int32_t> activeAdUnits_;
  std::map<std::string, double> adUnitStartTimes_;
  double adExposureStartTime_;
  // Declared last: destroyed first, while the fields its blocks reach exist.
  platform::SerialQueue queue_;
};

// The name the advertising component addresses.
class ZIDIAdExposureReporter : public APMAdExposureReporter {
 public:
  using APMAdExposureReporter::APMAdExposureReporter;
};

}  // namespace measurement
