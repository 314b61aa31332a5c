/*
 * Checks how APMScreenViewReporter settles on the current screen and which events, codes and
 * callbacks follow from it. Tests drive a reporter in two ways: by direct calls, and by showing
 * controllers of a small toolkit whose appearance reaches it through an installed observer. What
 * it logs comes back as text such as `app:_vs(_si=101)@10`, with the `@` part on events logged
 * with a timestamp of their own. The reporter works on its own queue, so the helpers read the
 * screen name to wait for that queue before results are compared. Reporters made here start at
 * instance 100, which makes 101 the first number handed out.
 */
#include "ScreenPages.h"
#include "SessionsFixture.h"

#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "platform/foundation/Files.h"
#include "platform/material/Material.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using Events = std::vector<std::string>;

// Builds reporters over the recording environment of the sessions fixture. Session and ad exposure
// reporters are members, so a test can watch a screen change reach them.
class ScreenViewReporterTest : public SessionsFixture {
 protected:
  // Writes a package with nothing but the reporting key. The off case uses the integer 0 instead
  // of `<false/>`, so a number has to count as a switch too. Each setting has its own directory,
  // and one test can hold both.
  std::shared_ptr<const platform::Bundle> infoBundle(bool screenReporting) {
    const std::filesystem::path root = directory.path() / (screenReporting ? "on" : "off");
    EXPECT_TRUE(platform::files::createDirectories(root));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        root / "Info.plist",
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    R"(<key>ZavizeziScreenReportingEnabled</key>)") +
            (screenReporting ? "<true/>" : "<integer>0</integer>") + "</dict></plist>"));
    return std::make_shared<platform::Bundle>(root, std::vector<std::string>{"en"},
                                              [](std::string_view) {});
  }

  // Makes a reporter that is not yet told of any controller's appearance; for that a test goes
  // through observe() or calls the reporter itself.
  std::shared_ptr<APMScreenViewReporter> makeReporter(bool screenReporting = true) {
    auto bundle = infoBundle(screenReporting);
    APMScreenViewReporter::Environment environment;
    environment.reporters = this->environment();
    // The capture copies the original callback before the assignment replaces it, so the wrapper
    // ends in the recording one and not in itself.
    environment.reporters.logInternalEvent = [this, record = environment.reporters.logInternalEvent](
                                                 std::string_view origin, std::string_view name,
                                                 const RawParameters& parameters) {
      // Runs ahead of the recording, while the reporter is still inside its logging call, which
      // lets a test look at the reporter's state at that moment.
      if (whileLogging) whileLogging();
      record(origin, name, parameters);
    };
    environment.bundle = [bundle] { return bundle; };
    // Reads the member at the time of the call, so it yields null unless the test has set a
    // session reporter.
    environment.sessionReporter = [this] { return session; };
    environment.adExposureReporter = &adExposure;
    environment.firstInstanceID = 100;
    environment.application = []() -> platform::ui::Application& {
      return platform::ui::Application::shared();
    };
    environment.measurementEnabled = [] { return true; };
    // Events with an explicit time take this second road. The time is appended in whole seconds,
    // so 10 gives `@10`, and the suffix tells these events from those of logInternalEvent.
    environment.logInternalEventWithTimestamp = [this](std::string_view origin,
                                                       std::string_view name, double timestamp,
                                                       const RawParameters& parameters) {
      record(eventText(origin, name, parameters) + "@" +
             std::to_string(static_cast<std::int64_t>(timestamp)));
    };
    return std::make_shared<APMScreenViewReporter>(std::move(environment));
  }

  // A "screen_view" of the application, and the wait for its event.
  void track(APMScreenViewReporter& reporter, RawParameters parameters, double timestamp) {
    reporter.trackScreenWithParameters(parameters, timestamp);
    // Both outputs are null because just the wait matters: when the call returns, the tracked view
    // has been handled.
    reporter.getScreenName(nullptr, nullptr);
  }

  void becomeActive() { notifications.post(platform::ui::kDidBecomeActiveNotification); }

  std::shared_ptr<APMSessionReporter> session;
  APMAdExposureReporter adExposure{environment()};
  // Empty by default; set by a test that has to act in the middle of a logInternalEvent call.
  std::function<void()> whileLogging;
};

TEST_F(ScreenViewReporterTest, AScreenViewOffTheMainThreadWithReportingOff) {
  auto reporter = makeReporter(false);
  // The thread is joined before anything is compared, so the event is complete by then. Being off
  // the main thread matters, since a view without a class is given one differently there.
  std::thread([&] {
    track(*reporter, {{"screen_name", "Basket"}, {"currency", "EUR"}}, 1'600'000'000);
  }).join();
  // No class, "_mst" marks it manual, at the given time.
  EXPECT_EQ(takeEvents(),
            Events{"app:_vs(_mst=1,_si=101,_sn=Basket,currency=EUR)@1600000000"});
  EXPECT_TRUE(tookCode(31014));
}

TEST_F(ScreenViewReporterTest, ActivityDecidesWhetherScreenViewsAreTaken) {
  auto reporter = makeReporter();
  // Before the first activation: taken.
  track(*reporter, {{"screen_name", "Intro"}, {"screen_class", "IntroPage"}}, 10);
  // No `_mst` here, unlike the test above, because screen reporting is on. `_si` is 101, one past
  // the first instance ID of 100.
  EXPECT_EQ(takeEvents(), Events{"app:_vs(_sc=IntroPage,_si=101,_sn=Intro)@10"});
  EXPECT_EQ(textOf(reporter->screenParameters().at("_sn")), "Intro");

  becomeActive();
  // Waits until the activation has been dealt with, so that the background notice below meets a
  // reporter that is already active.
  reporter->getScreenName(nullptr, nullptr);
  notifications.post(platform::ui::kDidEnterBackgroundNotification);
  track(*reporter, {{"screen_name", "Late"}}, 20);
  EXPECT_TRUE(tookCode(31026));
  EXPECT_EQ(takeEvents(), Events{});
  // Going to the background also clears the screen parameters, so the "Intro" screen seen above is
  // no longer offered to other events.
  EXPECT_TRUE(reporter->screenParameters().empty());

  // Refused names change nothing.
  becomeActive();
  // The reporter is active again, so these two views fail on their values and not on the activity
  // state: one name is 501 characters long, one class is empty.
  track(*reporter, {{"screen_name", std::string(501, 'n')}}, 30);
  track(*reporter, {{"screen_class", ""}}, 30);
  // The codes are taken once and searched twice, which leaves their order and any other codes
  // open.
  auto codes = takeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 31027), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 31028), codes.end());
  EXPECT_EQ(takeEvents(), Events{});
}

TEST_F(ScreenViewReporterTest, TheEventNamesThePreviousScreen) {
  auto reporter = makeReporter();
  becomeActive();
  track(*reporter, {{"screen_name", "Home"}, {"screen_class", "HomePage"}}, 10);
  // Given a class but no name. The name "Home" is not carried over, so it turns up as `_pn` of the
  // new event and getScreenName yields no name.
  track(*reporter, {{"screen_class", "ListPage"}}, 11);
  EXPECT_EQ(takeEvents(),
            (Events{"app:_vs(_sc=HomePage,_si=101,_sn=Home)@10",
                    "app:_vs(_pc=HomePage,_pi=101,_pn=Home,_sc=ListPage,_si=102)@11"}));
  std::optional<std::string> name, className;
  reporter->getScreenName(&name, &className);
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(className, "ListPage");
}

TEST_F(ScreenViewReporterTest, ScreenChangesAndActivityReachTheOtherReporters) {
  session = std::make_shared<APMSessionReporter>(*persistedConfig, environment());
  session->setReportingEnabled(true);
  // The last activity is set to the present clock before the reporter sees the activation.
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now());
  auto reporter = makeReporter();
  becomeActive();
  track(*reporter, {{"screen_name", "Home"}, {"screen_class", "HomePage"}}, 10);
  adExposure.beginAdUnitExposure("banner");
  // Drops what the start and the first screen logged, so the comparison below begins at the screen
  // change.
  takeEvents();
  clock.advance(5);
  // The clock has moved 5 seconds since the first screen, which gives `_et` and `_xt` of 5000
  // milliseconds. The 15 is the view's own timestamp and has no part in these durations.
  track(*reporter, {{"screen_class", "ListPage"}}, 15);
  // Engagement and exposure are credited to the screen left.
  EXPECT_EQ(takeEvents(),
            (Events{"auto:_e(_et=5000,_sc=HomePage,_si=101,_sn=Home)",
                    "am:_xu(_ai=banner,_sc=HomePage,_si=101,_sn=Home,_xt=5000)",
                    "am:_xa(_sc=HomePage,_si=101,_sn=Home,_xt=5000)",
                    "app:_vs(_pc=HomePage,_pi=101,_pn=Home,_sc=ListPage,_si=102)@15"}));
  // Two seconds after the change the durations are 2000 and not 7000, so both reporters started
  // counting anew at the change. The banner is still exposed without another begin call, now under
  // the second screen.
  clock.advance(2);
  notifications.post(platform::ui::kWillResignActiveNotification);
  EXPECT_EQ(takeEvents(), (Events{"auto:_e(_et=2000,_sc=ListPage,_si=102)",
                                  "am:_xu(_ai=banner,_sc=ListPage,_si=102,_xt=2000)",
                                  "am:_xa(_sc=ListPage,_si=102,_xt=2000)"}));
}

namespace ui = platform::ui;
namespace material = platform::material;

// A container that a framework brings, with a name of its own kind.
class HiddenContainer : public material::TransitionController {
 public:
  using TransitionController::TransitionController;
  // The underscore does not hide a controller by itself. It counts together with
  // isClassFromMainBundle() returning false, as the rows of WhatMakesAControllerTrackable show.
  std::string className() const override { return "_HiddenContainer"; }
  bool isClassFromMainBundle() const override { return false; }
};

// A toolkit on a main queue the test drains, whose application posts to the
// test's notification centre, and a reporter that every controller's
// appearance reaches.
class ViewControllerScreensTest : public ScreenViewReporterTest {
 protected:
  ViewControllerScreensTest() {
    // The queue is in place before the shared application is reset and used, and the poster is set
    // on the new application, since a reset would discard an earlier one.
    ui::setMainQueue(&mainQueue);
    ui::Application::resetShared();
    ui::Application::shared().setNotificationPoster(
        [this](const std::string& name) { notifications.post(name); });
  }
  ~ViewControllerScreensTest() override {
    // The observer goes first, so that work still waiting on the main queue does not reach the
    // reporter. The drain then runs while the application and the queue are both in place, and the
    // queue is unset last.
    if (token_) ui::ViewController::removeAppearanceObserver(*token_);
    mainQueue.drain();
    ui::Application::resetShared();
    ui::setMainQueue(nullptr);
  }

  // Installs the observer before any window is shown; call it ahead of showTree() or the first
  // appearances go unnoticed. The callback holds the reporter, and the token is kept for the
  // destructor.
  std::shared_ptr<APMScreenViewReporter> observe(bool screenReporting = true) {
    auto reporter = makeReporter(screenReporting);
    token_ = APMScreenViewReporter::installAppearanceObserver(
        {nullptr, &classes, &console, [reporter] { return reporter; }});
    EXPECT_TRUE(token_);
    return reporter;
  }

  // The controller tree: a toolbar around tabs with two pages in the key
  // window.
  std::shared_ptr<ui::Window> showTree() {
    // The controllers are members so that tests can switch tabs or present over the toolbar later.
    home = ui::ViewController::make<Page>("HomePage");
    list = ui::ViewController::make<Page>("ListPage");
    tabs = ui::ViewController::make<material::TabsController>(
        std::vector<std::shared_ptr<ui::ViewController>>{home, list});
    toolbar = ui::ViewController::make<material::ToolbarController>(tabs);
    auto window = ui::View::make<ui::Window>(ui::Screen::main().bounds);
    window->setRootViewController(toolbar);
    window->makeKeyAndVisible();
    // Runs what the showing left on the main queue, so callers start from a finished appearance.
    mainQueue.drain();
    return window;
  }

  // The current screen's class, once the reporter's queue is idle.
  std::optional<std::string> currentClass(APMScreenViewReporter& reporter) {
    std::optional<std::string> className;
    reporter.getScreenName(nullptr, &className);
    return className;
  }

  // Lists the stack from the bottom entry up. Entries are weak, so a controller that has been
  // freed shows as "(gone)"; a window without a stack gives an empty list.
  static std::vector<std::string> stackNames(ui::Window& window) {
    std::vector<std::string> names;
    if (auto stack = apmStack(window))
      for (const auto& entry : *stack)
        names.push_back(entry.lock() ? entry.lock()->className() : "(gone)");
    return names;
  }

  std::shared_ptr<ui::ViewController> home, list, tabs, toolbar;

 private:
  std::optional<std::uint64_t> token_;
};

TEST_F(ViewControllerScreensTest, TheTopTrackableControllerOfTheKeyWindowIsTheScreen) {
  auto reporter = observe();
  std::vector<std::string> told;
  // Notes each appearance with "+" when the controller was tracked and "-" when it was not, and
  // each disappearance with " gone".
  auto delegate = std::make_shared<APMScreenViewReporterDelegate>(APMScreenViewReporterDelegate{
      [&](ui::ViewController& controller, bool tracked) {
        told.push_back(controller.className() + (tracked ? "+" : "-"));
      },
      [&](ui::ViewController& controller) { told.push_back(controller.className() + " gone"); }});
  reporter->setZavizeziPerfDelegate(delegate);
  auto window = showTree();
  // The descent from the toolbar reaches the selected page first.
  EXPECT_EQ(currentClass(*reporter), "HomePage");
  EXPECT_EQ(stackNames(*window),
            (std::vector<std::string>{"ToolbarController", "TabsController", "HomePage"}));

  // Visible but not made key, so its page appears without becoming the screen. The first step
  // below drains the queue to let that happen.
  auto elsewhere = ui::View::make<ui::Window>(ui::Screen::main().bounds);
  elsewhere->setHidden(false);
  elsewhere->setRootViewController(ui::ViewController::make<Page>("ElsewherePage"));

  struct Step {
    const char* what;
    std::function<void()> act;
    std::string current;
  };
  std::shared_ptr<ui::ViewController> detail = ui::ViewController::make<Page>("DetailPage");
  detail->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
  std::shared_ptr<ui::ViewController> hidden =
      ui::ViewController::make<HiddenContainer>(ui::ViewController::make<Page>("InnerPage"));
  hidden->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
  // The order of the rows matters: each step starts from the state the one before it left. The
  // dismissal expects ListPage, for example, because the second tab was chosen earlier.
  const std::vector<Step> steps = {
      {"a page outside the key window", [&] { mainQueue.drain(); }, "HomePage"},
      {"the other tab", [&] { static_cast<material::TabsController&>(*tabs).select(1); },
       "ListPage"},
      {"a presented page", [&] { toolbar->present(detail, false); }, "DetailPage"},
      {"its dismissal", [&] { toolbar->dismiss(false); }, "ListPage"},
      {"a framework's container", [&] { toolbar->present(hidden, false); }, "ListPage"},
      {"its dismissal", [&] { toolbar->dismiss(false); }, "ListPage"},
      {"the first tab again", [&] { static_cast<material::TabsController&>(*tabs).select(0); },
       "HomePage"},
  };
  for (const Step& step : steps) {
    step.act();
    mainQueue.drain();
    EXPECT_EQ(currentClass(*reporter), step.current) << step.what;
  }
  // A controller keeps its instance number when it comes back: ListPage is 102 before and after
  // DetailPage, and HomePage ends as 101 again. Steps that leave the screen as it was, such as
  // presenting the framework's container, add no event.
  EXPECT_EQ(takeEvents(),
            (Events{"auto:_vs(_sc=HomePage,_si=101)",
                    "auto:_vs(_pc=HomePage,_pi=101,_sc=ListPage,_si=102)",
                    "auto:_vs(_pc=ListPage,_pi=102,_sc=DetailPage,_si=103)",
                    "auto:_vs(_pc=DetailPage,_pi=103,_sc=ListPage,_si=102)",
                    "auto:_vs(_pc=ListPage,_pi=102,_sc=HomePage,_si=101)"}));
  // Neither the other window's page nor the framework's container is
  // tracked.
  EXPECT_NE(std::find(told.begin(), told.end(), "ElsewherePage-"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "_HiddenContainer-"), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), "DetailPage gone"), told.end());

  // A disappearance never removes the bottom entry.
  reporter->viewControllerDidDisappear(*toolbar);
  EXPECT_EQ(stackNames(*window).front(), "ToolbarController");
  // Another root starts the stack over, and so does the first shown anew.
  window->setRootViewController(ui::ViewController::make<Page>("OtherRoot"));
  mainQueue.drain();
  EXPECT_EQ(stackNames(*window), std::vector<std::string>{"OtherRoot"});
  window->setRootViewController(toolbar);
  mainQueue.drain();
  EXPECT_EQ(stackNames(*window).front(), "ToolbarController");
  EXPECT_EQ(currentClass(*reporter), "HomePage");

  // One delegate at a time, and only one that answers both calls.
  takeCodes();
  // A copy is a different object, so it is refused while the first delegate is set.
  reporter->setZavizeziPerfDelegate(std::make_shared<APMScreenViewReporterDelegate>(*delegate));
  EXPECT_TRUE(tookCode(31016));
  // Clears the delegate first, so that the next refusal comes from the empty second callback and
  // not from a delegate already in place.
  reporter->setZavizeziPerfDelegate(nullptr);
  reporter->setZavizeziPerfDelegate(std::make_shared<APMScreenViewReporterDelegate>(
      APMScreenViewReporterDelegate{delegate->viewControllerDidAppear, nullptr}));
  EXPECT_TRUE(tookCode(31019));
  EXPECT_EQ(reporter->zavizeziPerfDelegate(), nullptr);
}

// Tries the two refusals one at a time. The bundle is switched to reporting before the class is
// registered, so the second refusal is down to the class alone.
TEST_F(ViewControllerScreensTest, TheLoadWatchesControllersOnlyWhenAllowed) {
  auto reporter = makeReporter();
  APMScreenViewReporter::LoadEnvironment load{infoBundle(false), &classes, &console,
                                              [reporter] { return reporter; }};
  EXPECT_EQ(APMScreenViewReporter::installAppearanceObserver(load), std::nullopt);
  EXPECT_TRUE(capture.contains("I-MEA036001"));
  load.bundle = infoBundle(true);
  classes.registerClass("ZIDIDatabase");
  EXPECT_EQ(APMScreenViewReporter::installAppearanceObserver(load), std::nullopt);
  EXPECT_TRUE(capture.contains("I-MEA036005"));
  showTree();
  // With no observer installed, the tree is shown without the reporter learning of it, so it has
  // no current screen.
  EXPECT_EQ(currentClass(*reporter), std::nullopt);
}

TEST_F(ViewControllerScreensTest, WhatMakesAControllerTrackable) {
  auto reporter = observe();
  auto window = showTree();
  // A page whose origin and superclass name can be chosen, for the rows about framework classes.
  class FrameworkPage : public Page {
   public:
    FrameworkPage(std::string name, std::string superclass)
        : Page(std::move(name)), superclass_(std::move(superclass)) {}
    bool isClassFromMainBundle() const override { return false; }
    std::string superclassName() const override { return superclass_; }

   private:
    std::string superclass_;
  };
  // Asking for the view loads it, and adding it to the key window meets the other visibility
  // condition. What is left to decide a row is then its names. The controller is returned for use
  // inside the table.
  auto inKeyWindow = [&](std::shared_ptr<ui::ViewController> controller) {
    window->addSubview(controller->view());
    return controller;
  };
  struct Row {
    const char* what;
    std::shared_ptr<ui::ViewController> controller;
    bool trackable;
  };
  auto unloaded = ui::ViewController::make<Page>("Unloaded");
  auto detached = ui::ViewController::make<Page>("Detached");
  // Loads the view but puts it in no window, which separates this row from the one whose view was
  // never loaded.
  detached->view();
  // "Module._Sheet" is refused although the full name begins with a letter, so the underscore is
  // looked for after the module prefix. The same holds for the superclass "Module._Base".
  const Row rows[] = {
      {"shown in the key window", home, true},
      {"view not loaded", unloaded, false},
      {"view in no window", detached, false},
      {"the app's own name with _", inKeyWindow(ui::ViewController::make<Page>("_Local")), true},
      {"a framework's name with _",
       inKeyWindow(ui::ViewController::make<FrameworkPage>("Module._Sheet", "UIViewController")),
       false},
      {"a framework's superclass with _",
       inKeyWindow(ui::ViewController::make<FrameworkPage>("Sheet", "Module._Base")), false},
      {"a framework's plain name",
       inKeyWindow(ui::ViewController::make<FrameworkPage>("Sheet", "UIViewController")), true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(reporter->isTrackableViewController(*row.controller), row.trackable) << row.what;
  EXPECT_EQ(simpleClassName("Module.Page"), "Page");
  // A trailing dot leaves nothing behind it, so the name is kept whole instead of becoming empty.
  EXPECT_EQ(simpleClassName("Page."), "Page.");
}

TEST_F(ViewControllerScreensTest, TheApplicationNamesTheShownScreen) {
  auto reporter = observe();
  // No controller has been shown yet, so there is no screen to name and the call is refused.
  reporter->setScreenName("Start", std::nullopt);
  EXPECT_TRUE(tookCode(31003));

  auto window = showTree();
  takeEvents();
  // The first call makes a new instance, 102, that keeps the class HomePage since none is given.
  // The second repeats the same name and yields a code but no event.
  reporter->setScreenName("Start", std::nullopt);
  reporter->setScreenName("Start", std::nullopt);
  EXPECT_TRUE(tookCode(31004));
  EXPECT_EQ(takeEvents(), Events{"auto:_vs(_pc=HomePage,_pi=101,_sc=HomePage,_si=102,_sn=Start)"});
  // A named screen wins over the controllers shown above it.
  toolbar->present(ui::ViewController::make<Page>("DetailPage"), false);
  mainQueue.drain();
  std::optional<std::string> name;
  reporter->getScreenName(&name, nullptr);
  EXPECT_EQ(name, "Start");

  // Three more refusals: a name of 501 characters, an empty class, and any name at all while
  // screen reporting is off.
  reporter->setScreenName(std::string(501, 'n'), std::nullopt);
  EXPECT_TRUE(tookCode(31001));
  reporter->setScreenName(std::nullopt, "");
  EXPECT_TRUE(tookCode(31002));
  auto off = makeReporter(false);
  off->setScreenName("Start", std::nullopt);
  EXPECT_TRUE(tookCode(31000));
}

TEST_F(ViewControllerScreensTest, AScreenViewWithoutAClassTakesTheOneShown) {
  auto reporter = observe();
  showTree();
  takeEvents();
  // On the main thread the key window's root names it; elsewhere the
  // current screen does.
  track(*reporter, {{"screen_name", "Basket"}}, 50);
  // Basket is the current screen by now, with the class ToolbarController, and Till takes that
  // class over. Its previous instance is therefore 102 and not HomePage's 101.
  std::thread([&] { track(*reporter, {{"screen_name", "Till"}}, 60); }).join();
  EXPECT_EQ(takeEvents(),
            (Events{"app:_vs(_pc=HomePage,_pi=101,_sc=ToolbarController,_si=102,_sn=Basket)@50",
                    "app:_vs(_pc=ToolbarController,_pi=102,_pn=Basket,_sc=ToolbarController,"
                    "_si=103,_sn=Till)@60"}));
}

TEST_F(ViewControllerScreensTest, TheDefaultClassIsCutOrRefused) {
  setSetting("measurement.upload.max_event_parameter_value_length", "100");
  // No observer is installed here, so the current screen changes just through the direct calls
  // below.
  auto reporter = makeReporter();
  auto window = showTree();
  takeCodes();
  // The module prefix is removed before the length is checked: the 120 letters left are cut to the
  // 100 set above.
  auto longName = ui::ViewController::make<Page>("Module." + std::string(120, 'L'));
  reporter->setCurrentViewController(longName);
  EXPECT_TRUE(tookCode(31007));
  EXPECT_EQ(currentClass(*reporter), std::string(100, 'L'));

  reporter->setCurrentViewController(ui::ViewController::make<Page>(""));
  EXPECT_TRUE(tookCode(31008));
  // Neither the empty class name nor the null controller replaces the current screen, so the cut
  // name is still there. Setting longName again then counts as a repeat.
  reporter->setCurrentViewController(nullptr);
  EXPECT_TRUE(tookCode(31005));
  EXPECT_EQ(currentClass(*reporter), std::string(100, 'L'));
  reporter->setCurrentViewController(longName);
  EXPECT_TRUE(tookCode(31006));

  // Something else stored under the keys is dropped.
  home->setAssociated("apmScreen", std::string("screen"));
  EXPECT_EQ(apmScreen(*home), nullptr);
  EXPECT_TRUE(tookCode(36000));
  EXPECT_EQ(home->associated("apmScreen")->has_value(), false);
  window->setAssociated("apmStack", 3);
  EXPECT_EQ(apmStack(*window), nullptr);
  EXPECT_TRUE(tookCode(38000));
}

TEST_F(ViewControllerScreensTest, AScreenChangedWhileInactiveIsReportedOnReturn) {
  auto reporter = observe();
  becomeActive();
  auto window = showTree();
  notifications.post(ui::kDidEnterBackgroundNotification);
  // The tab changes while the application is in the background. That yields a code and no event,
  // so HomePage's event is the one taken below.
  static_cast<material::TabsController&>(*tabs).select(1);
  EXPECT_TRUE(tookCode(31013));
  EXPECT_EQ(takeEvents(), Events{"auto:_vs(_sc=HomePage,_si=101)"});
  becomeActive();
  EXPECT_EQ(currentClass(*reporter), "ListPage");
  // A second activation finds the change already reported, so ListPage appears in one event and
  // not two.
  becomeActive();
  EXPECT_EQ(currentClass(*reporter), "ListPage");
  EXPECT_EQ(takeEvents(), Events{"auto:_vs(_pc=HomePage,_pi=101,_sc=ListPage,_si=102)"});
}

TEST_F(ViewControllerScreensTest, ASwitchTellsAdExposureAndReadsTheScreenOnItsOwnQueue) {
  auto reporter = observe();
  becomeActive();
  // As the front controller does, from inside the reporter's queue.
  std::vector<std::string> readWhileLogging;
  // Reads the screen from inside the logging call. A read that waited for the reporter's queue
  // would wait for itself here and not return.
  whileLogging = [&] {
    readWhileLogging.push_back(textOf(reporter->screenParameters().at("_si")));
  };
  auto window = ui::View::make<ui::Window>(ui::Screen::main().bounds);
  home = ui::ViewController::make<Page>("HomePage");
  list = ui::ViewController::make<Page>("ListPage");
  tabs = ui::ViewController::make<material::TabsController>(
      std::vector<std::shared_ptr<ui::ViewController>>{home, list});
  // A previous screen with nothing but its instance.
  setApmScreen(*home, std::make_shared<APMScreen>(std::nullopt, std::nullopt, 7));
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  mainQueue.drain();
  adExposure.beginAdUnitExposure("banner");
  clock.advance(3);
  takeEvents();
  static_cast<material::TabsController&>(*tabs).select(1);
  // The result is dropped; the call is there to let the ad exposure reporter finish before the
  // events are taken.
  adExposure.activeAdUnits();
  auto events = takeEvents();
  // Two reporters log here, so the events are sorted to keep the check independent of their order.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (Events{"am:_xa(_si=7,_xt=3000)", "am:_xu(_ai=banner,_si=7,_xt=3000)",
                            "auto:_vs(_pi=7,_sc=ListPage,_si=101)"}));
  // One read for each page's event. The number is already the new screen's, so the current screen
  // is replaced before its event is logged.
  EXPECT_EQ(readWhileLogging, (std::vector<std::string>{"7", "101"}));
}

}  // namespace
}  // namespace measurement::testing
