#pragma once

#include <memory>
#include <string>

#include "platform/material/Material.h"
#include "platform/ui/Application.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "screens/CalculateViewController.h"
#include "screens/SolutionViewController.h"
#include "screens/Toolbars.h"
#include "shell/HistoryTableViewController.h"
#include "shell/LeftViewController.h"

namespace screens {
class CalcManager;
}

namespace shell {

// The toolbar around the two pages: the shared look, a menu button on the
// left that opens the side menu, a light status bar on the status colour.
class AppToolbarController : public screens::BasicToolbarController {
 public:
  using BasicToolbarController::BasicToolbarController;
  std::string className() const override { return "AppToolbarController"; }

  void prepare() override;
  // Logs the tap; unless a calculation is under way, opens or closes the
  // side menu.
  void handleMenuButton();

  std::shared_ptr<platform::material::IconButton> menuButton;
};

// The drawer around the app toolbar with the side menu on the left; it is
// its own delegate and does nothing with what it is told.
class AppNavigationDrawerController : public platform::material::NavigationDrawerController,
                                      public platform::material::NavigationDrawerControllerDelegate {
 public:
  AppNavigationDrawerController(std::shared_ptr<platform::ui::ViewController> root,
                                std::shared_ptr<platform::ui::ViewController> left)
      : NavigationDrawerController(std::move(root), std::move(left)) {}
  std::string className() const override { return "AppNavigationDrawerController"; }

  void prepare() override;

  void willOpen(platform::material::NavigationDrawerController&) override {}
  void didOpen(platform::material::NavigationDrawerController&) override {}
  void willClose(platform::material::NavigationDrawerController&) override {}
  void didClose(platform::material::NavigationDrawerController&) override {}
  void didBeginPan(platform::material::NavigationDrawerController&, platform::ui::Point) override {}
  void didChangePan(platform::material::NavigationDrawerController&, platform::ui::Point) override {}
  void didEndPan(platform::material::NavigationDrawerController&, platform::ui::Point) override {}
  void didTap(platform::material::NavigationDrawerController&, platform::ui::Point) override {}
  void statusBar(platform::material::NavigationDrawerController&, bool) override {}
};

// The application's delegate: the launch (app core, remote content, the
// history with its first-start example, the window with the drawer, the
// onboarding and consent still due) and a remote-config fetch at every
// activation. Its five controllers are built on first read, once per
// delegate: a new delegate builds a new chain of pages. Main thread.
class AppDelegate : public platform::ui::ApplicationDelegate {
 public:
  // The name the program's start makes the delegate by.
  static constexpr const char* kClassName = "AppDelegate";
  // Seconds a fetched configuration is fresh for at activation.
  static constexpr double kFetchExpiration = 21600;

  std::shared_ptr<platform::ui::Window> window;

  std::shared_ptr<screens::CalculateViewController> calculateViewController();
  std::shared_ptr<LeftViewController> leftViewController();
  std::shared_ptr<screens::SolutionViewController> solutionViewController();
  std::shared_ptr<screens::AppPageTabBarController> pageTabBarController();
  std::shared_ptr<AppToolbarController> appToolbarController();

  bool didFinishLaunching() override;
  void didBecomeActive() override;

  // The onboarding over the full screen when it is not finished, and the
  // consent dialog (from the onboarding when there is one) when it is not
  // accepted.
  static void presentOnboardingAndConsent(const std::shared_ptr<platform::ui::ViewController>& presenter);

 private:
  std::shared_ptr<screens::CalculateViewController> calculate_;
  std::shared_ptr<LeftViewController> left_;
  std::shared_ptr<screens::SolutionViewController> solution_;
  std::shared_ptr<screens::AppPageTabBarController> tabs_;
  std::shared_ptr<AppToolbarController> toolbar_;
};

// On the first start the history holds the example calculation: seeded
// only while the marker is absent and the loaded history is empty (a lost
// marker never wipes a history); the marker is set in every case.
void runFirstStartStep(screens::CalcManager& store);

// Puts the page chain of a new delegate (a new app toolbar around new
// calculate and result pages) into the drawer as its root; the side menu
// closes once the new chain is in. The old chain goes with the old root.
void showNewPageChain(platform::material::NavigationDrawerController& drawer);

// The shell's scenes ("LeftViewController", "HistoryTableViewController" in
// "Main"), the nib "AddCellTableViewCell" and the delegate class "AppDelegate" in the class registry.
void registerShell();

}  // namespace shell
