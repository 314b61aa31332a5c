/*
 * Drives the view controller helpers and ViewManager against the in-memory application, window and
 * alert objects set up by the fixture. Work sent to the main queue stays there until a test calls
 * queue.drain or moves the clock with advance, so each asynchronous step can be checked both
 * before and after it runs. Alerts are read back from the presenting controller, opened links from
 * the shared Application, and logged events from the fixture's list. Most tests need showWindow
 * first, because the overlay, toast and inset code looks its window up through the connected
 * scenes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "platform/material/Material.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StackView.h"
#include "screenkit/AppColor.h"
#include "screenkit/ViewControllerHelpers.h"
#include "screenkit/ViewManager.h"

namespace screens {
namespace {

namespace ui = platform::ui;

class ViewHelpersTest : public ScreensFixture {
 protected:
  // Gives null both when nothing is presented and when the presented controller is not an alert,
  // so tests assert the result before using it.
  std::shared_ptr<ui::AlertController> presentedAlert(ui::ViewController& presenter) {
    return std::dynamic_pointer_cast<ui::AlertController>(presenter.presentedViewController());
  }
  // Reads the shared Application, so the list goes back to the last time that object was reset,
  // not just to the last call.
  std::vector<std::string> openedLinks() const {
    std::vector<std::string> links;
    for (const ui::Url& url : ui::Application::shared().openedUrls()) links.push_back(url.absoluteString());
    return links;
  }
};

TEST_F(ViewHelpersTest, AlertWithoutActionsHasOneOkButton) {
  auto root = showWindow()->rootViewController();
  showAlert(*root, "Title", std::nullopt, {});
  auto alert = presentedAlert(*root);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "Title");
  EXPECT_EQ(alert->message(), std::nullopt);
  EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::Alert);
  // The helper adds this button itself because the action list was empty.
  EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"OK"});
  EXPECT_TRUE(alert->tap("OK"));
  // The queue is drained before looking, so that any closing work left on it by the tap is done.
  queue.drain();
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

// No OK button is added when the caller brings actions; they appear in the given order.
TEST_F(ViewHelpersTest, AlertWithActionsHasExactlyThose) {
  auto root = showWindow()->rootViewController();
  int cleared = 0;
  showAlert(*root, std::nullopt, "Sure?",
            {{"Clear", ui::AlertActionStyle::Default, [&cleared](const ui::AlertAction&) { ++cleared; }},
             {"Cancel", ui::AlertActionStyle::Cancel, nullptr}},
            ui::AlertControllerStyle::ActionSheet);
  auto alert = presentedAlert(*root);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"Clear", "Cancel"}));
  EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::ActionSheet);
  // Only the tapped action's handler runs. Cancel has a null handler, which an action is allowed
  // to have.
  alert->tap("Clear");
  queue.drain();
  EXPECT_EQ(cleared, 1);
}

TEST_F(ViewHelpersTest, LoadingOverlayIsShownOnceAndRemovedOnce) {
  auto window = showWindow();
  // Counts the window's direct subviews by tag, since viewWithTag returns a single view and could
  // not reveal a second overlay.
  auto overlays = [&window] {
    int count = 0;
    for (const auto& view : window->subviews()) count += view->tag == 8989;
    return count;
  };
  ViewManager::showLoadingOverlay();
  // The second call finds the tag already in the window and returns, so one removal is enough
  // however many times the overlay was requested.
  ViewManager::showLoadingOverlay();
  ASSERT_EQ(overlays(), 1);
  auto overlay = window->viewWithTag(8989);
  EXPECT_EQ(overlay->frame(), window->frame());
  EXPECT_EQ(overlay->backgroundColor(), ui::Color::white(0, 0.7));
  ASSERT_EQ(overlay->subviews().size(), 1u);
  auto spinner = ui::viewCast<ui::ActivityIndicatorView>(overlay->subviews()[0]);
  ASSERT_TRUE(spinner);
  EXPECT_EQ(spinner->style(), ui::ActivityIndicatorStyle::Large);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->center(), overlay->center());
  EXPECT_EQ(spinner->color, AppColor::groupedBackground());

  ViewManager::removeLoadingOverlay();
  EXPECT_EQ(overlays(), 0);
  // Removing an overlay that is not there is harmless, so callers need not keep show and remove
  // calls in pairs.
  ViewManager::removeLoadingOverlay();
  EXPECT_EQ(overlays(), 0);

  ViewManager::showLoadingOverlayAsync();
  // The block is only queued at this point, so the overlay must not be there until the drain.
  EXPECT_EQ(overlays(), 0);
  queue.drain();
  EXPECT_EQ(overlays(), 1);
  ViewManager::removeLoadingOverlayAsync();
  // Removal is delayed in the same way: the old overlay stays until the queue runs.
  EXPECT_EQ(overlays(), 1);
  queue.drain();
  EXPECT_EQ(overlays(), 0);
}

TEST_F(ViewHelpersTest, OverlayNeedsAWindowAndTakesTheLightSpinnerInTheDarkStyle) {
  ViewManager::showLoadingOverlay();  // no window: nothing to do
  EXPECT_EQ(ViewManager::keyWindow(), nullptr);

  // The style has to be set before the overlay is shown, because the spinner's colour is picked
  // when it is made.
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
  auto window = showWindow();
  EXPECT_EQ(ViewManager::keyWindow(), window);
  ViewManager::showLoadingOverlay();
  auto spinner = ui::viewCast<ui::ActivityIndicatorView>(window->viewWithTag(8989)->subviews().at(0));
  EXPECT_EQ(spinner->color, AppColor::lightText());
}

TEST_F(ViewHelpersTest, ToastSitsAboveTheBottomForThreeSecondsThenFadesForTwo) {
  auto window = showWindow({0, 0, 400, 800});
  auto host = window->rootViewController()->view();
  // The toast is placed by the host view's frame, not the window's, so the host gets round numbers
  // of its own.
  host->setFrame({0, 0, 400, 800});
  const std::size_t before = host->subviews().size();
  ViewManager::showToast("Please fill in all required fields.");
  ASSERT_EQ(host->subviews().size(), before + 1);
  auto toast = ui::viewCast<ui::Label>(host->subviews().back());
  ASSERT_TRUE(toast);
  // With a host of 400 by 800, the width is 360, the left edge 200 - 180 = 20 and the top edge 800
  // - 120 = 680.
  EXPECT_EQ(toast->frame(), (ui::Rect{20, 680, 360, 40}));
  EXPECT_EQ(toast->text(), "Please fill in all required fields.");
  EXPECT_EQ(toast->backgroundColor(), AppColor::label().withAlpha(0.8));
  EXPECT_EQ(toast->textColor, AppColor::groupedBackground());
  EXPECT_EQ(toast->font.faceName(), "Avenir-Book");
  EXPECT_EQ(toast->font.pointSize(), 14);
  EXPECT_EQ(toast->textAlignment, ui::TextAlignment::Center);
  EXPECT_EQ(toast->numberOfLines, 2);
  EXPECT_EQ(toast->layer().cornerRadius, 10);
  EXPECT_TRUE(toast->clipsToBounds());
  EXPECT_EQ(toast->tag, shell::tags::kToast) << "how a window showing part of the screen finds it";

  // The clock goes to 2.9, 3.1, 4.9 and 5.1 seconds, which brackets the start of the fade at 3 and
  // the removal at 5.
  advance(2.9);
  EXPECT_DOUBLE_EQ(toast->alpha(), 1.0);
  advance(0.2);
  EXPECT_EQ(toast->superview(), host) << "fading, still there";
  // Alpha reads 0 as soon as the animation starts, as the model value jumps to its end. Being
  // hidden by alpha therefore does not mean that the view is gone; only the superview tells that.
  EXPECT_DOUBLE_EQ(toast->alpha(), 0.0);
  advance(1.8);
  EXPECT_EQ(toast->superview(), host);
  advance(0.2);
  EXPECT_EQ(toast->superview(), nullptr);
}

TEST_F(ViewHelpersTest, ToastWithoutAKeyWindowOrRootDoesNothing) {
  ViewManager::showToast("nowhere");
  // Built by hand rather than with showWindow, which would give the window a root controller.
  auto window = ui::View::make<ui::Window>(ui::Rect{0, 0, 100, 100});
  window->makeKeyAndVisible();
  ViewManager::showToast("no root");
  EXPECT_TRUE(window->subviews().empty());
  // Both calls return before scheduling the fade, so no block is left waiting for a toast that was
  // never made.
  EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(ViewHelpersTest, RatingPageWithoutThisAppsRecordShowsTheNoInternetAlert) {
  auto root = showWindow()->rootViewController();
  // No catalogue has been loaded, so there is no current app record and the helper stops at the
  // alert, before any link or event.
  openRatingPage(*root);
  auto alert = presentedAlert(*root);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "noInternet");
  EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"OK"});
  EXPECT_TRUE(openedLinks().empty());
  EXPECT_TRUE(events.empty());
}

// Loads a catalogue holding this application's record with these values.
std::string catalogueWithOwnRecord(const std::string& appName, const std::string& ratingUrlPro) {
  // The name is inserted as raw JSON, so callers pass a whole object, while the link is put inside
  // quotes. The two rating links differ, which lets the test prove that the Pro one is opened.
  return R"({"apps": {"apps": [{"appIdentifiers": ["other", "org.pellor.calculator"], "appName": )" + appName +
         R"(, "appURL": "a://", "appURLPro": "ap://", "ratingURL": "https://r.example/1", "ratingURLPro": ")" +
         ratingUrlPro + R"(", "storeURL": "s", "storeURLPro": "sp", "shouldShow": true,
         "calculationsUntilInterstitial": 1}]}})";
}

TEST_F(ViewHelpersTest, RatingPageOpensThisAppsRatingLinkAndLogsItsEnglishName) {
  const struct {
    const char* name;
    std::string appName;
    std::string link;
    bool canOpen;
    std::vector<std::string> opened;
    std::optional<std::string> loggedName;  // none: no event
  } cases[] = {
      {"opened", R"({"de": "Potenzen", "en": "Powers"})", "https://store.example/rate", true,
       {"https://store.example/rate"}, "Powers"},
      {"no English name", R"({"de": "Potenzen"})", "https://store.example/rate", true,
       {"https://store.example/rate"}, ""},
      {"cannot be opened", R"({"en": "Powers"})", "https://store.example/rate", false, {}, std::nullopt},
      {"not a link", R"({"en": "Powers"})", "no link", true, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a new context and a new Application; otherwise the opened links of one
    // case would show up in the next.
    shell::ProcessContext::reset(options());
    ui::Application::resetShared();
    // Copied into a local and captured by value, so the function stored in the shared Application
    // does not refer back to the case table.
    const bool canOpen = c.canOpen;
    ui::Application::shared().setCanOpenAnswer([canOpen](const ui::Url&) { return canOpen; });
    // The list belongs to the fixture and is not emptied by the resets above.
    events.clear();
    // The catalogue must be active before loadApps reads it, and the record must be loaded before
    // openRatingPage asks for the current app.
    activate(catalogueWithOwnRecord(c.appName, c.link));
    manager().loadApps(*service);

    auto receiver = ui::ViewController::make();
    openRatingPage(*receiver);
    EXPECT_EQ(openedLinks(), c.opened);
    EXPECT_EQ(receiver->presentedViewController(), nullptr);
    // No value means that no event may be logged, while an empty string means one event with an
    // empty name. In the case with no valid link canOpen is true, so it is the parsing that stops
    // it.
    if (!c.loggedName) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Tapped Rating in Menu");
    EXPECT_EQ(events[0].parameters, (platform::plist::Dictionary{{"quexApp", *c.loggedName}}));
  }
}

TEST_F(ViewHelpersTest, InternetCheckAnswersOnTheMainQueue) {
  auto root = showWindow()->rootViewController();
  int online = 0, offline = 0;
  checkInternetConnection(*root, [&online] { ++online; }, [&offline] { ++offline; });
  // The probe is asked at once, during the call; only the handling of its answer waits for the
  // queue.
  EXPECT_EQ(probe->probeCount(), 1);
  EXPECT_EQ(online, 0);
  queue.drain();
  EXPECT_EQ(online, 1);
  EXPECT_EQ(root->presentedViewController(), nullptr);

  probe->setOnline(false);
  checkInternetConnection(*root, [&online] { ++online; }, [&offline] { ++offline; });
  // Even a failed probe must not present the alert from inside the call.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  queue.drain();
  auto alert = presentedAlert(*root);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "noInternet");
  EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"OK"});
  alert->tap("OK");
  queue.drain();
  // The offline callback runs from the OK button and not when the alert appears, so it needs the
  // tap first.
  EXPECT_EQ(offline, 1);
  // Still 1 from the first check: a single answer leads to one of the two callbacks, never to
  // both.
  EXPECT_EQ(online, 1);
}

TEST_F(ViewHelpersTest, InternetCheckOfflineWithoutAnActionOnlyCloses) {
  probe->setOnline(false);
  auto root = showWindow()->rootViewController();
  // The offline argument is left out, so the OK action keeps a null handler and the tap below must
  // cope with that.
  checkInternetConnection(*root, [] { FAIL() << "not online"; });
  queue.drain();
  auto alert = presentedAlert(*root);
  ASSERT_TRUE(alert);
  alert->tap("OK");
  queue.drain();
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ViewHelpersTest, TabItemTitleFontAndColourFollowTheEnabledState) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    // A new page for each state keeps the enabled run's title, font and colour from carrying over
    // to the disabled one.
    auto page = ui::ViewController::make();
    setupTabItem(*page, "Result", enabled);
    auto item = platform::material::tabItem(*page);
    EXPECT_EQ(item->titleForState(ui::ControlState::Normal), "Result");
    EXPECT_EQ(item->isEnabled(), enabled);
    EXPECT_EQ(item->titleLabel()->font.faceName(), "Avenir-Medium");
    EXPECT_EQ(item->titleLabel()->font.pointSize(), 14);
    // Disabled items are told apart by the colour set for the Normal state: gray in place of the
    // dark text.
    EXPECT_EQ(item->titleColorForState(ui::ControlState::Normal), enabled ? AppColor::darkText() : AppColor::gray());
  }
}

TEST_F(ViewHelpersTest, BottomSafeAreaInsetIsTheLastWindowsOfTheFirstScene) {
  // No window has been shown yet, so the helper gives 0 instead of reaching into an empty list.
  EXPECT_EQ(bottomSafeAreaInset(), 0);
  auto first = showWindow();
  first->safeAreaInsets.bottom = 34;
  EXPECT_EQ(bottomSafeAreaInset(), 34);
  auto second = showWindow();
  second->safeAreaInsets.bottom = 21;
  // The second window comes last in the scene, so its 21 replaces the first window's 34. The
  // result is neither the larger inset nor the sum.
  EXPECT_EQ(bottomSafeAreaInset(), 21);
}

TEST_F(ViewHelpersTest, APopoverWithTheNonAdaptiveDelegateStaysAPopover) {
  auto root = showWindow()->rootViewController();
  auto delegate = std::make_shared<NonAdaptivePopoverDelegate>();
  auto popover = ui::ViewController::make();
  popover->modalPresentationStyle = ui::ModalPresentationStyle::Popover;
  popover->popoverPresentationController()->sourceView = root->view();
  popover->popoverPresentationController()->delegate = delegate;
  root->present(popover, true);
  // Asks for the effective style, since modalPresentationStyle would merely return what was
  // assigned above.
  EXPECT_EQ(popover->effectiveStyle(), ui::ModalPresentationStyle::Popover);
}

TEST_F(ViewHelpersTest, SegmentedControlImagesKeepTheirAspectWhereverTheyAreNested) {
  auto root = ui::View::make();
  auto stack = ui::View::make<ui::StackView>();
  // One control lies inside a stack view and the other directly under the root, so both the
  // recursion and the direct match are exercised.
  auto nested = ui::View::make<ui::SegmentedControl>(std::vector<std::string>{"a", "b"});
  auto direct = ui::View::make<ui::SegmentedControl>(std::vector<std::string>{"c"});
  stack->addArrangedSubview(nested);
  root->addSubview(stack);
  root->addSubview(direct);
  // Image views two levels down in each control.
  std::vector<std::shared_ptr<ui::ImageView>> images;
  for (const auto& control : {nested, direct}) {
    // Builds the shape that the fix looks for: control, then segment, then image. An image added
    // straight to the control would not be reached.
    auto segment = ui::View::make();
    auto image = ui::View::make<ui::ImageView>();
    segment->addSubview(image);
    control->addSubview(segment);
    images.push_back(image);
  }
  auto label = ui::View::make<ui::Label>();
  // This control has the same inner shape but sits in a label, which the walk does not enter.
  auto inLabel = ui::View::make<ui::SegmentedControl>();
  auto untouched = ui::View::make<ui::ImageView>();
  auto segment = ui::View::make();
  segment->addSubview(untouched);
  inLabel->addSubview(segment);
  label->addSubview(inLabel);
  root->addSubview(label);

  ViewManager::fixSegmentedControlImages(*root);
  for (const auto& image : images) EXPECT_EQ(image->contentMode, ui::ContentMode::ScaleAspectFit);
  // ScaleToFill is what an image view has when nobody sets its mode, so this shows that the image
  // in the label was never touched.
  EXPECT_EQ(untouched->contentMode, ui::ContentMode::ScaleToFill);
}

}  // namespace
}  // namespace screens
