/*
 * Checks the consent dialogs and the onboarding through the calls of DsgvoManager and
 * OnboardingManager, with the fixture's window supplying the presenter. Dialogs are queued and not
 * shown at once, so a test asks for one, drains the queue, taps an action on the alert and drains
 * again before it reads the stored preferences. The onboarding tests compare the page tables, the
 * items made from them and the look in both interface styles. Several tests read a preference
 * inside the completion, which proves that it was stored before the completion ran.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "dialogs/DsgvoManager.h"
#include "dialogs/OnboardingManager.h"
#include "engine/LocalizedString.h"
#include "engine/QuexColor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Image.h"
#include "screenkit/AppColor.h"

namespace shell {
namespace {

namespace ui = platform::ui;
using platform::onboard::OnboardViewController;

// The fixture's package has no string table, so every text shows its key.
class ConsentTest : public screens::ScreensFixture {
 protected:
  // The lookup is shared static state, so it is cleared before each test and again afterwards to
  // keep one test's texts out of the next.
  ConsentTest() { engine::LocalizedString::setLookup(nullptr); }
  ~ConsentTest() override { engine::LocalizedString::setLookup(nullptr); }

  // Null both when nothing is presented and when something other than an alert is, so one check
  // covers both cases.
  static std::shared_ptr<ui::AlertController> alertOn(const ui::ViewController& presenter) {
    return std::dynamic_pointer_cast<ui::AlertController>(presenter.presentedViewController());
  }
  // Keeps three states apart: a missing value is nullopt, whereas boolean() alone could not tell
  // it from a stored false.
  std::optional<bool> stored(const char* key) {
    auto value = defaults().object(key);
    if (!value) return std::nullopt;
    return defaults().boolean(key);
  }
};

TEST_F(ConsentTest, GeneralConsentComesAfterTheCallersTurnAndStoresBeforeTheCompletion) {
  auto root = showWindow()->rootViewController();
  std::optional<bool> seenByCompletion;
  // Records what is stored at the moment the completion runs. Had it run before the store, the
  // value seen would be nullopt.
  DsgvoManager::presentConsent(root, [&] { seenByCompletion = stored(prefs::kIsDsgvoAccepted); });
  // The request has only been queued, so the caller finishes its turn with nothing on screen.
  EXPECT_EQ(root->presentedViewController(), nullptr);

  queue.drain();
  auto alert = alertOn(*root);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "dsgvoTitlePro");
  EXPECT_EQ(alert->message(), "dsgvoTextPro");
  EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::Alert);
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "dsgvoAccept");
  EXPECT_EQ(alert->actions()[0].style, ui::AlertActionStyle::Default);
  // Showing the dialog must not store an answer, not even false.
  EXPECT_EQ(stored(prefs::kIsDsgvoAccepted), std::nullopt);

  ASSERT_TRUE(alert->tap("dsgvoAccept"));
  // The tap's effects are checked after a second drain, as some of the work may be queued again.
  queue.drain();
  EXPECT_EQ(seenByCompletion, true);
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ConsentTest, DialogsMayBeAskedForFromAnotherThread) {
  auto root = showWindow()->rootViewController();
  std::thread caller([root] { DsgvoManager::presentConsent(root); });
  // Joining first makes sure the request is in the queue before this thread drains it, so the test
  // does not depend on timing.
  caller.join();
  queue.drain();
  auto alert = alertOn(*root);
  ASSERT_TRUE(alert);
  alert->tap("dsgvoAccept");
  queue.drain();
  EXPECT_EQ(stored(prefs::kIsDsgvoAccepted), true);

  DsgvoManager::presentConsent(nullptr);  // nobody to show it: nothing happens
  queue.drain();
}

TEST_F(ConsentTest, VideoConsentStoresTheAnswerThenRunsItsAction) {
  // One run of the dialog: the button to tap, the value stored beforehand (nullopt means none),
  // whether actions are passed, then the value and the call counts expected afterwards.
  struct Row {
    const char* tap;
    std::optional<bool> before;
    bool withActions;
    bool stored;
    int accepted, declined;
  };
  const Row rows[] = {
      {"dsgvoAccept", std::nullopt, true, true, 1, 0},
      {"dsgvoDecline", std::nullopt, true, false, 0,
       1},  // an explicit false where there was nothing
      {"dsgvoDecline", true, true, false, 0, 1},
      {"dsgvoAccept", false, false, true, 0, 0},  // missing actions are skipped
      {"dsgvoDecline", true, false, false, 0, 0},
  };
  auto root = showWindow()->rootViewController();
  // All rows share one presenter, so each tap must also dismiss its alert, or the next row would
  // find the old one.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.tap) + (row.withActions ? " with actions" : " without"));
    if (row.before) {
      defaults().set(prefs::kIsVideoDsgvoAccepted, *row.before);
    } else {
      // Removed explicitly, because the previous row has left its answer in the defaults.
      defaults().remove(prefs::kIsVideoDsgvoAccepted);
    }
    int accepted = 0, declined = 0;
    std::optional<bool> seen;
    // Makes an action that raises the given counter and notes the stored value at that moment. It
    // refers to the loop's locals, which stay alive until the drain that runs it.
    auto note = [&](int& counter) {
      return [&] {
        ++counter;
        seen = stored(prefs::kIsVideoDsgvoAccepted);
      };
    };
    if (row.withActions) {
      DsgvoManager::presentVideoConsent(root, note(accepted), note(declined));
    } else {
      DsgvoManager::presentVideoConsent(root);
    }
    queue.drain();
    auto alert = alertOn(*root);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "dsgvoVideoTitle");
    EXPECT_EQ(alert->message(), "dsgvoVideoText");
    EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::Alert);
    // The comparison is ordered, so it also fixes accept as the first button and decline as the
    // second.
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"dsgvoAccept", "dsgvoDecline"}));
    for (const auto& action : alert->actions())
      EXPECT_EQ(action.style, ui::AlertActionStyle::Default);

    ASSERT_TRUE(alert->tap(row.tap));
    queue.drain();
    EXPECT_EQ(stored(prefs::kIsVideoDsgvoAccepted), row.stored);
    // Both counters are checked in every row, so running the wrong action, or both of them, fails
    // as well.
    EXPECT_EQ(accepted, row.accepted);
    EXPECT_EQ(declined, row.declined);
    // Without actions nothing fills in the value seen, and it would still be nullopt.
    if (row.withActions) {
      EXPECT_EQ(seen, row.stored);
    }
  }
}

TEST_F(ConsentTest, PageTablesAreLocalizedOncePerProcessContext) {
  // Kept as a reference so that its address can be compared further down.
  const std::vector<OnboardingPageEntry>& main = OnboardingManager::mainOnboardingPages();
  // The fields are title, image name, video name and description. The image names do not number
  // straight through: the last page uses "main_onboarding_4", although it is the fifth.
  EXPECT_EQ(main, (std::vector<OnboardingPageEntry>{{"", "main_onboarding_1", "", "onboardingA"},
                                                    {"", "single_onboarding_2", "", "onboardingB"},
                                                    {"", "single_onboarding_3", "", "onboardingC"},
                                                    {"", "single_onboarding_4", "", "onboardingD"},
                                                    {"", "main_onboarding_4", "", "onboardingE"}}));
  const std::vector<OnboardingPageEntry>& video = OnboardingManager::videoOnboardingPages();
  ASSERT_EQ(video.size(), 5u);
  for (std::size_t i = 0; i < video.size(); ++i) {
    // Names count from 1 while the index counts from 0: the first entry is "onboarding_video_1"
    // with the text "onboardingVideo1".
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(video[i],
              (OnboardingPageEntry{"", "onboarding_video_" + n, "", "onboardingVideo" + n}));
  }

  // A string table that appears later changes nothing until a new process.
  std::filesystem::create_directories(package() / "en.lproj");
  ASSERT_TRUE(platform::files::writeFileAtomically(package() / "en.lproj/Localizable.json",
                                                   R"({"onboardingA": "Welcome"})")
                  .ok());
  setBundleIdentifier(kOwnIdentifier);
  // Comparing addresses shows that the same table is handed out again, not an equal one built
  // anew.
  EXPECT_EQ(&OnboardingManager::mainOnboardingPages(), &main);
  EXPECT_EQ(OnboardingManager::mainOnboardingPages()[0].description, "onboardingA");
  // The table is fetched again after the relaunch and not read through the earlier reference,
  // which belongs to the previous process context.
  relaunch();
  EXPECT_EQ(OnboardingManager::mainOnboardingPages()[0].description, "Welcome");
}

TEST_F(ConsentTest, EveryPageImageIsInTheApplicationPackage) {
  // Replaces the fixture's package with the resources in the source tree, so that missing images
  // or texts there make the test fail.
  platform::Bundle::setMain(std::make_shared<const platform::Bundle>(
      std::filesystem::path(PELLOR_SOURCE_DIR) / "resources", std::vector<std::string>{"en"}));
  for (const auto* table :
       {&OnboardingManager::mainOnboardingPages(), &OnboardingManager::videoOnboardingPages()}) {
    for (const OnboardingPageEntry& entry : *table) {
      auto image = ui::Image::named(entry.imageName);
      // A wrong name in a table gives no image, and the message then tells which entry it was.
      ASSERT_TRUE(image) << entry.imageName;
      EXPECT_GT(image->size().width, 0) << entry.imageName;
      EXPECT_NE(entry.description, entry.imageName);
    }
  }
  // The package's own texts: the placeholder becomes the quoted name.
  const auto pages = OnboardingManager::pageItems(OnboardingManager::mainOnboardingPages());
  bool named = false;
  // One page with the quoted name is enough, since not every text has to mention it.
  for (const auto& page : pages) named |= page.description.find("\"Pellor\"") != std::string::npos;
  EXPECT_TRUE(named);
  // The real English text for the button that shows as "letsStart" when no string table is
  // present.
  EXPECT_EQ(pages.back().advanceButtonTitle, "Let's start");
}

TEST_F(ConsentTest, PageItemsFollowTheirTable) {
  // Builds a table whose entries differ only in their image name, so that the order of the
  // resulting items can be checked.
  auto entries = [](std::size_t count, const std::string& description = "text") {
    std::vector<OnboardingPageEntry> table;
    for (std::size_t i = 0; i < count; ++i)
      table.push_back({"T", "img" + std::to_string(i), "vid", description});
    return table;
  };
  // An empty table has no last page to give the closing button to and must simply yield no items.
  EXPECT_TRUE(OnboardingManager::pageItems({}).empty());

  auto one = OnboardingManager::pageItems(entries(1));
  ASSERT_EQ(one.size(), 1u);
  // A single page is also the last one, so it gets the closing title and not "next".
  EXPECT_EQ(one[0].advanceButtonTitle, "letsStart");

  auto five = OnboardingManager::pageItems(entries(5));
  ASSERT_EQ(five.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Only the last of the five, index 4, closes the onboarding; indices 0 to 3 lead on to the
    // next page.
    EXPECT_EQ(five[i].advanceButtonTitle, i == 4 ? "letsStart" : "next");
    EXPECT_EQ(five[i].title, "T");
    EXPECT_EQ(five[i].imageName, "img" + std::to_string(i));
    EXPECT_EQ(five[i].videoName, "vid");
    EXPECT_EQ(five[i].description, "text");
    EXPECT_EQ(five[i].actionButtonTitle, std::nullopt);
    EXPECT_FALSE(five[i].action);
  }

  // Both occurrences have to be replaced, not just the first.
  EXPECT_EQ(
      OnboardingManager::pageItems(entries(1, "Try §appname, then §appname again."))[0].description,
      "Try \"Pellor\", then \"Pellor\" again.");
  // The placeholder must match exactly: with a space inside it the text passes through unchanged.
  EXPECT_EQ(OnboardingManager::pageItems(entries(1, "§app name stays"))[0].description,
            "§app name stays");
}

TEST_F(ConsentTest, AppearanceFollowsTheInterfaceStyle) {
  for (ui::InterfaceStyle style : {ui::InterfaceStyle::Light, ui::InterfaceStyle::Dark}) {
    const bool dark = style == ui::InterfaceStyle::Dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    ui::setCurrentInterfaceStyle(style);
    // Read after the style is set, since the tint is chosen from the style in force at the time of
    // the call.
    const auto look = OnboardingManager::appearanceConfiguration();
    engine::QuexColor& palette = engine::QuexColor::shared();
    EXPECT_EQ(look.tintColor, screens::uiColor(dark ? palette.yellow() : palette.darkAmber()));
    EXPECT_EQ(look.titleColor, ui::Color::label());
    EXPECT_EQ(look.textColor, ui::Color::label());
    EXPECT_EQ(look.backgroundColor, ui::Color::systemBackground());
    EXPECT_EQ(static_cast<int>(look.imageContentMode), 4);
    EXPECT_EQ(look.titleFont, ui::Font::preferredFont(ui::TextStyle::Title1));
    EXPECT_EQ(look.textFont, ui::Font::preferredFont(ui::TextStyle::Body));
    EXPECT_FALSE(look.actionButtonStyling);

    ASSERT_TRUE(look.advanceButtonStyling);
    ui::Button button;
    // The styling is a callback, so it is applied to a plain button here and judged by what it
    // leaves behind.
    look.advanceButtonStyling(button);
    EXPECT_EQ(button.titleColorForState(ui::ControlState::Normal), look.tintColor);
    EXPECT_EQ(button.titleLabel()->font, ui::Font::systemFont(20, ui::FontWeight::Semibold));
    if (dark) {
      EXPECT_EQ(button.layer().shadowColor, std::nullopt);
      // Compared with a fresh button, which shows that the dark style leaves the shadow at its
      // default whatever that is.
      EXPECT_EQ(button.layer().shadowOpacity, ui::Button().layer().shadowOpacity);
      EXPECT_EQ(button.backgroundColor(), ui::Color::tertiarySystemGroupedBackground()) << "a raised face instead";
    } else {
      // A layer that masks to its bounds would cut off the shadow, which lies outside them.
      EXPECT_FALSE(button.layer().masksToBounds);
      EXPECT_EQ(button.layer().shadowColor, ui::Color::systemGray());
      EXPECT_EQ(button.layer().shadowOpacity, 0.7);
      EXPECT_EQ(button.layer().shadowOffset, (ui::Size{0, 1}));
      EXPECT_EQ(button.layer().shadowRadius, 1);
    }
  }
}

TEST_F(ConsentTest, FinishingTheStandInOnboardingStoresTheFlagBeforeTheCompletion) {
  auto root = showWindow()->rootViewController();
  int completions = 0;
  std::optional<bool> seen;
  // Two completions are nested: the screen's own one calls finishOnboarding, whose completion then
  // counts and reads the flag.
  auto onboard = ui::ViewController::make<OnboardViewController>(
      OnboardingManager::pageItems(OnboardingManager::mainOnboardingPages()),
      OnboardingManager::appearanceConfiguration(), [&] {
        OnboardingManager::finishOnboarding([&] {
          ++completions;
          seen = stored(prefs::kIsOnboardingFinished);
        });
      });
  onboard->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
  onboard->presentFrom(*root, false);
  // One advance per page: four move through the five pages and the fifth, on the last page, closes
  // the screen.
  for (int i = 0; i < 5; ++i) onboard->advance();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  queue.drain();
  // A further advance after the end must not finish a second time, so the count below has to stay
  // at 1.
  onboard->advance();
  queue.drain();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(seen, true);
}

TEST_F(ConsentTest, AtFirstStartTheConsentComesUpOverTheOnboarding) {
  auto root = showWindow()->rootViewController();
  auto onboard = ui::ViewController::make<OnboardViewController>(
      OnboardingManager::pageItems(OnboardingManager::mainOnboardingPages()),
      OnboardingManager::appearanceConfiguration(), [] { OnboardingManager::finishOnboarding(); });
  onboard->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
  // Presented without animation and before the consent is asked for, so the onboarding is already
  // up when the dialog arrives.
  onboard->presentFrom(*root, false);
  // The onboarding screen is the presenter here, not the root, which is already presenting the
  // onboarding.
  DsgvoManager::presentConsent(onboard);
  queue.drain();

  // The alert has to stack on top: the root still presents the onboarding, and the onboarding
  // presents the alert.
  EXPECT_EQ(root->presentedViewController(), onboard);
  auto alert = alertOn(*onboard);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->presentingViewController(), onboard);
  EXPECT_EQ(alert->alertTitle(), "dsgvoTitlePro");
}

}  // namespace
}  // namespace shell
