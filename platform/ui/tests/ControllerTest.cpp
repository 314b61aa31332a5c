/*
 * Tests controllers, windows, popovers, alerts, share sheets, coroutine tasks, nib and scene
 * registries and the application life cycle. Many tests act, check what has changed at once, then
 * drain the queue or advance the manual clock and check what was deferred. The life-cycle tests
 * append to a shared log, so that one comparison covers both the calls made and their order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MainActorTask.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Records its life-cycle calls.
class Recorder : public ViewController {
 public:
  // The log is borrowed and must outlive the controller.
  explicit Recorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  // Returning the given name makes it show up in the messages that present() logs, as in
  // "<First>".
  std::string className() const override { return name_; }
  void viewDidLoad() override { log_->push_back(name_ + ".didLoad"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
  // The base is not called, so appearance observers would hear nothing from this class.
  void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// Adds a way to put a root controller on screen and a log for the test to fill.
class ControllerTest : public UiFixture {
 protected:
  std::shared_ptr<Window> showRoot(std::shared_ptr<ViewController> root) {
    auto window = View::make<Window>(Screen::main().bounds);
    window->setRootViewController(std::move(root));
    // The root is set while the window is still hidden, so the "will" call comes from here, and
    // once only. The drain below delivers the "did" call.
    window->makeKeyAndVisible();
    queue.drain();
    // A test may ignore the result, as the scene the window joined holds it too.
    return window;
  }
  std::vector<std::string> log;
};

TEST_F(ControllerTest, ViewLoadsLazilyAndWindowSendsAppearance) {
  auto root = ViewController::make<Recorder>("Root", &log);
  EXPECT_FALSE(root->isViewLoaded());
  auto window = showRoot(root);
  // Loading comes first because setting the root asks for its view, before the window is shown.
  EXPECT_EQ(log, (std::vector<std::string>{"Root.didLoad", "Root.willAppear", "Root.didAppear"}));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(Application::shared().keyWindow(), window);
  EXPECT_EQ(Application::shared().connectedScenes().front()->windows().front(), window);
  EXPECT_EQ(root->view()->window(), window);
}

TEST_F(ControllerTest, PresentingWhilePresentingIsRefusedAndLogged) {
  auto root = ViewController::make<Recorder>("Root", &log);
  auto window = showRoot(root);
  auto first = ViewController::make<Recorder>("First", &log);
  auto second = ViewController::make<Recorder>("Second", &log);
  bool firstShown = false, secondShown = false;
  root->present(first, true, [&] { firstShown = true; });
  // Made before the queue is drained: the first presentation counts from the moment of the call,
  // not from its completion.
  root->present(second, true, [&] { secondShown = true; });
  queue.drain();
  EXPECT_TRUE(firstShown);
  // A refused presentation drops its completion.
  EXPECT_FALSE(secondShown);
  EXPECT_EQ(root->presentedViewController(), first);
  EXPECT_EQ(first->presentingViewController(), root);
  // The refusal comes before the second controller is asked for its view, so it stays unloaded.
  EXPECT_FALSE(second->isViewLoaded());
  EXPECT_TRUE(capture.contains("Attempt to present <Second> on <Root> which is already presenting <First>"));
  EXPECT_EQ(window->topViewController(), first);

  // Once dismissed, presenting works again.
  bool dismissed = false;
  // Called on the presented controller, which presents nothing itself, so the request goes to its
  // presenter.
  first->dismiss(true, [&] { dismissed = true; });
  // The link is gone before the queue runs; only the completion waits.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  queue.drain();
  EXPECT_TRUE(dismissed);
  root->present(second, false);
  queue.drain();
  EXPECT_EQ(root->presentedViewController(), second);
}

TEST_F(ControllerTest, AlertTapDismissesThenRunsTheHandlerOnTheMainQueue) {
  auto root = ViewController::make<ViewController>();
  showRoot(root);
  auto alert = ViewController::make<AlertController>("Title", std::nullopt);
  std::vector<std::string> order;
  alert->addAction({"Cancel", AlertActionStyle::Cancel, nullptr});
  alert->addAction({"OK", AlertActionStyle::Default, [&](const AlertAction& a) {
                      // Records whether the alert is still presented when the handler runs, which
                      // is the order under test.
                      order.push_back("handler " + a.title + (root->presentedViewController() ? " shown" : " gone"));
                    }});
  EXPECT_FALSE(alert->tap("OK"));  // not on screen yet
  root->present(alert, true);
  queue.drain();
  EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"Cancel", "OK"}));
  // An unknown title is refused and leaves the alert up, as the next tap still succeeds.
  EXPECT_FALSE(alert->tap("Nope"));
  EXPECT_TRUE(alert->tap("OK"));
  EXPECT_EQ(root->presentedViewController(), nullptr);  // dismissed at once
  EXPECT_TRUE(order.empty());                          // handler waits for the main queue
  queue.drain();
  EXPECT_EQ(order, (std::vector<std::string>{"handler OK gone"}));
}

// Asks for no adaptation, which keeps a popover a popover even at compact width.
class AdaptNone : public PopoverPresentationControllerDelegate {
 public:
  ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController&, const TraitCollection&) override {
    return ModalPresentationStyle::None;
  }
};

TEST_F(ControllerTest, PopoverAdaptsOnAPhoneUnlessItsDelegateSaysNone) {
  auto root = ViewController::make<ViewController>();
  auto window = showRoot(root);
  auto source = View::make(Rect{100, 300, 40, 40});
  root->view()->addSubview(source);

  auto adapted = ViewController::make<ViewController>();
  adapted->modalPresentationStyle = ModalPresentationStyle::Popover;
  root->present(adapted, false);
  // With no delegate, compact width turns the popover into a full-screen presentation. The style
  // is settled inside present(), so no drain is needed.
  EXPECT_EQ(adapted->effectiveStyle(), ModalPresentationStyle::FullScreen);
  adapted->dismiss(false);
  queue.drain();

  auto delegate = std::make_shared<AdaptNone>();
  auto popover = ViewController::make<ViewController>();
  popover->modalPresentationStyle = ModalPresentationStyle::Popover;
  popover->setPreferredContentSize({80, 160});
  // Available only because the style was set to Popover above.
  auto pc = popover->popoverPresentationController();
  pc->sourceView = root->view();
  // The source is a direct subview of the root view, so its frame is already in that view's
  // coordinates. The anchor spans 100 to 140 across and 300 to 340 down, which puts the 80 wide
  // popover at x 80, y 348 where the area has room.
  pc->sourceRect = source->frame();
  pc->permittedArrowDirections = arrow::Unknown;
  pc->delegate = delegate;
  // The anchor, size and delegate are read during this call, so they must be set before it.
  root->present(popover, true);
  queue.drain();
  EXPECT_EQ(popover->effectiveStyle(), ModalPresentationStyle::Popover);
  // The container two levels above the content carries a shape-layer mask.
  auto container = popover->view()->superview()->superview();
  ASSERT_TRUE(container);
  EXPECT_EQ(container, pc->containerView());
  ASSERT_TRUE(container->maskView);
  // The pointer form of dynamic_cast gives null for another layer type, so the check fails instead
  // of throwing.
  EXPECT_NE(dynamic_cast<ShapeLayer*>(&container->maskView->layer()), nullptr);
  EXPECT_EQ(container->frame().size, (Size{80, 160}));
  EXPECT_EQ(container->window(), window);
}

// Keeps the popover's address, so the test can tell both how often the delegate was told and about
// which object.
class DismissRecorder : public AdaptNone {
 public:
  void popoverPresentationControllerDidDismissPopover(PopoverPresentationController& popover) override {
    told.push_back(&popover);
  }
  std::vector<PopoverPresentationController*> told;
};

TEST_F(ControllerTest, TapOutsideDismissesAPopoverAndThenTellsItsDelegate) {
  auto root = ViewController::make<ViewController>();
  showRoot(root);
  auto delegate = std::make_shared<DismissRecorder>();
  auto popover = ViewController::make<ViewController>();
  popover->modalPresentationStyle = ModalPresentationStyle::Popover;
  auto pc = popover->popoverPresentationController();
  // Without a presented controller and a container there is nothing to dismiss.
  EXPECT_FALSE(pc->tapOutside());  // not shown yet
  pc->sourceView = root->view();
  // The delegate does two jobs here: it keeps the popover from adapting and it records the
  // dismissal.
  pc->delegate = delegate;
  bool completed = false;
  root->present(popover, false, [&completed] { completed = true; });
  queue.drain();
  ASSERT_TRUE(completed);

  EXPECT_TRUE(pc->tapOutside());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Cleared within the call, so a second tap could not start another dismissal.
  EXPECT_EQ(pc->containerView(), nullptr);
  EXPECT_TRUE(delegate->told.empty());  // told once it is gone
  queue.drain();
  // Comparing with a one-element list also proves that the delegate was told once.
  EXPECT_EQ(delegate->told, std::vector<PopoverPresentationController*>{pc.get()});
  EXPECT_FALSE(pc->tapOutside());

  // A popover shown full screen on a phone has no outside to tap.
  auto adapted = ViewController::make<ViewController>();
  adapted->modalPresentationStyle = ModalPresentationStyle::Popover;
  root->present(adapted, false);
  queue.drain();
  // Adapted to full screen, the popover object never received a container, so the tap is refused
  // and the controller stays presented.
  EXPECT_FALSE(adapted->popoverPresentationController()->tapOutside());
  EXPECT_EQ(root->presentedViewController(), adapted);
}

TEST_F(ControllerTest, AShareSheetHandsItsItemsToTheShareHandlerOnceItIsOnScreen) {
  std::vector<std::vector<std::shared_ptr<const Image>>> shared;
  // Each call appends the whole item list, so the size of the outer vector counts the calls.
  Application::shared().setShareHandler([&](const auto& items) { shared.push_back(items); });
  auto root = ViewController::make<ViewController>();
  auto window = showRoot(root);
  auto image = Image::fromPixels(Pixels{1, 1, {0xff000000u}}, 1);
  auto sheet = ViewController::make<ActivityViewController>(std::vector<std::shared_ptr<const Image>>{image});
  EXPECT_EQ(sheet->modalPresentationStyle, ModalPresentationStyle::Automatic);  // a sheet on a phone

  root->present(sheet, true);
  // Still empty after present() returns; the items are handed over when the queue runs.
  EXPECT_TRUE(shared.empty()) << "not before it is on screen";
  queue.drain();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0], std::vector<std::shared_ptr<const Image>>{image});

  sheet->dismiss(false);
  queue.drain();
  // The same sheet can be presented again because its dismissal cleared the links between the two
  // controllers.
  root->present(sheet, false);
  queue.drain();
  EXPECT_EQ(shared.size(), 1u) << "one sheet hands its items on once";

  // Saved so that the phone can be put back after the pad sheet is made.
  const Screen phone = Screen::main();
  Screen::setMain(Screen::pad());
  // The style is chosen while the sheet is constructed, so it stays Popover although the phone is
  // restored before the check.
  auto padSheet = ViewController::make<ActivityViewController>(std::vector<std::shared_ptr<const Image>>{});
  Screen::setMain(phone);
  EXPECT_EQ(padSheet->modalPresentationStyle, ModalPresentationStyle::Popover);
}

TEST_F(ControllerTest, FullScreenPresentationHidesThePresenterInOrder) {
  auto root = ViewController::make<Recorder>("Root", &log);
  showRoot(root);
  // Drops the root's own loading and appearance, leaving only what the presentation causes.
  log.clear();
  auto modal = ViewController::make<Recorder>("Modal", &log);
  modal->modalPresentationStyle = ModalPresentationStyle::FullScreen;
  root->present(modal, true);
  queue.drain();
  // The modal loads before the "will" calls because present() needs its view to fill the
  // container. The presenter's "will" call comes first, but in the queued block the modal finishes
  // first.
  EXPECT_EQ(log, (std::vector<std::string>{"Modal.didLoad", "Root.willDisappear", "Modal.willAppear", "Modal.didAppear",
                                           "Root.didDisappear"}));
  log.clear();
  // Called on the presenter this time, which dismisses what it presents. The outgoing controller
  // leads in both the "will" and the "did" pair.
  root->dismiss(true);
  queue.drain();
  EXPECT_EQ(log, (std::vector<std::string>{"Modal.willDisappear", "Root.willAppear", "Modal.didDisappear",
                                           "Root.didAppear"}));
}

// Both parameters are references kept across the suspension, so the caller's objects must outlive
// the task.
MainActorTask waitTwoSeconds(std::vector<std::string>& steps, ManualClock& clock) {
  steps.push_back("start at " + std::to_string(static_cast<int>(clock.uptime())));
  bool ok = co_await sleepFor(2.0);
  // The time is cut to whole seconds, so 1002 stands for a start at 1000 plus the two seconds
  // slept.
  steps.push_back(std::string(ok ? "resumed" : "failed") + " at " + std::to_string(static_cast<int>(clock.uptime())));
}

// Suspends before it yields a value, so a caller has to be resumed through it.
Async<int> answerLater() {
  co_await sleepFor(1.0);
  co_return 42;
}

// Writes the result only after the inner task finishes; until then the caller sees its old value.
MainActorTask awaitAnswer(int& out) { out = co_await answerLater(); }

TEST_F(ControllerTest, MainActorTaskSleepsOnTheManualClock) {
  std::vector<std::string> steps;
  startOnMainActor([&] { return waitTwoSeconds(steps, clock); });
  EXPECT_TRUE(steps.empty());  // queued, not run inline
  queue.drain();
  EXPECT_EQ(steps, (std::vector<std::string>{"start at 1000"}));
  // Just short of the two seconds, to show that the sleep does not end early.
  advance(1.999);
  EXPECT_EQ(steps.size(), 1u);
  advance(0.001);
  EXPECT_EQ(steps, (std::vector<std::string>{"start at 1000", "resumed at 1002"}));

  int answer = 0;
  startOnMainActor([&] { return awaitAnswer(answer); });
  queue.drain();
  // The drain has started the task, but it is waiting on the inner sleep, so nothing has been
  // written.
  EXPECT_EQ(answer, 0);
  advance(1);
  EXPECT_EQ(answer, 42);
}

TEST_F(ControllerTest, RegistriesBuildScenesAndNibsByName) {
  // Notes whether it was woken after the nib was built.
  class Cell : public View {
   public:
    void awakeFromNib() override { awoke = true; }
    bool awoke = false;
  };
  class Owner : public ViewController {
   public:
    // Filled by the nib builder below, which is how the test sees that the owner was passed
    // through.
    std::shared_ptr<Cell> outlet;
  };
  Nib::registerNib("ThingView", [](Object* owner) {
    auto root = std::make_shared<View>();
    auto cell = std::make_shared<Cell>();
    root->addSubview(cell);
    // The checked cast lets the same nib serve other owners, such as the plain controller further
    // down, which has no outlet to fill.
    if (auto* o = dynamic_cast<Owner*>(owner)) o->outlet = cell;
    return root;
  });
  auto owner = ViewController::make<Owner>();
  auto view = Nib::instantiate("ThingView", owner.get());
  ASSERT_TRUE(view);
  ASSERT_TRUE(owner->outlet);
  EXPECT_TRUE(owner->outlet->awoke);
  // An unregistered name gives null; loadView() relies on this to fall back to a plain view.
  EXPECT_EQ(Nib::instantiate("Missing"), nullptr);

  // A controller made with a nib name loads that nib as its view.
  auto nibbed = std::make_shared<ViewController>("ThingView");
  // The one subview is the cell, which tells the nib's view from the empty default view.
  EXPECT_EQ(nibbed->view()->subviews().size(), 1u);

  Storyboard::registerScene("Main", "Owner", [] { return std::make_shared<Owner>(); });
  EXPECT_TRUE(Storyboard::instantiateAs<Owner>("Main", "Owner"));
  EXPECT_FALSE(Storyboard::instantiate("Main", "Other"));
  // The scene exists here but is of another type, so the typed lookup fails just as an unknown
  // name does.
  EXPECT_FALSE(Storyboard::instantiateAs<AlertController>("Main", "Owner"));
}

TEST_F(ControllerTest, LifeCycleTellsTheDelegateThenPostsNotifications) {
  // Writes to the same log as the notification poster, so the order between the two can be
  // compared.
  class Delegate : public ApplicationDelegate {
   public:
    explicit Delegate(std::vector<std::string>* l) : log(l) {}
    void didBecomeActive() override { log->push_back("delegate active"); }
    void willResignActive() override { log->push_back("delegate resign"); }
    std::vector<std::string>* log;
  };
  auto& app = Application::shared();
  app.setDelegate(std::make_shared<Delegate>(&log));
  app.setNotificationPoster([&](const std::string& name) { log.push_back(name); });
  app.becomeActive();
  EXPECT_EQ(app.state(), ApplicationState::Active);
  app.resignActive();
  // Within each change of state the delegate's entry stands before the notification's.
  EXPECT_EQ(log, (std::vector<std::string>{"delegate active", kDidBecomeActiveNotification, "delegate resign",
                                           kWillResignActiveNotification}));
}

TEST_F(ControllerTest, AppearanceObserversHearTheBaseCallsUntilRemoved) {
  // Calls the base last, as the observers must follow its own work.
  class Page : public ViewController {
   public:
    explicit Page(std::vector<std::string>* l) : log(l) {}
    void viewDidAppear(bool animated) override {
      log->push_back("page appeared");
      ViewController::viewDidAppear(animated);
    }
    std::vector<std::string>* log;
  };
  // Page does not override className(), so the observer logs it as UIViewController, like the
  // plain controller that replaces it.
  auto token = ViewController::addAppearanceObserver([&](ViewController& controller, bool appeared) {
    log.push_back(controller.className() + (appeared ? " shown" : " gone"));
  });
  auto root = ViewController::make<Page>(&log);
  auto window = showRoot(root);
  // Replacing the root of a shown window sends the old one's disappearance at once, so "gone" is
  // logged before the new root's "shown".
  window->setRootViewController(ViewController::make());
  queue.drain();
  ViewController::removeAppearanceObserver(token);
  // Page still logs its own appearance after the removal, but no observer line follows it.
  window->setRootViewController(root);
  queue.drain();
  // The first three entries come from Page: its own line, then shown and gone. The fourth is the
  // plain controller, and the last is Page returning after the removal.
  EXPECT_EQ(log, (std::vector<std::string>{"page appeared", "UIViewController shown", "UIViewController gone",
                                           "UIViewController shown", "page appeared"}));
}

TEST_F(ControllerTest, AWindowLosingKeyStatusPostsItsNotification) {
  auto& app = Application::shared();
  app.setNotificationPoster([&](const std::string& name) { log.push_back(name); });
  auto first = showRoot(ViewController::make());
  // Making the key window key again must not count as losing that status.
  first->makeKeyAndVisible();
  EXPECT_TRUE(log.empty());
  // Taking the key status from the first window is what posts the single notification.
  auto second = showRoot(ViewController::make());
  EXPECT_EQ(log, std::vector<std::string>{kWindowDidResignKeyNotification});
}

TEST_F(ControllerTest, TheLaunchNotificationCarriesTheLaunchOptions) {
  auto& app = Application::shared();
  std::vector<std::optional<plist::Dictionary>> posted;
  app.setUserInfoNotificationPoster(
      [&](const std::string& name, const std::optional<plist::Dictionary>& userInfo) {
        // Other notifications come through the same poster and are left out.
        if (name == kDidFinishLaunchingNotification) posted.push_back(userInfo);
      });
  // Launching without options must post no dictionary at all, which the comparison below tells
  // apart from an empty one.
  app.finishLaunching();
  const plist::Dictionary options{{kLaunchOptionsURLKey, plist::Value("pellor://open?utm_source=a")}};
  app.finishLaunching(options);
  EXPECT_EQ(posted, (std::vector<std::optional<plist::Dictionary>>{std::nullopt, options}));
}

TEST_F(ControllerTest, OutsideCallsReachTheDelegateThenTheInterceptorsOfTheProxy) {
  // Logs each call under its own name and returns a fixed answer, so both the order of the
  // receivers and the source of the result can be seen.
  class Receiver : public ApplicationDelegate {
   public:
    Receiver(std::string n, std::vector<std::string>* l, bool a) : name(std::move(n)), log(l), answer(a) {}
    bool openURL(const Url& url, const plist::Dictionary&) override {
      log->push_back(name + " " + url.absoluteString());
      return answer;
    }
    bool openURL(const Url& url, const std::optional<std::string>& source,
                 const std::optional<plist::Value>&) override {
      log->push_back(name + " " + url.absoluteString() + " from " + source.value_or("?"));
      return answer;
    }
    bool continueUserActivity(const plist::Dictionary& activity) override {
      log->push_back(name + " activity " + std::to_string(activity.size()));
      return answer;
    }
    void handleEventsForBackgroundURLSession(const std::string& id,
                                             const std::function<void()>& completion) override {
      log->push_back(name + " session " + id);
      // Each receiver calls the completion it is given, so two of them together would call it
      // twice if it were passed on unchanged.
      completion();
    }
    std::string name;
    std::vector<std::string>* log;
    bool answer;
  };
  // A separate application, so the delegate and interceptors set here do not land on the shared
  // one.
  Application app;
  app.setDelegate(std::make_shared<Receiver>("delegate", &log, true));
  auto interceptor = std::make_shared<Receiver>("interceptor", &log, false);
  // Registered before the proxy is set up: the call below reaches only the delegate, yet the
  // registration still counts later.
  app.registerAppDelegateInterceptor(interceptor);
  const Url url = *Url::parse("pellor://x");
  EXPECT_TRUE(app.openURL(url));
  EXPECT_EQ(log, std::vector<std::string>{"delegate pellor://x"}) << "no proxy yet";

  log.clear();
  app.proxyOriginalDelegate();
  // The second registration of the same object adds nothing; otherwise its lines would appear
  // twice in the log.
  app.registerAppDelegateInterceptor(interceptor);  // kept once
  // The result is true although the interceptor answers false, so that answer does not override
  // the delegate's.
  EXPECT_TRUE(app.openURL(url, "org.other", std::nullopt));
  EXPECT_TRUE(app.continueUserActivity({{"a", plist::Value(1)}}));
  int completed = 0;
  app.handleEventsForBackgroundURLSession("s", [&] { ++completed; });
  EXPECT_EQ(completed, 1) << "the platform's completion runs once";
  EXPECT_EQ(log, (std::vector<std::string>{"delegate pellor://x from org.other",
                                           "interceptor pellor://x from org.other", "delegate activity 1",
                                           "interceptor activity 1", "delegate session s",
                                           "interceptor session s"}));
}

TEST_F(ControllerTest, ApplicationMainMakesTheDelegateByNameLaunchesActivatesAndRuns) {
  class Delegate : public ApplicationDelegate {
   public:
    explicit Delegate(std::vector<std::string>* l) : log(l) {}
    bool didFinishLaunching() override {
      log->push_back("launched");
      return true;
    }
    void didBecomeActive() override { log->push_back("active"); }
    std::vector<std::string>* log;
  };
  // The pointer is converted to the base type before it goes into the std::any, because any_cast
  // matches the exact stored type and not a derived one.
  ClassRegistry::shared().registerClass("TestAppDelegate", [this] {
    return std::any(std::shared_ptr<ApplicationDelegate>(std::make_shared<Delegate>(&log)));
  });
  // The last argument stands in for the run loop, so the call returns once it has been logged.
  EXPECT_EQ(applicationMain({"pellor"}, "TestAppDelegate", [this] { log.push_back("run"); }), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"launched", "active", "run"}));
  EXPECT_TRUE(Application::shared().delegate());
  // Makes the name unknown, which sets up the failing launch below.
  ClassRegistry::shared().unregisterClass("TestAppDelegate");

  log.clear();
  // With no such class the result is 1, and neither the delegate nor the run function is called.
  EXPECT_EQ(applicationMain({"pellor"}, "TestAppDelegate", [this] { log.push_back("run"); }), 1);
  EXPECT_TRUE(log.empty());
  ASSERT_FALSE(capture.lines().empty());
  // The last captured line must name the class that was not found.
  EXPECT_NE(capture.lines().back().text.find("TestAppDelegate"), std::string::npos);
}

TEST_F(ControllerTest, BackgroundTasksRunUntilEndedOrExpiredFromAnyThread) {
  Application app;
  std::vector<std::thread> threads;
  // Sized in advance, so the threads write to separate elements without a lock and the storage
  // does not move.
  std::vector<BackgroundTaskIdentifier> ids(400);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const auto id = app.beginBackgroundTask("work", {});
        // Each thread has its own block of 100 slots: thread 2 at step 5 writes slot 205.
        ids[static_cast<std::size_t>(t * 100 + i)] = id;
        if (i % 2 == 0) app.endBackgroundTask(id);
      }
    });
  }
  // The joins must come before the reads below, which take no lock.
  for (auto& thread : threads) thread.join();
  // A set drops duplicates, so 400 entries mean that no two threads got the same identifier.
  EXPECT_EQ(std::set<BackgroundTaskIdentifier>(ids.begin(), ids.end()).size(), 400u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), kInvalidBackgroundTask), 0);
  // Each thread ended its 50 even steps, so 4 times 50 tasks remain.
  EXPECT_EQ(app.runningBackgroundTasks().size(), 200u);

  Application fresh;
  // Declared before the call because the handler captures it by reference and reads it at expiry,
  // when the identifier has been assigned.
  BackgroundTaskIdentifier polite = kInvalidBackgroundTask;
  polite = fresh.beginBackgroundTask("polite", [&] { fresh.endBackgroundTask(polite); });
  // Its handler does not end the task, so expiry leaves it in the list.
  const auto stubborn = fresh.beginBackgroundTask("stubborn", [] {});
  fresh.endBackgroundTask(kInvalidBackgroundTask);
  // An identifier that this application has not issued.
  fresh.endBackgroundTask(stubborn + 100);
  EXPECT_EQ(fresh.runningBackgroundTasks().size(), 2u) << "unknown identifiers are ignored";
  // Runs the handlers: the polite one ends its own task from inside the call, so the application
  // must allow that while it is expiring tasks.
  fresh.expireBackgroundTasks();
  EXPECT_EQ(fresh.runningBackgroundTasks(),
            (std::map<BackgroundTaskIdentifier, std::string>{{stubborn, "stubborn"}}));
  fresh.endBackgroundTask(stubborn);
  // Ending a task a second time has no effect.
  fresh.endBackgroundTask(stubborn);
  EXPECT_TRUE(fresh.runningBackgroundTasks().empty());
}

}  // namespace
}  // namespace platform::ui
