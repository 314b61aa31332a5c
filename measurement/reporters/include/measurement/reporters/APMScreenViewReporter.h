#pragma once

#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMScreen.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
}

namespace measurement {

class APMAdExposureReporter;
class APMSessionReporter;

struct APMScreenViewReporterEnvironment {
  ReporterEnvironment reporters;
  // The package whose Info.plist switches screen reporting, read at each
  // use; empty: the main bundle.
  std::function<std::shared_ptr<const platform::Bundle>()> bundle;
  // The running controller's session reporter once its components are
  // made, else null; empty: the shared controller's.
  std::function<std::shared_ptr<APMSessionReporter>()> sessionReporter;
  // Null: the process's.
  APMAdExposureReporter* adExposureReporter = nullptr;
  // Logs "_vs" at a given time (the front controller's timed internal
  // entry); empty: the untimed entry.
  std::function<void(std::string_view origin, std::string_view name, double timestamp,
                     const RawParameters& parameters)>
      logInternalEventWithTimestamp;
  // The first instance ID less one; empty: a random one.
  std::optional<std::int64_t> firstInstanceID;
};

// Which screen the user sees, and "_vs" for each change. Screens come from
// the application's "screen_view" events; the current screen's parameters
// go to every other event. Tells the session and ad-exposure reporters of
// screen changes and of the application's activity. The current and
// previous screens live on the queue "APMScreenViewReporter". Thread-safe.
class APMScreenViewReporter final : public ScreenViewReporter,
                                    public std::enable_shared_from_this<APMScreenViewReporter> {
 public:
  using Environment = APMScreenViewReporterEnvironment;
  static constexpr std::string_view kQueueLabel = "APMScreenViewReporter";

  // Registers for the application's activity notifications.
  explicit APMScreenViewReporter(Environment environment = {});
  ~APMScreenViewReporter() override;
  APMScreenViewReporter(const APMScreenViewReporter&) = delete;
  APMScreenViewReporter& operator=(const APMScreenViewReporter&) = delete;

  // --- ScreenViewReporter ---
  bool isAppActive() override { return isAppActive_.load(); }
  RawParameters screenParameters() override;
  void trackScreenWithParameters(const RawParameters& parameters, double timestamp) override;
  // Naming the screen of a shown view controller is not available here.
  void setScreenName(std::optional<std::string> screenName,
                     std::optional<std::string> screenClass) override;

  void getScreenName(std::optional<std::string>* screenName,
                     std::optional<std::string>* screenClass);
  bool isScreenReportingEnabled() const;
  std::int64_t incrementScreenInstanceID() { return ++currentScreenInstanceID_; }

  void handleApplicationDidBecomeActive();
  void handleApplicationWillResignActive();
  void handleApplicationDidEnterBackground();

 private:
  using ScreenPtr = std::shared_ptr<const APMScreen>;
  void postScreenDidChangeNotificationWithPreviousScreen(const ScreenPtr& previous,
                                                         const ScreenPtr& screen);
  void logViewScreenEventWithPreviousScreen(const ScreenPtr& previous, const ScreenPtr& screen,
                                            const RawParameters& parameters);
  std::shared_ptr<APMSessionReporter> sessionReporter() const;
  APMAdExposureReporter& adExposureReporter() const;

  const ReporterEnvironment reporters_;
  const Environment environment_;
  std::atomic<bool> isAppActive_ = false;
  std::atomic<bool> appHasBeenInitialized_ = false;
  std::atomic<bool> allowScreenParameters_ = true;
  std::atomic<std::int64_t> currentScreenInstanceID_;
  // Queue only.
  ScreenPtr currentScreen_;
  ScreenPtr previousScreen_;
  // Declared last: destroyed first, while the fields its blocks reach exist.
  platform::SerialQueue queue_;
};

}  // namespace measurement
