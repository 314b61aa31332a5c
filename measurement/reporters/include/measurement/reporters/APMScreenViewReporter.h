#pragma once

#include "measurement/engine/ReporterServices.h"
#include "measurement/reporters/APMScreen.h"
#include "measurement/reporters/APMScreenClassName.h"
#include "measurement/reporters/ReporterEnvironment.h"

#include "platform/dispatch/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Bundle;
class ClassRegistry;
class Console;
namespace ui {
class Application;
class ViewController;
}  // namespace ui
}  // namespace platform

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
  // entry); empty: the running controller's front controller's timed entry
  // when `reporters` names no internal-event entry, else that untimed one.
  std::function<void(std::string_view origin, std::string_view name, double timestamp,
                     const RawParameters& parameters)>
      logInternalEventWithTimestamp;
  // The first instance ID less one; empty: a random one.
  std::optional<std::int64_t> firstInstanceID;
  // The application whose key window's stack is used; empty: the process's.
  std::function<platform::ui::Application&()> application;
  // Whether the measurement controller exists and is enabled; empty: the
  // shared controller's.
  std::function<bool()> measurementEnabled;
};

// Told which view controllers appear (and whether they are tracked) and
// disappear. Both calls must be given.
struct APMScreenViewReporterDelegate {
  std::function<void(platform::ui::ViewController& controller, bool trackedByAnalytics)>
      viewControllerDidAppear;
  std::function<void(platform::ui::ViewController& controller)> viewControllerDidDisappear;
};

// Which screen the user sees, and "_vs" for each change. Screens come from
// the view controllers shown (a stack per window, the topmost trackable one
// current), from the application's "screen_view" events and from the names
// it gives the shown controller; the current screen's parameters go to
// every other event. Tells the session and ad-exposure reporters of screen
// changes and of the application's activity. The current and previous
// screens live on the queue "APMScreenViewReporter". Thread-safe, but the
// view-controller calls, `setScreenName` and the notification handlers come
// on the main thread.
class APMScreenViewReporter : public ScreenViewReporter,
                                    public std::enable_shared_from_this<APMScreenViewReporter> {
 public:
  using Environment = APMScreenViewReporterEnvironment;
  static constexpr std::string_view kQueueLabel = "APMScreenViewReporter";

  // Registers for the application's activity notifications.
  explicit APMScreenViewReporter(Environment environment = {});
  ~APMScreenViewReporter() override;
  APMScreenViewReporter(const APMScreenViewReporter&) = delete;
  APMScreenViewReporter& operator=(const APMScreenViewReporter&) = delete;

  // The process's, made on first use.
  static std::shared_ptr<APMScreenViewReporter> sharedInstance();
  // Once, at the component's load: unless screen reporting is off or an
  // older copy of the component is present, every view controller's
  // appearance reaches the shared reporter from then on.
  static void load();
  // The load's checks over given parts (tests): the observer's token, none
  // when nothing was installed. Empty or null parts are the process's.
  struct LoadEnvironment {
    std::shared_ptr<const platform::Bundle> bundle;
    const platform::ClassRegistry* classes = nullptr;
    platform::Console* console = nullptr;
    std::function<std::shared_ptr<APMScreenViewReporter>()> reporter;
  };
  static std::optional<std::uint64_t> installAppearanceObserver(const LoadEnvironment& environment);

  // --- ScreenViewReporter ---
  bool isAppActive() override { return isAppActive_.load(); }
  RawParameters screenParameters() override;
  void trackScreenWithParameters(const RawParameters& parameters, double timestamp) override;
  // Names the screen of the top view controller of the key window's stack.
  void setScreenName(std::optional<std::string> screenName,
                     std::optional<std::string> screenClass) override;

  void getScreenName(std::optional<std::string>* screenName,
                     std::optional<std::string>* screenClass);
  bool isScreenReportingEnabled() const;
  std::int64_t incrementScreenInstanceID() { return ++currentScreenInstanceID_; }
  // Waits until what its queue holds has run (a driver that steps the
  // program). Not on its queue.
  void waitUntilIdle() { queue_.sync([] {}); }

  // --- View controllers (main thread) ---
  void viewControllerDidAppear(platform::ui::ViewController& controller);
  void viewControllerDidDisappear(platform::ui::ViewController& controller);
  void setCurrentViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
  // From another bundle with a name (or superclass name) beginning with
  // "_": never; else whether its view is loaded inside the key window.
  bool isTrackableViewController(platform::ui::ViewController& controller);
  // The controller whose screen the stack shows; compacts the stack when it
  // falls back to the bottom entry.
  std::shared_ptr<platform::ui::ViewController> topViewControllerInStack(
      APMViewControllerStack& stack);
  // The key window's stack, made when it has none; null without a key
  // window.
  std::shared_ptr<APMViewControllerStack> currentScreenStack();

  // Refused (31019) unless both calls are given, or (31016) while another is
  // set; null clears. Kept weakly.
  void setZavizeziPerfDelegate(const std::shared_ptr<APMScreenViewReporterDelegate>& delegate);
  std::shared_ptr<APMScreenViewReporterDelegate> zavizeziPerfDelegate() const;

  void handleWindowDidResign();
  void handleApplicationDidBecomeActive();
  void handleApplicationWillResignActive();
  void handleApplicationDidEnterBackground();

  using ScreenPtr = std::shared_ptr<const APMScreen>;
  void postScreenDidChangeNotificationWithPreviousScreen(const ScreenPtr& previous,
                                                         const ScreenPtr& screen);
  void logViewScreenEventWithPreviousScreen(const ScreenPtr& previous, const ScreenPtr& screen,
                                            const RawParameters& parameters);

 private:
  platform::ui::Application& application() const;
  bool isMeasurementEnabled() const;
  // The stack's top controller made current when it is trackable.
  void trackTopViewControllerInStack(APMViewControllerStack& stack);
  // Queue only: the switch to `screen` as the current one, its change told
  // and its event logged.
  void switchToScreenOnQueue(const ScreenPtr& screen);
  std::shared_ptr<APMSessionReporter> sessionReporter() const;
  APMAdExposureReporter& adExposureReporter() const;

  const ReporterEnvironment reporters_;
  const Environment environment_;
  std::atomic<bool> isAppActive_ = false;
  std::atomic<bool> appHasBeenInitialized_ = false;
  std::atomic<bool> allowScreenParameters_ = true;
  std::atomic<std::int64_t> currentScreenInstanceID_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<APMScreenViewReporterDelegate> delegate_;
  // Queue only.
  ScreenPtr currentScreen_;
  ScreenPtr previousScreen_;
  std::weak_ptr<platform::ui::ViewController> currentViewController_;
  // Declared last: destroyed first, while the fields its blocks reach exist.
  platform::SerialQueue queue_;
};

// The name the performance component addresses; its shared instance is the
// reporter's.
class ZIDIScreenViewReporter : public APMScreenViewReporter {
 public:
  using APMScreenViewReporter::APMScreenViewReporter;
};

}  // namespace measurement
