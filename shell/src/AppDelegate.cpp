/*
 * Builds the application's controller hierarchy at launch and again whenever a fresh calculate
 * page is wanted. The lazy getters nest: the toolbar asks for the tabs, which ask for the
 * calculate and solution pages, and the delegate keeps what each getter made. Launch loads the
 * remote-config values, seeds the first-start example, puts toolbar and side menu into a drawer in
 * the window, and last presents onboarding and consent over it. registerShell supplies the
 * delegate's factory and the scene the side menu is made from.
 */
#include "shell/AppDelegate.h"

#include "ShellSupport.h"

#include <any>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "content/RemoteConfigManager.h"
#include "dialogs/DsgvoManager.h"
#include "dialogs/OnboardingManager.h"
#include "engine/Calculation.h"
#include "engine/QuexColor.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"
#include "screens/CalcManager.h"

namespace shell {

namespace ui = platform::ui;
namespace material = platform::material;

namespace {

platform::UserDefaults& defaults() { return ProcessContext::current().standardDefaults(); }

}  // namespace

void AppToolbarController::prepare() {
  BasicToolbarController::prepare();
  menuButton = ui::View::make<material::IconButton>(material::Icon::menu(), screens::AppColor::darkText());
  menuButton->accessibilityIdentifier = accessibility::kMenuButton;
  // The controller holds the button and the button holds its action, so a strong pointer in the
  // action would keep the controller alive for good.
  std::weak_ptr<AppToolbarController> weak = std::static_pointer_cast<AppToolbarController>(shared_from_this());
  menuButton->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->handleMenuButton();
      },
      ui::ControlEvent::TouchUpInside);
  statusBarStyle = material::StatusBarStyle::LightContent;
  statusBar()->setBackgroundColor(screens::uiColor(palette().darkAmber()));
  toolbar()->setLeftViews({menuButton});
  toolbar()->titleLabel()->adjustsFontSizeToFitWidth = true;
}

void AppToolbarController::handleMenuButton() {
  measurement::RUZIzaverido::logEventWithName(events::kTappedMenuButton, std::nullopt);
  // The tap is logged before this check, so taps during a running calculation are counted although
  // the drawer stays as it is.
  if (screens::CalculateViewController::isCalculating()) return;
  if (auto drawer = material::navigationDrawerController(*this)) drawer->toggleLeftView(0);
}

void AppNavigationDrawerController::prepare() {
  NavigationDrawerController::prepare();
  // shared_from_this needs a shared owner, so this cannot move into a constructor.
  delegate = std::static_pointer_cast<AppNavigationDrawerController>(shared_from_this());
}

// Made at the first call and kept, so the tab controller and later callers get the same page.
// Another page needs another delegate, as in showNewPageChain.
std::shared_ptr<screens::CalculateViewController> AppDelegate::calculateViewController() {
  if (!calculate_) {
    calculate_ = scene<screens::CalculateViewController>(scenes::kMainStoryboard, scenes::kCalculateViewController);
  }
  return calculate_;
}

std::shared_ptr<LeftViewController> AppDelegate::leftViewController() {
  if (!left_) left_ = scene<LeftViewController>(scenes::kMainStoryboard, scenes::kLeftViewController);
  return left_;
}

std::shared_ptr<screens::SolutionViewController> AppDelegate::solutionViewController() {
  if (!solution_) {
    solution_ = scene<screens::SolutionViewController>(scenes::kSolutionStoryboard, scenes::kSolutionViewController);
  }
  return solution_;
}

std::shared_ptr<screens::AppPageTabBarController> AppDelegate::pageTabBarController() {
  if (!tabs_) {
    // The order fixes the page positions: calculate is 0, solution is 1.
    std::vector<std::shared_ptr<ui::ViewController>> pages{calculateViewController(), solutionViewController()};
    tabs_ = ui::ViewController::make<screens::AppPageTabBarController>(std::move(pages), 0);
  }
  return tabs_;
}

std::shared_ptr<AppToolbarController> AppDelegate::appToolbarController() {
  if (!toolbar_) toolbar_ = ui::ViewController::make<AppToolbarController>(pageTabBarController());
  return toolbar_;
}

bool AppDelegate::didFinishLaunching() {
  platform::appcore::ZIZApp::configure();

  RemoteConfigManager& manager = RemoteConfigManager::shared();
  RemoteConfigManager::Service& service = *manager.remoteConfig();
  // The menu copies both app lists in its constructor, so the loads come before
  // leftViewController() is called below.
  manager.loadApps(service);
  manager.loadAds(service);
  manager.loadOffers(service);
  manager.loadUmpReferenceData(service);
  manager.loadVideoTutorials(service);

  // Runs before the pages are made, so one that reads the store finds the example there.
  runFirstStartStep(screens::CalcManager::shared());

  auto menu = ui::ViewController::make<screens::MenuToolbarController>(leftViewController());
  std::shared_ptr<AppToolbarController> toolbar = appToolbarController();
  auto drawer = ui::ViewController::make<AppNavigationDrawerController>(toolbar, menu);

  window = ui::View::make<ui::Window>(ui::Screen::main().bounds);
  window->setRootViewController(drawer);
  window->makeKeyAndVisible();

  presentOnboardingAndConsent(drawer);
  return true;
}

void AppDelegate::didBecomeActive() {
  RemoteConfigManager& manager = RemoteConfigManager::shared();
  // Without a source there is nothing to fetch; the active values stay.
  if (!manager.remoteConfig()->source()) return;
  manager.remoteConfig()->fetchWithExpirationDuration(kFetchExpiration, manager.fetchCompletion());
}

// A controller already presenting onboarding cannot present the consent as well, so the consent
// goes on top of the onboarding. With both flags unset the order is drawer, onboarding, consent;
// with only the consent missing it sits directly on the drawer.
void AppDelegate::presentOnboardingAndConsent(const std::shared_ptr<ui::ViewController>& presenter) {
  std::shared_ptr<ui::ViewController> consentPresenter = presenter;
  if (!defaults().boolean(prefs::kIsOnboardingFinished)) {
    auto onboarding = ui::ViewController::make<platform::onboard::OnboardViewController>(
        OnboardingManager::pageItems(OnboardingManager::mainOnboardingPages()),
        OnboardingManager::appearanceConfiguration(), [] { OnboardingManager::finishOnboarding(); });
    onboarding->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
    presenter->present(onboarding, false);
    consentPresenter = onboarding;
  }
  if (!defaults().boolean(prefs::kIsDsgvoAccepted)) DsgvoManager::presentConsent(consentPresenter);
}

// The presence of the key counts, not its value. No key and an empty list adds the example; no key
// and three entries keeps the three and sets the key; with the key set, a history the user has
// emptied stays empty.
void runFirstStartStep(screens::CalcManager& store) {
  platform::UserDefaults& preferences = store.userDefaults();
  if (!preferences.object(prefs::kExampleCalculationSeeded) && store.calculations().empty()) {
    store.removeAllCalculations();
    store.addCalculation(engine::exampleCalculation());
  }
  // Set once: a start that changes nothing leaves the preferences file alone.
  if (!preferences.object(prefs::kExampleCalculationSeeded)) preferences.set(prefs::kExampleCalculationSeeded, true);
}

void showNewPageChain(material::NavigationDrawerController& drawer) {
  // A new delegate has made nothing yet, so its getters build a whole new chain, while the
  // application's own delegate keeps the one from launch. The local delegate ends with this
  // function; the chain lives on through the drawer.
  AppDelegate fresh;
  std::weak_ptr<material::NavigationDrawerController> weakDrawer =
      std::static_pointer_cast<material::NavigationDrawerController>(drawer.shared_from_this());
  drawer.transition(fresh.appToolbarController(), [weakDrawer](bool) {
    if (auto target = weakDrawer.lock()) target->closeLeftView(0);
  });
}

void registerShell() {
  registerSideMenu();
  registerHistory();
  // The any must hold exactly a shared_ptr to ApplicationDelegate: any_cast matches the stored
  // type and would not convert a shared_ptr to AppDelegate.
  platform::ClassRegistry::shared().registerClass(AppDelegate::kClassName, [] {
    return std::any(std::shared_ptr<ui::ApplicationDelegate>(std::make_shared<AppDelegate>()));
  });
}

}  // namespace shell
