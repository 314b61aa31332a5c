/*
 * Puts the manual and promotion screens, along with the ad-handling base controller, through their
 * whole life: set up, shown on the window's root page, tapped, dismissed. A screen gets its data
 * before its view loads, and most checks follow a drain of the main queue, which runs the work
 * that presenting and dismissing leave behind. What a tap caused is read from shared records: the
 * fixture's event list, the preferences and the application's opened URLs. Since these collect
 * over a test, some tests clear the events before the step they look at.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "dialogs/AdHandlingViewController.h"
#include "dialogs/ManualViewController.h"
#include "dialogs/QuexAdsViewController.h"
#include "engine/QuexColor.h"
#include "platform/foundation/Files.h"
#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"

namespace shell {
namespace {

namespace ui = platform::ui;

// A fresh window with a plain root page; the application package's own
// pictures can be copied into the fixture's package.
class SecondaryScreenTest : public screens::ScreensFixture {
 protected:
  // Draining here uses up the work queued by showing the window, so a later drain in a test runs
  // what that test has caused.
  SecondaryScreenTest() {
    page = showWindow()->rootViewController();
    queue.drain();
  }
  // The package picture `source` (drawn at 2x) as `name` in the fixture's package.
  void addPackageImage(const std::string& source, const std::string& name) {
    // The copy throws if the source is missing or the target already exists, so a name can be
    // added just once per package. Keeping the "@2x" suffix on the target is what lets the loaded
    // image report a scale of 2.
    std::filesystem::copy_file(
        std::filesystem::path(PELLOR_SOURCE_DIR) / "resources" / (source + "@2x.png"),
        package() / (name + "@2x.png"));
  }
  // A string table for the package, read by a package made anew.
  void setStrings(const std::string& json) {
    // Creating the folder comes first because the write below needs it; a folder that already
    // exists is no error. A failed ASSERT leaves only this helper, so the calling test would go on
    // with the old package.
    std::filesystem::create_directories(package() / "en.lproj");
    ASSERT_TRUE(
        platform::files::writeFileAtomically(package() / "en.lproj/Localizable.json", json).ok());
    // Has to follow the write: the package made here is the one that reads the table.
    setBundleIdentifier(kOwnIdentifier);
  }

  // Root controller that the screens are presented on; its presentedViewController() turns null
  // once a screen has been dismissed.
  std::shared_ptr<ui::ViewController> page;
};

TEST(AdHandlingViewControllerTest, StartsWithoutABanner) {
  auto base = ui::ViewController::make<AdHandlingViewController>();
  EXPECT_EQ(base->bannerView, nullptr);
}

// ---------------------------------------------------------------------------
// The manual screen

class ManualScreenTest : public SecondaryScreenTest {
 protected:
  // Name and style are set before present(), as the drain right after it runs the rest of the
  // presentation and callers then read the finished image view.
  std::shared_ptr<ManualViewController> presentManual(const std::string& imageName) {
    auto manual = ui::ViewController::make<ManualViewController>();
    manual->imageName = imageName;
    manual->modalPresentationStyle = ui::ModalPresentationStyle::PageSheet;
    page->present(manual, true);
    queue.drain();
    return manual;
  }
  // Heading, close button, zooming and closing: the same whatever the image.
  void expectScreenWorks(ManualViewController& manual) {
    // The outlets are weak pointers, so they are locked once and held to the end of the check,
    // past the dismissal that the close button starts.
    auto label = manual.label.lock();
    auto close = manual.closeButton.lock();
    auto scroll = manual.scrollView.lock();
    ASSERT_NE(label, nullptr);
    ASSERT_NE(close, nullptr);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(label->text(), texts::kAssistance);
    EXPECT_EQ(close->accessibilityIdentifier, accessibility::kCloseManualButton);
    // The cast selects the controller's ScrollViewDelegate base, whose address may differ from
    // that of the controller itself.
    EXPECT_EQ(scroll->delegate.lock().get(), static_cast<ui::ScrollViewDelegate*>(&manual));
    EXPECT_EQ(manual.viewForZoomingInScrollView(*scroll), manual.imageView);

    // Zooming may touch the image view alone: the heading and the close button keep the identity
    // transform, so they stay readable and tappable at any scale.
    scroll->pinch(2.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2.5);
    EXPECT_EQ(manual.imageView->transform(), ui::AffineTransform::scale(2.5, 2.5));
    EXPECT_TRUE(label->transform().isIdentity());
    EXPECT_TRUE(close->transform().isIdentity());
    // A pinch beyond the limit is held at the maximum and not refused.
    scroll->pinch(10);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), ManualViewController::kMaximumZoomScale);

    // The page lets go of the screen during the tap; visibility is asked about only after the
    // drain, when the queued rest of the dismissal has run.
    ASSERT_TRUE(close->tap());
    EXPECT_EQ(page->presentedViewController(), nullptr);
    queue.drain();
    EXPECT_FALSE(manual.isVisible());
  }
};

TEST_F(ManualScreenTest, ShowsThePackageImageOfItsName) {
  addPackageImage(images::kManualImage, images::kManualImage);
  auto manual = presentManual(images::kManualImage);
  ASSERT_NE(manual->imageView->image, nullptr);
  EXPECT_EQ(manual->imageView->image->name(), images::kManualImage);
  EXPECT_EQ(manual->imageView->image->scale(), 2);
  expectScreenWorks(*manual);
}

// A name without a picture must cost only the picture: the image view itself still exists, and
// zooming and closing work as before.
TEST_F(ManualScreenTest, AMissingImageLeavesTheImageViewEmpty) {
  auto manual = presentManual("no_such_manual");
  EXPECT_EQ(manual->imageView->image, nullptr);
  expectScreenWorks(*manual);
}

// ---------------------------------------------------------------------------
// The promotion screen

class PromotionScreenTest : public SecondaryScreenTest {
 protected:
  // Registration comes before any test body, because makePromotion() asks the storyboard for the
  // scene by name.
  PromotionScreenTest() { QuexAdsViewController::registerScene(); }

  // Sets the entry before anything loads the view; the caller does that later through view() or by
  // presenting. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::shared_ptr<QuexAdsViewController> makePromotion(std::optional<QuexAdData> ad) {
    auto promotion = ui::Storyboard::instantiateAs<QuexAdsViewController>(
        scenes::kQuexAdsStoryboard, scenes::kQuexAdsViewController);
    EXPECT_NE(promotion, nullptr);
    promotion->currentAd = std::move(ad);
    return promotion;
  }
  std::shared_ptr<QuexAdsViewController> presentPromotion(std::optional<QuexAdData> ad) {
    auto promotion = makePromotion(std::move(ad));
    promotion->modalPresentationStyle = ui::ModalPresentationStyle::FullScreen;
    page->present(promotion, true);
    queue.drain();
    return promotion;
  }
  // The three parameters of a logged event.
  void expectParameters(const LoggedEvent& event, const std::string& sendingApp,
                        const std::string& adId, std::int64_t count) {
    // Stops here when there are no parameters, before the optional is dereferenced. The size check
    // also catches a parameter that should not be there.
    ASSERT_TRUE(event.parameters.has_value()) << event.name;
    const platform::plist::Dictionary& p = *event.parameters;
    EXPECT_EQ(p.size(), 3u);
    EXPECT_EQ(*p.at(events::kParamSendingApp).string(), sendingApp);
    EXPECT_EQ(*p.at(events::kParamQuexAdId).string(), adId);
    EXPECT_EQ(p.at(events::kParamCountQuexAdsPresented).integer(), count);
  }

  // The entry shared by the tests: the id "promo" that events carry, the link behind the discount
  // button, and the percentage that becomes "30%" in its title.
  const QuexAdData ad{"promo", "https://store.pellor.example/app/pellor-pro", "30"};
};

TEST_F(PromotionScreenTest, WithoutAnEntryItShowsNothingAndOpensNothing) {
  auto promotion = presentPromotion(std::nullopt);
  auto image = promotion->adImageView.lock();
  auto discount = promotion->discountButton.lock();
  auto close = promotion->closeButton.lock();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(discount, nullptr);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(image->image, nullptr);
  EXPECT_FALSE(discount->titleForState(ui::ControlState::Normal).has_value());
  EXPECT_EQ(discount->layer().cornerRadius, 2);
  EXPECT_EQ(discount->backgroundColor(), screens::uiColor(engine::QuexColor::shared().yellow()));
  EXPECT_EQ(discount->titleColorForState(ui::ControlState::Normal), screens::AppColor::darkText());
  EXPECT_EQ(close->tintColor(), screens::uiColor(engine::QuexColor::shared().pink()));
  // The light style's shadow on both buttons.
  for (const ui::Button* button : {close.get(), discount.get()}) {
    EXPECT_DOUBLE_EQ(button->layer().shadowOpacity, 0.7);
    EXPECT_EQ(button->layer().shadowColor, ui::Color::systemGray());
    EXPECT_FALSE(button->layer().masksToBounds);
  }

  // Without an entry the button still dismisses and logs, with "unknown" as the ad id; only the
  // opening of a link is left out. Both events carry 1, the count of this first showing.
  ASSERT_TRUE(discount->tap());
  EXPECT_EQ(page->presentedViewController(), nullptr);
  queue.drain();
  EXPECT_TRUE(ui::Application::shared().openedUrls().empty());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, events::kQuexAdsPresented);
  EXPECT_EQ(events[1].name, events::kQuexAdsOpenedAdProduct);
  for (const LoggedEvent& event : events) expectParameters(event, kOwnIdentifier, "unknown", 1);
}

TEST_F(PromotionScreenTest, PictureFollowsTheDeviceLanguage) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const std::string example = images::kPromotionExample;
  // The German picture serves under a French name, since only the name is compared. Nothing is
  // added for Italian, so it_IT has to fall back to the English picture.
  addPackageImage(example + "_de", "promo_fr");
  addPackageImage(example + "_en", "promo_en");
  for (const Case& c :
       std::vector<Case>{{"fr_FR", "promo_fr"}, {"it_IT", "promo_en"}, {"en_US", "promo_en"}}) {
    SCOPED_TRACE(c.locale);
    setLocale(c.locale);
    auto promotion = makePromotion(ad);
    // Loading the view is enough to choose the picture; nothing needs presenting.
    promotion->view();
    auto image = promotion->adImageView.lock();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->image, nullptr);
    EXPECT_EQ(image->image->name(), c.expected);
  }
}

// Every mark becomes the percentage with a percent sign, and a format without marks passes
// unchanged. The mark takes two bytes in UTF-8, so the last row sets other multi-byte characters
// beside it, which must come through whole.
TEST_F(PromotionScreenTest, DiscountTitleReplacesEveryMark) {
  struct Case {
    const char* format;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"Grab § now §", "Grab 30% now 30%"},
                                         {"Grab the offer", "Grab the offer"},
                                         {"§", "30%"},
                                         {"§§ – ä§", "30%30% – ä30%"}}) {
    EXPECT_EQ(QuexAdsViewController::discountTitle(c.format, "30"), c.expected) << c.format;
  }
  // The screen takes the format from the package's string table.
  setStrings(R"({"grabAdsDiscountForPercentage": "Grab § now §"})");
  auto promotion = makePromotion(ad);
  promotion->view();
  EXPECT_EQ(promotion->discountButton.lock()->titleForState(ui::ControlState::Normal),
            "Grab 30% now 30%");
}

TEST_F(PromotionScreenTest, EachShowingCountsAndClosingLogsTheCount) {
  for (std::int64_t showing = 1; showing <= 3; ++showing) {
    auto promotion = presentPromotion(ad);
    ASSERT_TRUE(promotion->closeButton.lock()->tap());
    queue.drain();
    EXPECT_EQ(page->presentedViewController(), nullptr);
  }
  ASSERT_EQ(events.size(), 6u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Each showing logs two events, so i = 4 and i = 5 both belong to showing 3.
    const std::int64_t count = static_cast<std::int64_t>(i / 2 + 1);
    EXPECT_EQ(events[i].name, i % 2 == 0 ? events::kQuexAdsPresented : events::kQuexAdsClosedAds);
    expectParameters(events[i], kOwnIdentifier, "promo", count);
  }
  EXPECT_EQ(defaults().integer(prefs::kCountQuexAdsPresented), 3);

  // The count lives on in the preferences; without a bundle identifier the
  // sending app is unknown.
  relaunch();
  setBundleIdentifier(std::nullopt);
  events.clear();
  // Three showings are stored, so this one logs 4. It is never closed, which leaves a single
  // event.
  presentPromotion(ad);
  ASSERT_EQ(events.size(), 1u);
  expectParameters(events[0], "unknown", "promo", 4);
}

TEST_F(PromotionScreenTest, DiscountLogsAndDismissesAtOnceAndOpensItsLinkAfterTheTurn) {
  auto promotion = presentPromotion(ad);
  // Drops the event logged on presenting, so that index 0 is the tap's own.
  events.clear();
  ASSERT_TRUE(promotion->discountButton.lock()->tap());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, events::kQuexAdsOpenedAdProduct);
  expectParameters(events[0], kOwnIdentifier, "promo", 1);
  EXPECT_EQ(page->presentedViewController(), nullptr);
  // Checked before the drain, so a link opened during the tap itself would fail here.
  EXPECT_TRUE(ui::Application::shared().openedUrls().empty());
  queue.drain();
  ASSERT_EQ(ui::Application::shared().openedUrls().size(), 1u);
  EXPECT_EQ(ui::Application::shared().openedUrls()[0].absoluteString(), ad.linkingString);
}

TEST_F(PromotionScreenTest, DarkStyleSetsNoShadow) {
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
  relaunch();  // a process started in the dark style: its colours are dimmed
  auto promotion = presentPromotion(ad);
  for (const auto& button : {promotion->closeButton.lock(), promotion->discountButton.lock()}) {
    ASSERT_NE(button, nullptr);
    EXPECT_DOUBLE_EQ(button->layer().shadowOpacity, 0);
  }
  // The expected colour is built from literal channels at 0.7 brightness instead of being read
  // from the shared palette, so a palette that was not dimmed would show up.
  EXPECT_EQ(promotion->discountButton.lock()->backgroundColor(),
            screens::uiColor(engine::scaledBrightness(engine::Color{1.0, 0.87, 0.29, 1.0}, 0.7)));
}

}  // namespace
}  // namespace shell
