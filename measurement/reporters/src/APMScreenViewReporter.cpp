#include "measurement/reporters/APMScreenViewReporter.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNumericUtil.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kScreenReportingKey = "ZavizeziScreenReportingEnabled";
constexpr std::string_view kAutomaticScreenReportingKey = "ZavizeziAutomaticScreenReportingEnabled";

RawValue int64Raw(std::int64_t value) {
  return RawValue(APMValue::initWithInt64(value));
}

bool isValidScreenValue(const std::optional<std::string>& text,
                        APMDataTypeValidator::Failure* failure = nullptr) {
  return text && APMDataTypeValidator::isValidScreenParameterValue(RawValue(*text), failure);
}

// Screens are shared values: two are the same screen when their name, class
// and instance are.
bool sameScreen(const std::shared_ptr<const APMScreen>& a, const std::shared_ptr<const APMScreen>& b) {
  return a && b ? *a == *b : a == b;
}

}  // namespace

APMScreenViewReporter::APMScreenViewReporter(Environment environment)
    : reporters_(environment.reporters.resolved()),
      environment_(std::move(environment)),
      currentScreenInstanceID_(environment_.firstInstanceID ? *environment_.firstInstanceID
                                                            : APMNumericUtil::randomInt64()),
      queue_(std::string(kQueueLabel), platform::QueueOptions{reporters_.clock, nullptr}) {
  platform::NotificationCenter& center = *reporters_.notificationCenter;
  center.addObserver(this, platform::ui::kDidBecomeActiveNotification,
                     [this](const platform::Notification&) { handleApplicationDidBecomeActive(); });
  center.addObserver(this, platform::ui::kWillResignActiveNotification,
                     [this](const platform::Notification&) { handleApplicationWillResignActive(); });
  center.addObserver(
      this, platform::ui::kDidEnterBackgroundNotification,
      [this](const platform::Notification&) { handleApplicationDidEnterBackground(); });
}

APMScreenViewReporter::~APMScreenViewReporter() {
  reporters_.notificationCenter->removeObserver(this);
}

bool APMScreenViewReporter::isScreenReportingEnabled() const {
  auto bundle = environment_.bundle ? environment_.bundle() : platform::Bundle::main();
  if (!bundle) return true;
  for (std::string_view key : {kScreenReportingKey, kAutomaticScreenReportingKey}) {
    if (const platform::plist::Value* value = bundle->objectForInfoDictionaryKey(key)) {
      // A number (a bool, integer or real) read as a bool; another type
      // counts as on.
      if (auto flag = value->boolean()) return *flag;
      if (auto integer = value->integer()) return *integer != 0;
      if (auto real = value->real()) return *real != 0;
      return true;
    }
  }
  return true;
}

std::shared_ptr<APMSessionReporter> APMScreenViewReporter::sessionReporter() const {
  if (environment_.sessionReporter) return environment_.sessionReporter();
  if (!APMMeasurement::hasSharedInstance()) return nullptr;
  auto controller = APMMeasurement::sharedInstance();
  if (!controller || !controller->didInitializeComponents()) return nullptr;
  return std::dynamic_pointer_cast<APMSessionReporter>(controller->sessionReporter());
}

APMAdExposureReporter& APMScreenViewReporter::adExposureReporter() const {
  return environment_.adExposureReporter ? *environment_.adExposureReporter
                                         : APMAdExposureReporter::sharedInstance();
}

RawParameters APMScreenViewReporter::screenParameters() {
  const bool reportingEnabled = isScreenReportingEnabled();
  const bool active = isAppActive_ || !appHasBeenInitialized_;
  return queue_.sync([&]() -> RawParameters {
    if (!active || !currentScreen_ || !allowScreenParameters_) return {};
    if (!reportingEnabled && !currentScreen_) return {};
    return currentScreen_->screenParameters();
  });
}

void APMScreenViewReporter::getScreenName(std::optional<std::string>* screenName,
                                          std::optional<std::string>* screenClass) {
  queue_.sync([&] {
    if (screenName) *screenName = currentScreen_ ? currentScreen_->name() : std::nullopt;
    if (screenClass) *screenClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
  });
}

void APMScreenViewReporter::setScreenName(std::optional<std::string>, std::optional<std::string>) {
  currentMonitor()->logWithLevel(
      3, 31003, "setScreenName:screenClass: must be called after a view controller has appeared");
}

void APMScreenViewReporter::trackScreenWithParameters(const RawParameters& parameters,
                                                      double timestamp) {
  auto monitor = currentMonitor();
  if (!isAppActive_ && appHasBeenInitialized_) {
    monitor->logWithLevel(3, 31026, "Cannot log screen view event when the app is not active");
    return;
  }
  std::optional<std::string> name;
  std::optional<std::string> className;
  if (auto found = parameters.find("screen_name"); found != parameters.end()) {
    if (!APMDataTypeValidator::isValidScreenParameterValue(found->second)) {
      monitor->logWithLevel(3, 31027, "Received invalid name for screen");
      return;
    }
    name = *found->second.string();
  }
  if (auto found = parameters.find("screen_class"); found != parameters.end()) {
    if (!APMDataTypeValidator::isValidScreenParameterValue(found->second)) {
      monitor->logWithLevel(3, 31028, "Received invalid class for screen");
      return;
    }
    className = *found->second.string();
  }
  if (!className && !platform::isMainThread() && isScreenReportingEnabled()) {
    // Off the main thread the shown view controllers cannot be asked: the
    // current screen's class stands in.
    getScreenName(nullptr, &className);
  }
  auto screen = std::make_shared<APMScreen>(name, className, incrementScreenInstanceID());
  screen->setIsManuallyTracked(true);
  screen->setEventTimestamp(timestamp);
  monitor->logWithLevel(7, 31029, "Logging screen view with screen name and screen class",
                        name.value_or(""), className.value_or(""));
  ScreenPtr previous = queue_.sync([&] { return std::exchange(currentScreen_, screen); });
  std::weak_ptr<APMScreenViewReporter> weak = weak_from_this();
  queue_.async([weak, previous, screen, parameters] {
    auto reporter = weak.lock();
    if (!reporter) return;
    reporter->postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    RawParameters extra;
    if (auto sanitized = sanitizeEventParameters(parameters, "screen_view", true, false)) {
      extra = rawParameters(*sanitized);
    }
    extra.erase("screen_name");
    extra.erase("screen_class");
    reporter->logViewScreenEventWithPreviousScreen(previous, screen, extra);
  });
}

void APMScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const ScreenPtr& previous, const ScreenPtr& screen) {
  if (!isAppActive_) return;
  if (previous) {
    if (auto session = sessionReporter())
      session->handleScreenDidChangeFromScreen(previous.get(), screen.get());
  }
  adExposureReporter().handleScreenDidChangeFromScreen(previous.get(), screen.get());
}

void APMScreenViewReporter::logViewScreenEventWithPreviousScreen(const ScreenPtr& previous,
                                                                 const ScreenPtr& screen,
                                                                 const RawParameters& given) {
  if (!screen) return;
  auto monitor = currentMonitor();
  if (!isAppActive_ && appHasBeenInitialized_) {
    monitor->logWithLevel(7, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  RawParameters parameters = given;
  parameters["_si"] = int64Raw(screen->instanceID());
  const auto& className = screen->className();
  APMDataTypeValidator::Failure failure{};
  bool classValid = true;
  if (!className || className->empty()) {
    monitor->logWithLevel(3, 31014, "Screen class name is empty");
  } else if (!isValidScreenValue(className, &failure)) {
    monitor->logWithLevel(3, 31015, "Screen class name is invalid. Error code",
                          static_cast<std::int64_t>(failure));
    classValid = false;
  } else {
    parameters["_sc"] = RawValue(*className);
  }
  if (classValid && isValidScreenValue(screen->name())) parameters["_sn"] = RawValue(*screen->name());
  if (previous) {
    parameters["_pi"] = int64Raw(previous->instanceID());
    if (isValidScreenValue(previous->className()))
      parameters["_pc"] = RawValue(*previous->className());
    if (isValidScreenValue(previous->name())) parameters["_pn"] = RawValue(*previous->name());
    if (auto session = sessionReporter();
        session && reporters_.configuration()->get(
                       remoteSettings::efficientEngagementReportingEnabled)) {
      if (const std::int64_t millis = session->cutFreerideEngagementTimeMillis(); millis >= 1)
        parameters["_et"] = int64Raw(millis);
    }
  }
  if (!isScreenReportingEnabled()) parameters["_mst"] = int64Raw(1);
  const std::string_view origin = screen->isManuallyTracked() ? "app" : "auto";
  if (!parameters.contains("_si") && !parameters.contains("_sc") && !parameters.contains("_sn")) {
    monitor->logWithLevel(1, 31012, "Screen view event not logged. Screen parameters were empty");
    return;
  }
  previousScreen_ = screen;
  if (screen->isManuallyTracked() && environment_.logInternalEventWithTimestamp) {
    environment_.logInternalEventWithTimestamp(origin, "_vs", screen->eventTimestamp(), parameters);
  } else {
    reporters_.logInternalEvent(origin, "_vs", parameters);
  }
}

void APMScreenViewReporter::handleApplicationDidBecomeActive() {
  isAppActive_ = true;
  appHasBeenInitialized_ = true;
  if (auto session = sessionReporter()) session->handleAppDidBecomeActive();
  adExposureReporter().handleAppDidBecomeActive();
  std::weak_ptr<APMScreenViewReporter> weak = weak_from_this();
  queue_.async([weak] {
    auto reporter = weak.lock();
    if (!reporter) return;
    // A screen that changed while the app was inactive is reported now.
    if (!sameScreen(reporter->previousScreen_, reporter->currentScreen_) &&
        reporter->isScreenReportingEnabled()) {
      reporter->logViewScreenEventWithPreviousScreen(reporter->previousScreen_,
                                                     reporter->currentScreen_, {});
    }
  });
}

void APMScreenViewReporter::handleApplicationWillResignActive() {
  ScreenPtr screen;
  if (isScreenReportingEnabled() && isAppActive_ && allowScreenParameters_)
    screen = queue_.sync([this] { return currentScreen_; });
  if (auto session = sessionReporter()) session->handleAppWillResignActiveWithScreen(screen.get());
  adExposureReporter().handleAppWillResignActiveWithScreen(screen.get());
}

void APMScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_ = false; }

}  // namespace measurement
