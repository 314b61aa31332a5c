/*
 * Works out which view controller the user is looking at and logs each change of screen as a "_vs"
 * event. Appearance callbacks maintain a stack of weak controller references per window; the best
 * candidate on it becomes the current controller, gets an APMScreen attached, and replaces the
 * current screen. The application can also name the top screen or log one of its own. Replacements
 * of the current screen run on queue_, and the application-state flags decide whether an event may
 * go out; a change missed while inactive is logged on activation.
 */
#include "measurement/reporters/APMScreenViewReporter.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNumericUtil.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Utf8.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <utility>

namespace measurement {

namespace {

// Deep enough for any real nesting of containers; stops a container that
// shows itself.
constexpr int kMaxContainerDescent = 64;

using platform::ui::ViewController;

// The first key present in the Info dictionary decides, and the second is then not consulted:
// false under the first key turns reporting off even if the second says true. With no bundle or
// neither key, reporting is on.
bool screenReportingEnabledIn(const platform::Bundle* bundle) {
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

// Asking for the view only if loaded means a controller without a loaded view simply counts as off
// screen.
bool isInWindow(const ViewController& controller) {
  auto view = controller.viewIfLoaded();
  return view && view->window();
}

bool beginsWithUnderscore(const std::string& name) { return !name.empty() && name.front() == '_'; }

// Where the descent from a controller leads: a container to the child it
// shows, another controller to the one it presents, or to itself while it
// is presented.
std::shared_ptr<ViewController> descend(const std::shared_ptr<ViewController>& controller) {
  auto shown = controller->shownChild();
  // A container's answer is final. If it shows no child the result is null, even when the
  // container presents another controller.
  if (shown.kind != ViewController::ContainerKind::None) return shown.child;
  if (auto presented = controller->presentedViewController()) return presented;
  if (controller->isBeingPresented()) return controller;
  return nullptr;
}

bool isContainer(const ViewController& controller) {
  return controller.shownChild().kind != ViewController::ContainerKind::None;
}

// The stack holds weak references, so destroyed controllers leave expired entries behind. Removing
// them lets callers treat the last entry as a live controller.
void compact(APMViewControllerStack& stack) {
  std::erase_if(stack, [](const auto& entry) { return entry.expired(); });
}

RawValue int64Raw(std::int64_t value) {
  return RawValue(APMValue::initWithInt64(value));
}

// Absent text is invalid too, but in that case the failure output is left untouched, so its value
// means something only when text was given.
bool isValidScreenValue(const std::optional<std::string>& text,
                        APMDataTypeValidator::Failure* failure = nullptr) {
  return text && APMDataTypeValidator::isValidScreenParameterValue(RawValue(*text), failure);
}

// Screens are shared values: two are the same screen when their name, class
// and instance are.
bool sameScreen(const std::shared_ptr<const APMScreen>& a, const std::shared_ptr<const APMScreen>& b) {
  // If either pointer is null, the screens are the same only when both are.
  return a && b ? *a == *b : a == b;
}

}  // namespace

// Members are initialised in declaration order, so reporters_ has to be declared ahead of
// environment_, which moves from the argument, and both ahead of the members that read them.
// Instance IDs start at a random number unless the environment fixes the first one, which makes
// them predictable.
APMScreenViewReporter::APMScreenViewReporter(Environment environment)
    : reporters_(environment.reporters.resolved()),
      environment_(std::move(environment)),
      currentScreenInstanceID_(environment_.firstInstanceID ? *environment_.firstInstanceID
                                                            : APMNumericUtil::randomInt64()),
      queue_(std::string(kQueueLabel), platform::QueueOptions{reporters_.clock, nullptr}) {
  // The observers capture a plain pointer to this object, so the destructor has to remove them
  // before the object goes away.
  platform::NotificationCenter& center = *reporters_.notificationCenter;
  center.addObserver(this, platform::ui::kWindowDidResignKeyNotification,
                     [this](const platform::Notification&) { handleWindowDidResign(); });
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
  return screenReportingEnabledIn(bundle.get());
}

// The reporter must be owned by a shared pointer, because the asynchronous blocks obtain their
// weak references through weak_from_this. This one is never freed, so it stays usable while the
// process shuts down.
std::shared_ptr<APMScreenViewReporter> APMScreenViewReporter::sharedInstance() {
  static auto* reporter = new std::shared_ptr<APMScreenViewReporter>(
      std::make_shared<APMScreenViewReporter>());
  return *reporter;
}

void APMScreenViewReporter::load() {
  static std::once_flag once;
  std::call_once(once, [] { installAppearanceObserver({}); });
}

// Returns the observer's identifier, or no value when nothing was installed because reporting is
// off or the older framework's class is present. Both conditions are tested here and not again for
// each appearance. The reporter is fetched through a callable inside the observer, so the shared
// one need not exist until a controller first appears or disappears.
std::optional<std::uint64_t> APMScreenViewReporter::installAppearanceObserver(
    const LoadEnvironment& environment) {
  platform::Console& console = environment.console ? *environment.console
                                                   : platform::Console::shared();
  auto bundle = environment.bundle ? environment.bundle : platform::Bundle::main();
  if (!screenReportingEnabledIn(bundle.get())) {
    platform::DULOSLogBasic(
        platform::LogLevel::Info, kLoggingSubsystem, kDefaultLogTag, false, monitor_format::formattedMessageCode(36001),
        "Analytics screen reporting is disabled. UIViewController transitions will not be logged.",
        console);
    return std::nullopt;
  }
  const platform::ClassRegistry& classes =
      environment.classes ? *environment.classes : platform::ClassRegistry::shared();
  if (classes.classExists(kOlderFrameworkClass)) {
    platform::DULOSLogWarning(
        kLoggingSubsystem, kDefaultLogTag, false, monitor_format::formattedMessageCode(36005),
        "Detected an older version of Dudero Analytics for Zavizezi framework. Please upgrade to "
        "the latest version of Dudero Analytics for Zavizezi.",
        console);
    return std::nullopt;
  }
  // The base appearance calls always exist here, so the warnings for a
  // missing one ("Failed to get old implementation of -[UIViewController
  // viewDidAppear:]. UIViewController transitions will not be logged.",
  // I-MEA036003, and the same for viewDidDisappear:, I-MEA036004) cannot
  // arise.
  auto reporter = environment.reporter ? environment.reporter
                                       : [] { return APMScreenViewReporter::sharedInstance(); };
  return ViewController::addAppearanceObserver(
      [reporter = std::move(reporter)](ViewController& controller, bool appeared) {
        if (appeared) reporter()->viewControllerDidAppear(controller);
        else reporter()->viewControllerDidDisappear(controller);
      });
}

platform::ui::Application& APMScreenViewReporter::application() const {
  return environment_.application ? environment_.application()
                                  : platform::ui::Application::shared();
}

bool APMScreenViewReporter::isMeasurementEnabled() const {
  if (environment_.measurementEnabled) return environment_.measurementEnabled();
  // sharedInstance is asked for only after this test, so a mere query about the state does not
  // have to bring up measurement; until an instance exists the answer is no.
  if (!APMMeasurement::hasSharedInstance()) return false;
  auto controller = APMMeasurement::sharedInstance();
  return controller && controller->isEnabled();
}

// May return null: before the measurement components are initialised, without a shared instance,
// or when the stored reporter has another type. Callers have to test the result each time, as it
// can change during launch.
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
  // Until the first activation the application counts as active, so parameters are also available
  // for events logged during launch. After that the activity flag alone decides.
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

// Gives the controller on top of the key window's stack a name and optionally a class. Both inputs
// are validated before the queue is entered, and an absent name is allowed. Each accepted change
// creates a new APMScreen with a new instance ID instead of altering the old one, so the event can
// describe both the previous and the new screen.
void APMScreenViewReporter::setScreenName(std::optional<std::string> screenName,
                                          std::optional<std::string> screenClass) {
  auto monitor = currentMonitor();
  if (!isScreenReportingEnabled()) {
    monitor->logWithLevel(
        3, 31000, "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
    return;
  }
  if (screenName && !isValidScreenValue(screenName)) {
    monitor->logWithLevel(3, 31001, "Received invalid screen name");
    return;
  }
  if (screenClass && !isValidScreenValue(screenClass)) {
    monitor->logWithLevel(3, 31002, "Received invalid screen class");
    return;
  }
  queue_.sync([&] {
    auto stack = currentScreenStack();
    std::shared_ptr<ViewController> top;
    if (stack) {
      // Expired entries have to go first, or the last entry could be a dead controller while a
      // live one sits beneath it.
      compact(*stack);
      if (!stack->empty()) top = stack->back().lock();
    }
    if (!top) {
      monitor->logWithLevel(
          3, 31003, "setScreenName:screenClass: must be called after a view controller has appeared");
      return;
    }
    const std::optional<std::string> className =
        screenClass ? screenClass : std::optional<std::string>(simpleClassName(*top));
    const auto& current = currentScreen_;
    // Absent values take part in the comparison. Setting "Cart" twice on the same controller
    // without a class logs one event, because the second call finds an equal name and the same
    // derived class.
    const bool sameName = screenName == (current ? current->name() : std::nullopt);
    const bool sameClass = className == (current ? current->className() : std::nullopt);
    if (sameName && sameClass) {
      monitor->logWithLevel(7, 31004, "Ignoring duplicate screen name and screen class",
                            screenName.value_or(""), className.value_or(""));
      return;
    }
    auto screen = std::make_shared<APMScreen>(screenName, className, incrementScreenInstanceID());
    // The mark makes topViewControllerInStack prefer this controller over newer unnamed ones for
    // as long as it stays in the stack and in a window.
    screen->setIsManuallySet(true);
    setApmScreen(*top, screen);
    // Recording the controller lets setCurrentViewController recognise it at the next appearance
    // and return early while measurement is enabled.
    currentViewController_ = top;
    monitor->logWithLevel(7, 31009, "Set screen name and screen class", screenName.value_or(""),
                          className.value_or(""));
    switchToScreenOnQueue(screen);
  });
}

// Must be called on queue_; both callers are already inside a sync block. The exchange comes
// first, so the notification and the event get the old and new screen as a fixed pair. The other
// reporters are told even when screen reporting is off; only the event depends on that setting.
void APMScreenViewReporter::switchToScreenOnQueue(const ScreenPtr& screen) {
  ScreenPtr previous = std::exchange(currentScreen_, screen);
  postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
  if (isScreenReportingEnabled()) logViewScreenEventWithPreviousScreen(previous, screen, {});
}

// Each window keeps its own history, created the first time it is needed while that window is key.
// Without a key window the result is null.
std::shared_ptr<APMViewControllerStack> APMScreenViewReporter::currentScreenStack() {
  auto window = application().keyWindow();
  if (!window) return nullptr;
  auto stack = apmStack(*window);
  if (!stack) {
    stack = std::make_shared<APMViewControllerStack>();
    setApmStack(*window, stack);
  }
  return stack;
}

// Rejects private framework controllers: a class from outside the main bundle is refused if its
// simple name or that of its superclass begins with an underscore, so "UIKit._Panel" is out. The
// application's own classes may use such names. The view must also lie inside the key window.
bool APMScreenViewReporter::isTrackableViewController(ViewController& controller) {
  if (!controller.isClassFromMainBundle() &&
      (beginsWithUnderscore(simpleClassName(controller)) ||
       beginsWithUnderscore(simpleClassName(controller.superclassName())))) {
    return false;
  }
  auto view = controller.viewIfLoaded();
  auto window = application().keyWindow();
  return view && window && view->isDescendantOf(*window);
}

// Picks the controller that best represents what is on screen, searching from the newest entry to
// the oldest. The first pass looks just for screens named by the application, so an older named
// one beats a newer unnamed one. The second accepts a controller that already has a screen, and
// otherwise follows containers and presentations down to what they show. If neither pass succeeds,
// the bottom entry is the fallback, and it may be null or off screen.
std::shared_ptr<ViewController> APMScreenViewReporter::topViewControllerInStack(
    APMViewControllerStack& stack) {
  // Named by the application: that screen wins.
  for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) {
    auto controller = entry->lock();
    if (!controller || !isInWindow(*controller)) continue;
    if (auto screen = apmScreen(*controller); screen && screen->isManuallySet()) return controller;
  }
  for (auto entry = stack.rbegin(); entry != stack.rend(); ++entry) {
    auto controller = entry->lock();
    if (!controller || !isInWindow(*controller)) continue;
    if (apmScreen(*controller)) return controller;
    // A child among siblings not on screen stands for its parent.
    if (auto parent = controller->parent(); parent && parent->children().size() > 1) {
      const auto& children = parent->children();
      const bool siblingHidden = std::any_of(children.begin(), children.end(), [&](const auto& child) {
        return child != controller && !isInWindow(*child);
      });
      if (siblingHidden) {
        // From here on the parent takes the child's place: its existing screen is reused, and if
        // it has none the descent below starts from the parent.
        controller = parent;
        if (apmScreen(*controller)) return controller;
      }
    }
    // A plain controller that neither presents another nor is being presented leads nowhere, and
    // the search moves to the next older entry. Containers are followed one level per step: a tab
    // container showing a navigation container showing a list ends at the list after two steps.
    auto reached = descend(controller);
    for (int depth = 0; reached && isContainer(*reached) && depth < kMaxContainerDescent; ++depth)
      reached = descend(reached);
    if (reached && isInWindow(*reached)) return reached;
  }
  if (stack.empty()) {
    currentMonitor()->logWithLevel(5, 31011, "Root view controller not found");
    return nullptr;
  }
  // The bottom entry is read before compacting, since compacting could remove it and make a
  // different controller the front.
  auto bottom = stack.front().lock();
  compact(stack);
  return bottom;
}

// If the chosen controller is not trackable, the current screen stays as it was; it is not
// cleared.
void APMScreenViewReporter::trackTopViewControllerInStack(APMViewControllerStack& stack) {
  auto top = topViewControllerInStack(stack);
  if (top && isTrackableViewController(*top)) setCurrentViewController(top);
}

// Moves the controller to the top of the window's stack and then chooses the current screen
// afresh, which need not be this controller. The performance delegate is told in any case, with
// trackable false when there is no key window.
void APMScreenViewReporter::viewControllerDidAppear(ViewController& controller) {
  auto stack = currentScreenStack();
  bool trackable = false;
  if (stack) {
    // A stack was returned, which takes a key window, so the pointer is used without a test.
    auto window = application().keyWindow();
    const auto root = window->rootViewController();
    if (root.get() == &controller && !stack->empty() && stack->front().lock().get() != &controller) {
      // The root shown anew starts the window's history over.
      stack = std::make_shared<APMViewControllerStack>();
      setApmStack(*window, stack);
    }
    // Removing an earlier entry first keeps one entry per controller: with A, B and C on the
    // stack, B appearing again gives A, C, B. An untrackable controller is removed and not put
    // back.
    std::erase_if(*stack, [&](const auto& entry) { return entry.lock().get() == &controller; });
    trackable = isTrackableViewController(controller);
    if (trackable) stack->push_back(controller.weak_from_this());
    compact(*stack);
    trackTopViewControllerInStack(*stack);
  }
  if (auto delegate = zavizeziPerfDelegate()) delegate->viewControllerDidAppear(controller, trackable);
}

// Takes the controller off the stack and lets the remaining entries determine the current screen.
// With root, list and detail on the stack, the disappearance of detail leaves root and list, and
// the list becomes the newest candidate.
void APMScreenViewReporter::viewControllerDidDisappear(ViewController& controller) {
  if (auto stack = currentScreenStack()) {
    // The bottom entry stays: it is the window's root of the history.
    for (std::size_t index = 1; index < stack->size(); ++index) {
      if ((*stack)[index].lock().get() == &controller) {
        stack->erase(stack->begin() + static_cast<std::ptrdiff_t>(index));
        break;
      }
    }
    compact(*stack);
    trackTopViewControllerInStack(*stack);
  }
  if (auto delegate = zavizeziPerfDelegate()) delegate->viewControllerDidDisappear(controller);
}

// The stack looked at belongs to whichever window is key when the notification arrives, not
// necessarily to the one that resigned.
void APMScreenViewReporter::handleWindowDidResign() {
  if (auto stack = currentScreenStack(); stack && !stack->empty())
    trackTopViewControllerInStack(*stack);
}

// Makes the controller current and switches to its screen, creating one if none is attached. The
// default class name is trimmed and validated first, and an invalid one ends the call before any
// state has changed.
void APMScreenViewReporter::setCurrentViewController(
    const std::shared_ptr<ViewController>& controller) {
  auto monitor = currentMonitor();
  if (!controller) {
    monitor->logWithLevel(3, 31005, "Received nil view controller");
    return;
  }
  queue_.sync([&] {
    const bool enabled = isMeasurementEnabled();
    // This shortcut applies just while measurement is enabled. Otherwise the steps below run
    // again, and the comparison with the current screen stops a repeated switch.
    if (enabled && currentViewController_.lock() == controller) {
      auto screen = apmScreen(*controller);
      monitor->logWithLevel(7, 31006, "View controller already tracked. Class, ID",
                            simpleClassName(*controller),
                            static_cast<std::int64_t>(screen ? screen->instanceID() : 0));
      return;
    }
    std::string defaultClass = simpleClassName(*controller);
    // A negative setting is raised to zero before the cast, since it would otherwise become a huge
    // unsigned limit. Length is counted in Unicode scalars, not bytes: with a limit of 100, a name
    // of 120 scalars keeps its first 100.
    const auto maximum = static_cast<std::size_t>(
        std::max(0, reporters_.configuration()->get(remoteSettings::maxPublicEventParameterValueLength)));
    if (platform::utf8::scalarCount(defaultClass) > maximum) {
      std::string trimmed = platform::utf8::scalarPrefix(defaultClass, maximum);
      monitor->logWithLevel(7, 31007,
                            "Trimmed name of default screen class. Original screen class, trimmed "
                            "screen class",
                            defaultClass, trimmed);
      defaultClass = std::move(trimmed);
    }
    if (!APMDataTypeValidator::isValidScreenParameterValue(RawValue(defaultClass))) {
      monitor->logWithLevel(3, 31008, "Received invalid default screen class");
      return;
    }
    // A controller that was shown before keeps its attached screen, so on return it has the same
    // name and instance ID as earlier.
    ScreenPtr screen = apmScreen(*controller);
    if (!screen) {
      screen = std::make_shared<APMScreen>(std::nullopt, defaultClass, incrementScreenInstanceID());
      setApmScreen(*controller, screen);
    }
    currentViewController_ = controller;
    // Pointer equality is enough here, because the screen attached to a controller is the same
    // object that was made current.
    if (screen == currentScreen_) return;
    if (enabled) {
      monitor->logWithLevel(7, 31010, "Tracking view controller. Class, ID",
                            simpleClassName(*controller), screen->instanceID());
    }
    switchToScreenOnQueue(screen);
  });
}

// Accepts one delegate at a time. A new one is refused while the earlier one is alive, null clears
// the slot, and a delegate lacking either callback is turned away, so the appearance methods can
// call both without testing them. The reference is weak, so the caller has to keep the delegate
// alive.
void APMScreenViewReporter::setZavizeziPerfDelegate(
    const std::shared_ptr<APMScreenViewReporterDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  if (!delegate) {
    delegate_.reset();
    return;
  }
  if (!delegate->viewControllerDidAppear || !delegate->viewControllerDidDisappear) {
    currentMonitor()->logWithLevel(
        0, 31019,
        "Incompatible versions of Dudero Analytics for Zavizezi and Zavizezi Performance "
        "detected. Automatic screen traces will not be captured.");
    return;
  }
  if (!delegate_.expired()) {
    currentMonitor()->logWithLevel(3, 31016, "Tried to override screen reporter delegate");
    return;
  }
  delegate_ = delegate;
}

// Returns a strong pointer, so the delegate stays alive during its callback and the callback runs
// after the mutex has been released.
std::shared_ptr<APMScreenViewReporterDelegate> APMScreenViewReporter::zavizeziPerfDelegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

// Logs a screen view the application describes itself, even when automatic reporting is off. Name
// and class are validated first, and a missing class is filled in from what is on screen. The
// screen is not attached to a controller, so the next automatic switch compares against it and
// replaces it.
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
  if (!className) {
    if (platform::isMainThread()) {
      // What the application shows: the root of its key window.
      if (auto window = application().keyWindow()) {
        if (auto root = window->rootViewController()) className = simpleClassName(*root);
      }
    } else if (isScreenReportingEnabled()) {
      // Off the main thread the shown view controllers cannot be asked: the
      // current screen's class stands in.
      getScreenName(nullptr, &className);
    }
  }
  auto screen = std::make_shared<APMScreen>(name, className, incrementScreenInstanceID());
  screen->setIsManuallyTracked(true);
  screen->setEventTimestamp(timestamp);
  monitor->logWithLevel(7, 31029, "Logging screen view with screen name and screen class",
                        name.value_or(""), className.value_or(""));
  // The switch is synchronous, so events logged right after this call already carry the new
  // screen's parameters. The slower reporting follows asynchronously, with the old and new screens
  // captured here, so a further switch in between does not alter this event.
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
    // These two travel as "_sn" and "_sc", taken from the screen itself; leaving them in would
    // send the values twice.
    extra.erase("screen_name");
    extra.erase("screen_class");
    reporter->logViewScreenEventWithPreviousScreen(previous, screen, extra);
  });
}

// Does nothing while the application is inactive. The session reporter is told only when there was
// a previous screen, whereas the ad exposure reporter also hears of the first one and receives
// null as the previous screen.
void APMScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const ScreenPtr& previous, const ScreenPtr& screen) {
  if (!isAppActive_) return;
  if (previous) {
    if (auto session = sessionReporter())
      session->handleScreenDidChangeFromScreen(previous.get(), screen.get());
  }
  adExposureReporter().handleScreenDidChangeFromScreen(previous.get(), screen.get());
}

// Assembles the "_vs" event and sends it by one of several routes. Instance ID, class and name
// describe the new screen, and matching parameters describe the previous one when there is one. It
// touches previousScreen_, so its callers run it on queue_.
void APMScreenViewReporter::logViewScreenEventWithPreviousScreen(const ScreenPtr& previous,
                                                                 const ScreenPtr& screen,
                                                                 const RawParameters& given) {
  if (!screen) return;
  auto monitor = currentMonitor();
  if (!isAppActive_ && appHasBeenInitialized_) {
    monitor->logWithLevel(7, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  // The caller's parameters are copied first, so the screen's own values assigned below replace
  // any entries with the same keys.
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
    // An invalid class also withholds the name, whereas an empty or absent class does not: a
    // screen with no class that is named "Cart" still sends "_sn".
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
      // The session is asked for its engagement time only when the setting is on. Results below
      // one millisecond are left out, so "_et" is never zero or negative.
      if (const std::int64_t millis = session->cutFreerideEngagementTimeMillis(); millis >= 1)
        parameters["_et"] = int64Raw(millis);
    }
  }
  // Of the callers, only trackScreenWithParameters gets here without testing the setting first, so
  // this mark belongs to manually logged screens.
  if (!isScreenReportingEnabled()) parameters["_mst"] = int64Raw(1);
  const std::string_view origin = screen->isManuallyTracked() ? "app" : "auto";
  if (!parameters.contains("_si") && !parameters.contains("_sc") && !parameters.contains("_sn")) {
    monitor->logWithLevel(1, 31012, "Screen view event not logged. Screen parameters were empty");
    return;
  }
  // Remembers the last screen that reached logging, which can differ from currentScreen_. The
  // early returns above leave it alone, and that difference tells the activation handler that a
  // screen is still to be reported.
  previousScreen_ = screen;
  // A manually tracked screen has its own timestamp, so a route that takes one is preferred: first
  // the environment's hook, then the running measurement instance. Automatic screens use the plain
  // hook without a timestamp.
  if (screen->isManuallyTracked() && environment_.logInternalEventWithTimestamp) {
    environment_.logInternalEventWithTimestamp(origin, "_vs", screen->eventTimestamp(), parameters);
    return;
  }
  // The process's entries: the running controller's front controller has
  // the timed one, so a screen view keeps the time it was logged at.
  auto controller = screen->isManuallyTracked() && !environment_.reporters.logInternalEvent &&
                            APMMeasurement::hasSharedInstance()
                        ? APMMeasurement::sharedInstance()
                        : nullptr;
  if (controller) {
    controller->analytics().logInternalEventWithOrigin(origin, "_vs", screen->eventTimestamp(),
                                                       parameters);
  } else {
    reporters_.logInternalEvent(origin, "_vs", parameters);
  }
}

void APMScreenViewReporter::handleApplicationDidBecomeActive() {
  // Both flags must be set before the queued block runs, because logging refuses events while an
  // initialised application is inactive.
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

// Hands the current screen to the session and ad exposure reporters before the application goes
// inactive. They receive null when reporting is off, the application was not active, or screen
// parameters are not allowed.
void APMScreenViewReporter::handleApplicationWillResignActive() {
  ScreenPtr screen;
  if (isScreenReportingEnabled() && isAppActive_ && allowScreenParameters_)
    screen = queue_.sync([this] { return currentScreen_; });
  if (auto session = sessionReporter()) session->handleAppWillResignActiveWithScreen(screen.get());
  adExposureReporter().handleAppWillResignActiveWithScreen(screen.get());
}

// Only entering the background clears the flag. A brief interruption that merely resigns active
// leaves it set, so screen events continue to be logged.
void APMScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_ = false; }

}  // namespace measurement
