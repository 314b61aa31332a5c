/*
 * Launches the application in a controlled process context and checks what stands afterwards: the
 * order of the start, the window's controllers, onboarding and consent, the config fetch, the
 * first example and the look of the first page. Preferences, scene makers and the config service
 * are set up before the launch, because it reads them while it runs. Presentation and fetching are
 * partly queued, so tests drain the queue before looking at them. A relaunch keeps the
 * preferences, which is how the tests tell a first start from a later one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ShellFixture.h"
#include "content/Names.h"
#include "content/RemoteConfigManager.h"
#include "engine/Calculation.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/render/Renderer.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Nib.h"
#include "screenkit/ScreensState.h"
#include "screens/CalcManager.h"

namespace shell {
namespace {

namespace ui = platform::ui;
namespace material = platform::material;

// A calculate page that notes what the launch had done when the window
// loaded it.
class ObservedCalculatePage : public screens::CalculateViewController {
 public:
  // The line is written before the base class loads, so it describes the state the page finds and
  // not what its own loading adds.
  void viewDidLoad() override {
    log->push_back("page: history " + std::to_string(screens::CalcManager::shared().calculations().size()) +
                   ", apps " + (RemoteConfigManager::shared().apps().empty() ? "none" : "loaded") + ", key window " +
                   (ui::Application::shared().keyWindow() ? "yes" : "no"));
    CalculateViewController::viewDidLoad();
  }
  // Must be set before the view loads, because viewDidLoad uses it without a check; the scene
  // maker does so before it hands the page out.
  std::vector<std::string>* log = nullptr;
};

// A side menu that counts its appearances.
class CountingMenu : public LeftViewController {
 public:
  // Counts after passing the call on, so the menu behaves as usual while it is watched.
  void viewWillAppear(bool animated) override {
    LeftViewController::viewWillAppear(animated);
    ++willAppear;
  }
  int willAppear = 0;
};

using LaunchTest = ShellFixture;

TEST_F(LaunchTest, TheCoreStartsFirstAndContentAndHistoryComeBeforeTheWindow) {
  std::vector<std::string> log;
  // The probe is run while the core configures its components, which lets it record whether the
  // config manager or the store exists by then.
  platform::appcore::ZIZApp::registerComponent("probe", [this, &log] {
    log.push_back(std::string("configure: manager ") + (context().find<RemoteConfigManager>() ? "made" : "none") +
                  ", store " + (context().find<screens::CalcManager>() ? "made" : "none"));
  });
  ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kCalculateViewController, [&log] {
    auto page = ui::ViewController::make<ObservedCalculatePage>();
    page->log = &log;
    return page;
  });
  launch();
  // Comparing the whole log fixes the order and also that each step ran once. The one history
  // entry is the first start's example, and the window is not yet key while its page loads.
  EXPECT_EQ(log, (std::vector<std::string>{"configure: manager none, store none",
                                           "page: history 1, apps loaded, key window no"}));
  EXPECT_EQ(ui::Application::shared().keyWindow(), delegate->window);
}

TEST_F(LaunchTest, TheWindowHoldsTheDrawerAroundTheToolbarTabsAndSideMenu) {
  // With both flags set nothing is presented over the drawer, so the window's top controller at
  // the end is the drawer itself.
  defaults().set(prefs::kIsOnboardingFinished, true);
  defaults().set(prefs::kIsDsgvoAccepted, true);
  launch();
  drain();
  auto root = std::dynamic_pointer_cast<AppNavigationDrawerController>(drawer());
  ASSERT_TRUE(root);
  // The drawer is its own delegate. The cast is needed because the delegate part of an object with
  // several bases can have another address than the object itself.
  EXPECT_EQ(root->delegate.lock().get(), static_cast<material::NavigationDrawerControllerDelegate*>(root.get()));
  auto toolbar = std::dynamic_pointer_cast<AppToolbarController>(root->rootViewController());
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar, delegate->appToolbarController());
  auto tabs = std::dynamic_pointer_cast<screens::AppPageTabBarController>(toolbar->rootViewController());
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->viewControllers().size(), 2u);
  // The tabs must hold the delegate's own pages and not equal copies, with the calculate page
  // first.
  EXPECT_EQ(tabs->viewControllers()[0], delegate->calculateViewController());
  EXPECT_EQ(tabs->viewControllers()[1], delegate->solutionViewController());
  EXPECT_EQ(tabs->selectedIndex(), 0);
  auto menu = std::dynamic_pointer_cast<screens::MenuToolbarController>(root->leftViewController());
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->rootViewController(), delegate->leftViewController());
  ASSERT_TRUE(toolbar->menuButton);
  EXPECT_EQ(toolbar->toolbar()->leftViews(), (std::vector<std::shared_ptr<ui::View>>{toolbar->menuButton}));
  EXPECT_EQ(toolbar->statusBarStyle, material::StatusBarStyle::LightContent);
  EXPECT_TRUE(toolbar->toolbar()->titleLabel()->adjustsFontSizeToFitWidth);
  EXPECT_EQ(delegate->window->topViewController(), root);
}

TEST_F(LaunchTest, OnboardingAndConsentAppearAsTheirFlagsSay) {
  struct Case {
    bool onboarded, accepted;
    bool onboarding;
    // The consent alert's presenter: "" none, "onboarding" or "drawer".
    std::string alertFrom;
  };
  // All four combinations of the two flags. The consent alert depends only on its own flag; the
  // onboarding flag decides who presents it.
  const Case cases[] = {
      {false, false, true, "onboarding"},
      {true, false, false, "drawer"},
      {false, true, true, ""},
      {true, true, false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.onboarded << test.accepted);
    // Each case needs a process that has not launched yet, so context, application, notification
    // routes and core are all reset. The flags are written after that and before the launch reads
    // them.
    ProcessContext::reset(options());
    screens::ScreensState::current();
    ui::Application::resetShared();
    routeApplicationNotifications();
    platform::appcore::ZIZApp::resetForTesting();
    defaults().set(prefs::kIsOnboardingFinished, test.onboarded);
    defaults().set(prefs::kIsDsgvoAccepted, test.accepted);
    launch();

    auto root = drawer();
    auto onboarding = std::dynamic_pointer_cast<platform::onboard::OnboardViewController>(
        root->presentedViewController());
    EXPECT_EQ(static_cast<bool>(onboarding), test.onboarding);
    if (onboarding) {
      EXPECT_EQ(onboarding->effectiveStyle(), ui::ModalPresentationStyle::OverFullScreen);
      EXPECT_FALSE(onboarding->presentedViewController());  // the alert waits for the main queue
    } else {
      EXPECT_FALSE(root->presentedViewController());
    }
    // Runs the queued presentation of the alert, which is why its absence is checked before this
    // line and its presence after it.
    drain();
    std::shared_ptr<ui::ViewController> presenter =
        test.alertFrom == "onboarding" ? std::static_pointer_cast<ui::ViewController>(onboarding) : root;
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(
        test.alertFrom.empty() ? nullptr : presenter->presentedViewController());
    EXPECT_EQ(static_cast<bool>(alert), !test.alertFrom.empty());
    // With consent already given, the onboarding still has nothing on top of it after the queue
    // has run.
    if (test.alertFrom.empty() && onboarding) {
      EXPECT_FALSE(onboarding->presentedViewController());
    }
  }
}

TEST_F(LaunchTest, EveryActivationFetchesWithSixHoursOfFreshness) {
  // Reads the time of the last fetch from the service's state file. Parsing without exceptions
  // turns a missing or broken file into a value that contains nothing, so the result is then -1.
  auto lastFetch = [this] {
    std::ifstream in(service->stateFilePath());
    nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    return state.contains("lastFetch") ? state["lastFetch"]["time"].get<double>() : -1.0;
  };
  launch();
  drain();
  const double first = lastFetch();
  ASSERT_GE(first, 0);

  advance(100);
  // The application is already active after the launch, so it has to resign first for the next
  // call to be a new activation.
  ui::Application::shared().resignActive();
  ui::Application::shared().becomeActive();
  drain();
  EXPECT_EQ(lastFetch(), first);  // fresh for 21600 s: nothing read

  // Together with the 100 s that have already passed, the first fetch is now older than the limit,
  // so this activation has to read again.
  advance(AppDelegate::kFetchExpiration);
  ui::Application::shared().resignActive();
  ui::Application::shared().becomeActive();
  drain();
  EXPECT_GT(lastFetch(), first);
}

TEST_F(LaunchTest, WithoutASourceNothingIsFetchedAndNothingSaid) {
  // Capturing begins before the launch, so anything said during the start counts too.
  const platform::ConsoleCapture said;
  // Replaces the service before the launch can use it. It has no source, and its own container, so
  // any file a fetch left would be found there.
  Service::setRemoteConfig(std::make_shared<Service>(
      platform::Container(root.path() / "sourceless"), std::nullopt,
      platform::remoteconfig::DUZOvidudOdazarOptions{&queue, &clock, &console}));
  launch();
  drain();
  // Goes past the freshness limit, so the second activation cannot stay quiet merely because an
  // earlier fetch is still fresh.
  advance(AppDelegate::kFetchExpiration);
  ui::Application::shared().resignActive();
  ui::Application::shared().becomeActive();
  drain();
  EXPECT_FALSE(std::filesystem::exists(root.path() / "sourceless" / "Library")) << "no fetch, no state";
  EXPECT_EQ(said.text(), "");
}

TEST_F(LaunchTest, TheMenuButtonTogglesTheSideMenuUnlessACalculationRuns) {
  std::shared_ptr<CountingMenu> menu;
  ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kLeftViewController, [&menu] {
    menu = ui::ViewController::make<CountingMenu>();
    return menu;
  });
  defaults().set(prefs::kIsOnboardingFinished, true);
  defaults().set(prefs::kIsDsgvoAccepted, true);
  launch();
  drain();
  auto toolbar = delegate->appToolbarController();
  // The drawer counts as open right after the tap, but its transition has to finish before the
  // second tap can close it.
  ASSERT_TRUE(toolbar->menuButton->tap());
  EXPECT_TRUE(drawer()->isLeftViewOpened());
  advance(material::TransitionController::kTransitionDuration);
  ASSERT_TRUE(toolbar->menuButton->tap());
  advance(material::TransitionController::kTransitionDuration);
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  EXPECT_EQ(menu->willAppear, 1);  // with the drawer, not at each opening

  // The drawer is closed at this point, so a press that was not held back would open it.
  screens::ScreensState::current().isCalculating = true;
  toolbar->handleMenuButton();
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  screens::ScreensState::current().isCalculating = false;
  int taps = 0;
  for (const auto& e : events) taps += e.name == events::kTappedMenuButton ? 1 : 0;
  // Opening, closing and the press during the calculation: the last one is logged although it
  // moves nothing.
  EXPECT_EQ(taps, 3);
}

// The second delegate is never launched. Its controllers are made when first asked for and then
// kept, so asking twice gives the same object, and none is shared with the launched delegate.
TEST_F(LaunchTest, ANewDelegateBuildsItsOwnChainOnce) {
  launch();
  AppDelegate fresh;
  auto toolbar = fresh.appToolbarController();
  EXPECT_EQ(fresh.appToolbarController(), toolbar);
  EXPECT_EQ(fresh.calculateViewController(), fresh.calculateViewController());
  EXPECT_NE(toolbar, delegate->appToolbarController());
  EXPECT_NE(fresh.calculateViewController(), delegate->calculateViewController());
  EXPECT_NE(fresh.solutionViewController(), delegate->solutionViewController());
  EXPECT_EQ(fresh.pageTabBarController()->viewControllers()[1], fresh.solutionViewController());
  // Asking for controllers does not create a window.
  EXPECT_FALSE(fresh.window);
}

TEST_F(LaunchTest, TheExampleIsSeededOnTheFirstStartOnly) {
  const engine::Calculation example = engine::exampleCalculation();
  // Fresh: exactly the example.
  launch();
  EXPECT_EQ(screens::CalcManager::shared().calculations(), std::vector<engine::Calculation>{example});
  EXPECT_TRUE(defaults().boolean(prefs::kExampleCalculationSeeded));
  int seededEvents = 0;
  for (const auto& e : events) seededEvents += e.name == events::kQuexCalculate ? 1 : 0;
  // The example goes into the store without being reported as a calculation of the user's.
  EXPECT_EQ(seededEvents, 0);

  // Again: unchanged.
  relaunch();
  // A second example here would mean that the marker was not respected.
  EXPECT_EQ(screens::CalcManager::shared().calculations(), std::vector<engine::Calculation>{example});

  // Cleared by the user: stays empty.
  screens::CalcManager::shared().removeAllCalculations();
  relaunch();
  // An empty history alone does not bring the example back; the marker still says that it was
  // given once.
  EXPECT_TRUE(screens::CalcManager::shared().calculations().empty());

  // A lost marker never wipes a stored history.
  engine::Calculation own = example;
  // A formula different from the example's, so the final comparison can tell a kept history from a
  // newly seeded one.
  own.latexString = "x^{2}";
  screens::CalcManager::shared().addCalculation(own);
  defaults().remove(prefs::kExampleCalculationSeeded);
  relaunch();
  // With the marker gone but an entry stored, the launch adds nothing and only sets the marker
  // again.
  EXPECT_EQ(screens::CalcManager::shared().calculations(), std::vector<engine::Calculation>{own});
  EXPECT_TRUE(defaults().boolean(prefs::kExampleCalculationSeeded));
}

// The first start keeps its shapes in the dark style: the onboarding's Next
// button stands out from the page (a shadow on a light page, a raised face on
// a dark one), the other pages' dots can be told from the ground, and the
// page behind the consent alert is dimmed. A dark page has only its few
// bright parts to show the dimming, so there they lose more of their light.
TEST_F(LaunchTest, TheFirstStartKeepsItsShapesInBothStyles) {
  // Installed before the relaunches, so that the pages are laid out with real text sizes before
  // they are drawn.
  platform::render::installTextMeasurer();
  // The first page's picture, as the package holds it.
  std::filesystem::copy_file(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/main_onboarding_1@2x.png",
                             package() / "main_onboarding_1@2x.png");
  // The light a pixel gives, as the eye weighs the three channels (0 to 1).
  auto luminance = [](std::uint32_t pixel) {
    // Undoes the sRGB curve, since the weights below apply to linear light. A channel of 128 is
    // about 0.50 as stored but only about 0.22 as light.
    auto linear = [](std::uint32_t channel) {
      const double c = (channel & 0xff) / 255.0;
      return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(pixel >> 16) + 0.7152 * linear(pixel >> 8) + 0.0722 * linear(pixel);
  };
  for (const ui::InterfaceStyle style : {ui::InterfaceStyle::Light, ui::InterfaceStyle::Dark}) {
    const bool dark = style == ui::InterfaceStyle::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    ui::setCurrentInterfaceStyle(style);
    // The pass before, or an earlier launch, may have left these flags set; without them the
    // relaunch shows onboarding and consent again, now in the style just chosen.
    defaults().remove(prefs::kIsOnboardingFinished);
    defaults().remove(prefs::kIsDsgvoAccepted);
    relaunch();
    drain();
    auto onboarding =
        std::dynamic_pointer_cast<platform::onboard::OnboardViewController>(drawer()->presentedViewController());
    ASSERT_TRUE(onboarding);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(onboarding->presentedViewController());
    ASSERT_TRUE(alert);
    const std::shared_ptr<ui::Window>& window = delegate->window;
    // Taken while the alert is up. The second picture follows after it is dismissed, so the same
    // point can be compared with and without the dimming.
    auto dimmed = platform::render::snapshot(*window, 2);
    ASSERT_FALSE(alert->actionTitles().empty());
    ASSERT_TRUE(alert->tap(alert->actionTitles().front()));
    drain();
    auto shown = platform::render::snapshot(*window, 2);
    ASSERT_TRUE(dimmed && shown);
    const ui::Pixels &behind = *dimmed.value()->pixels(), &page = *shown.value()->pixels();
    // Takes a window point to its pixel in a picture with two pixels to a point; fractions are cut
    // off.
    auto at = [](const ui::Pixels& pixels, ui::Point point) {
      return pixels.at(static_cast<int>(point.x * 2), static_cast<int>(point.y * 2));
    };
    auto inWindow = [&window](ui::View& view, ui::Point point) { return view.convertPoint(point, window.get()); };
    // A point near the window's corner, taken as the page's plain background for the comparisons
    // below.
    const std::uint32_t ground = at(page, {4, 4});

    // The picture's yellow, left of and above its letter, above the alert's
    // panel: dimmed.
    auto image = onboarding->imageView();
    ASSERT_TRUE(image->image);
    const ui::Size drawn = image->image->size();
    // A quarter of the picture's width left of its centre and a fifth of its height above it. A
    // 200 by 200 picture centred at (160, 200) is read at (110, 160).
    const ui::Point picture =
        inWindow(*image, {image->bounds().midX() - drawn.width / 4, image->bounds().midY() - drawn.height / 5});
    // A dark spot would have too little light to lose, and the ratio below would mean nothing.
    ASSERT_GT(luminance(at(page, picture)), 0.3) << "the picture's light ground";
    // A spot of 0.5 has to fall below 0.35 in the light style and below 0.2 in the dark one.
    EXPECT_LT(luminance(at(behind, picture)), luminance(at(page, picture)) * (dark ? 0.4 : 0.7));

    // Just inside and just outside the button's bottom edge, below its title.
    auto next = onboarding->advanceButton();
    double edge = 0;
    // Takes 13 samples across the edge and keeps the greatest difference from the ground, so a
    // face inside the edge or a shadow outside it is enough.
    for (double dy = -3; dy <= 3; dy += 0.5) {
      const std::uint32_t pixel = at(page, inWindow(*next, {next->bounds().midX(), next->bounds().maxY() + dy}));
      edge = std::max(edge, std::abs(luminance(pixel) - luminance(ground)));
    }
    EXPECT_GT(edge, 0.02) << "the button's shape shows";

    // The last page's dot against the ground, as a contrast ratio.
    auto dots = onboarding->pageDots();
    // With at least two dots, the last one does not stand for the first page, which is the one
    // showing.
    ASSERT_GT(dots->subviews().size(), 1u);
    const auto& last = dots->subviews().back();
    const double dot = luminance(at(page, inWindow(*last, {last->bounds().midX(), last->bounds().midY()})));
    const double lighter = std::max(dot, luminance(ground)), darker = std::min(dot, luminance(ground));
    // The usual contrast formula, whose 0.05 keeps the ratio finite on black. A dot of 0.6 on a
    // ground of 1.0 gives 1.05 / 0.65, about 1.62, enough for the light style but not for the 3.0
    // of the dark one.
    EXPECT_GT((lighter + 0.05) / (darker + 0.05), dark ? 3.0 : 1.4);
  }
}

}  // namespace
}  // namespace shell
