/*
 * Drives the drawer, tabs, toolbar and buttons through a real window while time stands still until
 * a test moves it. The fixture installs a main queue that runs on a manual clock, so a test can
 * look at the state right after a call and again once advance() has let the transition end.
 * Delegate calls are recorded as strings, which lets one comparison check both their content and
 * their order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/material/Material.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"

namespace platform::material {
namespace {

// Keeps one string for each delegate call in order of arrival. Tests clear the list between
// gestures to compare only the new calls.
class Drawer : public NavigationDrawerControllerDelegate {
 public:
  std::vector<std::string> calls;
  void willOpen(NavigationDrawerController&) override { calls.push_back("willOpen"); }
  void didOpen(NavigationDrawerController&) override { calls.push_back("didOpen"); }
  void willClose(NavigationDrawerController&) override { calls.push_back("willClose"); }
  void didClose(NavigationDrawerController&) override { calls.push_back("didClose"); }
  void didBeginPan(NavigationDrawerController&, ui::Point p) override { calls.push_back("beginPan " + at(p)); }
  void didChangePan(NavigationDrawerController&, ui::Point p) override { calls.push_back("changePan " + at(p)); }
  void didEndPan(NavigationDrawerController&, ui::Point p) override { calls.push_back("endPan " + at(p)); }
  void didTap(NavigationDrawerController&, ui::Point p) override { calls.push_back("tap " + at(p)); }
  void statusBar(NavigationDrawerController&, bool hidden) override {
    calls.push_back(hidden ? "statusBar hidden" : "statusBar shown");
  }
  // Only x is kept, cut to a whole number, so {10, 300} is recorded as "10".
  static std::string at(ui::Point p) { return std::to_string(static_cast<int>(p.x)); }
};

// Counts the appearance calls it gets.
class Counting : public ui::ViewController {
 public:
  void viewWillAppear(bool animated) override {
    ui::ViewController::viewWillAppear(animated);
    ++willAppear;
  }
  int willAppear = 0;
};

// Counts prepare() to show that it runs once for each load, and sets the title there as an
// application's subclass would.
class Prepared : public ToolbarController {
 public:
  using ToolbarController::ToolbarController;
  void prepare() override {
    ToolbarController::prepare();
    ++prepared;
    toolbar()->setTitle("Calculate");
  }
  int prepared = 0;
};

class MaterialTest : public ::testing::Test {
 protected:
  MaterialTest() : queue(QueueOptions{&clock}) {
    ui::setMainQueue(&queue);
    ui::Application::resetShared();
  }
  // Runs what is still due while the queue and the application exist, then unhooks the queue, so
  // the toolkit holds no pointer to it once the member is destroyed.
  ~MaterialTest() override {
    queue.drain();
    ui::Application::resetShared();
    ui::setMainQueue(nullptr);
  }
  // Moving the clock only makes timed work due; draining the queue is what runs it.
  void advance(double s) {
    clock.advance(s);
    queue.drain();
  }
  std::shared_ptr<ui::Window> show(std::shared_ptr<ui::ViewController> root) {
    auto window = ui::View::make<ui::Window>(ui::Screen::main().bounds);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    queue.drain();
    return window;
  }
  // Declared before the queue, which keeps a pointer to it: members are built in this order and
  // destroyed in reverse.
  ManualClock clock;
  MainQueue queue;
};

TEST_F(MaterialTest, DrawerTogglesClosesAndTransitionsOnTheMainQueue) {
  auto page = ui::ViewController::make<ui::ViewController>();
  auto toolbar = ui::ViewController::make<Prepared>(page);
  auto menu = ui::ViewController::make<ui::ViewController>();
  auto drawer = ui::ViewController::make<NavigationDrawerController>(toolbar, menu);
  auto delegate = std::make_shared<Drawer>();
  drawer->delegate = delegate;
  show(drawer);
  EXPECT_EQ(toolbar->prepared, 1);
  // The page sits two levels down, inside the toolbar controller, so the search has to go past the
  // direct parent.
  EXPECT_EQ(navigationDrawerController(*page), drawer);
  EXPECT_EQ(toolbarController(*page), toolbar);

  drawer->toggleLeftView();
  EXPECT_TRUE(drawer->isLeftViewOpened());
  // The frame is final before any time has passed; only didOpen waits for the clock.
  EXPECT_EQ(menu->view()->frame().x(), 0);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen", "statusBar hidden"}));
  advance(TransitionController::kTransitionDuration);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen", "statusBar hidden", "didOpen"}));
  drawer->toggleLeftView();
  // The toggle has already cleared the open flag, so this call returns before it reaches the
  // delegate.
  drawer->closeLeftView();  // already closing: nothing more
  advance(TransitionController::kTransitionDuration);
  EXPECT_FALSE(drawer->isLeftViewOpened());
  EXPECT_LT(menu->view()->frame().x(), 0);
  // "statusBar shown" comes after the transition time, next to didClose, while "statusBar hidden"
  // was sent at the start of opening.
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willOpen", "statusBar hidden", "didOpen", "willClose",
                                                       "statusBar shown", "didClose"}));

  // transition: the new root is in place at once, the completion waits for the main queue.
  drawer->openLeftView();
  auto next = ui::ViewController::make<Prepared>(ui::ViewController::make<ui::ViewController>());
  bool completed = false;
  // The captured locals outlive the callback, because the advance() below runs it within this
  // test.
  drawer->transition(next, [&](bool finished) {
    completed = finished;
    drawer->closeLeftView();
  });
  EXPECT_EQ(drawer->rootViewController(), next);
  EXPECT_EQ(toolbar->parent(), nullptr);
  EXPECT_FALSE(completed);
  advance(TransitionController::kTransitionDuration);
  EXPECT_TRUE(completed);
  // True without a further advance(), since closing clears the flag at once and leaves only the
  // hiding of the panel for later.
  EXPECT_FALSE(drawer->isLeftViewOpened());
  EXPECT_EQ(next->prepared, 1);
  EXPECT_EQ(next->toolbar()->title(), "Calculate");
}

TEST_F(MaterialTest, AClickOnTheRootClosesTheOpenDrawerAndOneOnThePanelStaysInIt) {
  auto menu = ui::ViewController::make<Counting>();
  auto root = ui::ViewController::make();
  auto drawer = ui::ViewController::make<NavigationDrawerController>(root, menu);
  auto window = show(drawer);
  // Spans the width at y 100 to 200, so it lies under both the panel and the free strip beside it.
  // The window taps at y = 150 would hit it if nothing were in front.
  auto behind = ui::View::make<ui::Button>(ui::Rect{0, 100, 390, 100});
  int rootTaps = 0;
  behind->addAction([&rootTaps](ui::Control&) { ++rootTaps; }, ui::ControlEvent::TouchUpInside);
  root->view()->addSubview(behind);
  EXPECT_TRUE(ui::tapInWindow(*window, {330, 150}));  // closed: the root's button takes it
  EXPECT_EQ(rootTaps, 1);

  drawer->openLeftView();
  // The point is in the button's own coordinates: 50 down from its top at 100 is y = 150 in the
  // window.
  advance(TransitionController::kTransitionDuration);
  // Beside the panel the open drawer takes the tap before the root's button.
  EXPECT_FALSE(ui::reachablePoint(*behind, {330, 50}));
  // The drawer answers for the covered root with the panel's controller, which is what tapCover()
  // returns for a hit beside the panel.
  EXPECT_EQ(ui::controllerAt(*window, {330, 150}), menu);
  // tapCover() gives null for a hit inside the panel, so the drawer does not take the tap and
  // stays open.
  EXPECT_FALSE(ui::tapInWindow(*window, {100, 150}));  // on the panel, where nothing acts
  EXPECT_TRUE(drawer->isLeftViewOpened());
  EXPECT_TRUE(ui::tapInWindow(*window, {330, 150}));
  EXPECT_FALSE(drawer->isLeftViewOpened());
  EXPECT_EQ(rootTaps, 1);  // the root's button is covered while the panel is open
}

TEST_F(MaterialTest, DrawerGesturesCallTheDelegateInOrder) {
  auto menu = ui::ViewController::make<Counting>();
  auto drawer = ui::ViewController::make<NavigationDrawerController>(ui::ViewController::make(), menu);
  auto delegate = std::make_shared<Drawer>();
  drawer->delegate = delegate;
  show(drawer);
  EXPECT_EQ(menu->willAppear, 1);  // with the drawer

  // A pan past half the panel opens it.
  EXPECT_TRUE(drawer->pan({{10, 300}, {100, 300}, {200, 300}}));
  advance(TransitionController::kTransitionDuration);
  EXPECT_TRUE(drawer->isLeftViewOpened());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"beginPan 10", "changePan 100", "changePan 200", "endPan 200",
                                                       "willOpen", "statusBar hidden", "didOpen"}));
  // A tap on the root closes it.
  delegate->calls.clear();
  EXPECT_TRUE(drawer->tapRoot({330, 400}));
  // The panel is hidden only when the transition time is over, so the check on isHidden() below
  // needs this.
  advance(TransitionController::kTransitionDuration);
  EXPECT_FALSE(drawer->isLeftViewOpened());
  EXPECT_TRUE(menu->view()->isHidden());
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"tap 330", "willClose", "statusBar shown", "didClose"}));
  EXPECT_FALSE(drawer->tapRoot({330, 400}));  // closed: nothing to tap away

  // A short pan falls back shut without opening.
  delegate->calls.clear();
  // Ends at 60, short of half the panel, with the drawer closed. The panel is hidden again
  // directly, without willClose or didClose, and no time has to pass.
  EXPECT_TRUE(drawer->pan({{10, 300}, {60, 300}}));
  EXPECT_FALSE(drawer->isLeftViewOpened());
  EXPECT_TRUE(menu->view()->isHidden());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"beginPan 10", "changePan 60", "endPan 60"}));

  drawer->openLeftView();
  advance(TransitionController::kTransitionDuration);
  drawer->closeLeftView();
  advance(TransitionController::kTransitionDuration);
  // The panel's controller is a child from the start and appears with the drawer. Opening and
  // closing only move and hide its view.
  EXPECT_EQ(menu->willAppear, 1);  // opening is not appearing again
}

TEST_F(MaterialTest, TabsSelectPagesAndDisabledTabsStayShut) {
  auto first = ui::ViewController::make<ui::ViewController>();
  auto second = ui::ViewController::make<ui::ViewController>();
  auto tabs = ui::ViewController::make<TabsController>(std::vector<std::shared_ptr<ui::ViewController>>{first, second}, 0);
  show(tabs);
  EXPECT_EQ(tabsController(*second), tabs);
  // Reaches the very item the bar shows, since tabItem() returns the one stored with the page.
  tabItem(*second)->setTitle("Result");
  tabItem(*second)->setEnabled(false);
  EXPECT_EQ(tabs->tabBar()->tabItems.size(), 2u);
  EXPECT_FALSE(tabs->tapTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 0);
  tabItem(*second)->setEnabled(true);
  // Runs the whole path: the item's tap, the action added at load, then select().
  EXPECT_TRUE(tabs->tapTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 1);
  // The line marks the selected tab along the bar's lower edge.
  const auto& line = tabs->tabBar()->line();
  ASSERT_TRUE(line);
  // Two tabs share the width evenly, so the second starts at half and its line is half the bar
  // wide.
  const double half = tabs->tabBar()->bounds().width() / 2;
  EXPECT_EQ(line->frame(), (ui::Rect{half, TabsController::kTabBarHeight - TabBar::kLineHeight, half,
                                     TabBar::kLineHeight}));
  EXPECT_EQ(line->backgroundColor(), tabs->tabBar()->lineColor);
  // Both pages stay children of the controller; what changes is which one has its view in place
  // and got the appearance calls.
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(first->isVisible());
  tabs->select(0);
  EXPECT_EQ(tabs->selectedIndex(), 0);
  tabs->select(5);  // out of range: nothing
  EXPECT_EQ(tabs->selectedIndex(), 0);
}

TEST_F(MaterialTest, ButtonFamilyAndIconsByName) {
  auto icon = ui::View::make<IconButton>(Icon::menu(), ui::Color::white(0.1));
  // The cast accepts a subclass, while isExactly compares the object's own type, so an IconButton
  // passes the first check and fails the second.
  EXPECT_TRUE(dynamic_cast<FlatButton*>(icon.get()));
  EXPECT_FALSE(ui::isExactly<FlatButton>(*icon));
  EXPECT_TRUE(ui::isExactly<IconButton>(*icon));
  EXPECT_EQ(icon->currentImage()->name(), "menu");
  for (const char* name : {"menu", "edit", "clear", "arrowBack", "check", "share"}) EXPECT_TRUE(Icon::named(name)) << name;
  EXPECT_FALSE(Icon::named("nope"));
  auto fab = ui::View::make<FABButton>();
  // The radius is set during layout, so it has to run before the check: a shorter side of 56 gives
  // 28.
  fab->layoutIfNeeded();
  EXPECT_EQ(fab->layer().cornerRadius, 28);
}

}  // namespace
}  // namespace platform::material
