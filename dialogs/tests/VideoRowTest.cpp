/*
 * Checks the video row and the cells of its strip: how a link becomes a loaded player, how consent
 * answers lock and unlock the row, and how the strip sizes its items. A strip cell takes a link in
 * configure(), reads the video id and start offset from it, and hides its player if the link is
 * not recognised. The row reads the stored consent when it wakes; afterwards its look follows the
 * answers given through its own buttons. Consent alerts and the player's readiness arrive over the
 * main queue, so they are checked after a drain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "dialogs/OnboardingManager.h"
#include "dialogs/VideoCollectionTableViewCell.h"
#include "dialogs/VideoCollectionViewCell.h"
#include "engine/LocalizedString.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Nib.h"
#include "screenkit/ColorManager.h"

namespace shell {
namespace {

namespace ui = platform::ui;
using platform::onboard::OnboardViewController;

const std::string kWatch = std::string(videos::kServiceOrigin) + videos::kWatchPath;
const std::string kShorts = std::string(videos::kServiceOrigin) + videos::kShortsPath;
// Eleven characters, the length an id must have: the table's ids of ten and twelve characters load
// nothing.
const std::string kId = "abcdefghijk";

// The fixture's package has no string table, so every text shows its key.
class VideoRowTest : public screens::ScreensFixture {
 protected:
  // The text lookup is static and outlives a test, so it is cleared here and again in the
  // destructor. The nibs have to be registered before stripCell() or row() can instantiate them by
  // name.
  VideoRowTest() {
    engine::LocalizedString::setLookup(nullptr);
    registerVideoCollectionNibs();
  }
  ~VideoRowTest() override { engine::LocalizedString::setLookup(nullptr); }

  // Builds a cell outside any collection view, which is why it gets its frame and layout by hand.
  static std::shared_ptr<VideoCollectionViewCell> stripCell() {
    auto cell = std::dynamic_pointer_cast<VideoCollectionViewCell>(
        ui::Nib::instantiate(scenes::kVideoCollectionViewCellNib));
    EXPECT_TRUE(cell);
    cell->setFrame({0, 0, 200, 200});
    cell->layoutIfNeeded();
    return cell;
  }
  // Instantiating wakes the row, and waking reads the stored consent, so a test must set that flag
  // before calling this.
  static std::shared_ptr<VideoCollectionTableViewCell> row() {
    auto cell = std::dynamic_pointer_cast<VideoCollectionTableViewCell>(
        ui::Nib::instantiate(scenes::kVideoCollectionTableViewCellNib));
    EXPECT_TRUE(cell);
    cell->setFrame({0, 0, 390, 390});
    cell->layoutIfNeeded();
    return cell;
  }
  // Gives an empty string when the button has no image, so that a comparison fails instead of
  // dereferencing null.
  static std::string lockSymbol(const VideoCollectionTableViewCell& cell) {
    auto image = cell.privacyButton->imageForState(ui::ControlState::Normal);
    return image ? image->name() : "";
  }
  std::shared_ptr<ui::AlertController> alertOn(const ui::ViewController& presenter) {
    return std::dynamic_pointer_cast<ui::AlertController>(presenter.presentedViewController());
  }
  // Taps `button`, then `answer` in the video consent it brings up.
  void answerConsent(ui::Button& button, const ui::ViewController& root,
                     const std::string& answer) {
    // The first drain brings the alert up, the second runs what the answer sets off. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(button.tap());
    queue.drain();
    auto alert = alertOn(root);
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->alertTitle(), "dsgvoVideoTitle");
    ASSERT_TRUE(alert->tap(answer));
    queue.drain();
  }
};

// After the service prefix, a watch link is split at "&" and empty parts are dropped. The first
// part left is the id, and the last gives the offset if it reads t=, a whole number within 64
// bits, then s. So "&t=45s&list=abc" has no offset, because its last part is list=abc, while
// "&list=abc&t=45s" starts at 45. In a shorts link everything after the prefix must be the id, so
// "?x=1" spoils it.
TEST_F(VideoRowTest, LinksAreRecognisedAndTheirStartOffsetsRead) {
  struct Row {
    std::optional<std::string> link;
    std::optional<std::string> loaded;  // none: the player is hidden
    // Kept as text because the player gets the number as written: "-007" is not turned into -7.
    std::optional<std::string> start;
  };
  // The accented ids take 12 and 13 bytes but count as eleven characters, a letter with its
  // combining accent being one. Their literals are broken after the escapes since a hex escape
  // would otherwise swallow the following b, c, d, e and f as further digits.
  const Row rows[] = {
      {kWatch + kId + "&t=90s", kId, "90"},
      {kWatch + kId + "&t=1m30s", kId, std::nullopt},
      {kWatch + kId + "&t=90", kId, std::nullopt},
      {kWatch + kId + "&t=s", kId, std::nullopt},
      {kWatch + kId + "&t=45s&list=abc", kId, std::nullopt},  // only the last part counts
      {kWatch + kId + "&list=abc&t=45s", kId, "45"},
      {kWatch + kId + "&t=+7s", kId, "+7"},
      {kWatch + kId + "&t=-007s", kId, "-007"},
      {kWatch + kId + "&t=9223372036854775807s", kId, "9223372036854775807"},
      {kWatch + kId + "&t=99999999999999999999s", kId, std::nullopt},  // beyond 64 bits
      {kWatch + kId + "&&t=45s&", kId, "45"},                          // empty parts are dropped
      {kWatch + "&&" + kId, kId, std::nullopt},
      {kWatch + kId, kId, std::nullopt},
      {kWatch + "\xC3\xA9" + "bcdefghijk",
       "\xC3\xA9"
       "bcdefghijk",
       std::nullopt},  // characters, not bytes
      {kWatch + "e\xCC\x81" + "bcdefghijk",
       "e\xCC\x81"
       "bcdefghijk",
       std::nullopt},
      {kShorts + kId, kId, std::nullopt},
      {kShorts + kId + "?x=1", std::nullopt, std::nullopt},
      {kWatch + "abcdefghij", std::nullopt, std::nullopt},
      {kWatch + "abcdefghijkl&t=5s", std::nullopt, std::nullopt},
      {kShorts + "abcdefghij", std::nullopt, std::nullopt},
      {kWatch, std::nullopt, std::nullopt},
      {"https://elsewhere.example/watch?v=" + kId, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link.value_or("(no link)"));
    auto cell = stripCell();
    cell->configure(row.link);
    EXPECT_FALSE(cell->coveringView->isHidden());
    EXPECT_EQ(cell->videoView->isHidden(), !row.loaded);
    EXPECT_EQ(cell->videoView->videoId(), row.loaded);
    if (row.loaded) {
      // The whole dictionary is compared, so a start entry for a link without a valid offset fails
      // as well.
      platform::plist::Dictionary expected{{"iv_load_policy", 1}};
      if (row.start) expected["start"] = *row.start;
      EXPECT_EQ(cell->videoView->playerVars(), expected);
    }
  }
}

TEST_F(VideoRowTest, TheCoverStaysUntilThePlayerIsReadyAndAReusedCellShowsItsPlayerAgain) {
  auto cell = stripCell();
  cell->configure("https://elsewhere.example/clip");
  EXPECT_TRUE(cell->videoView->isHidden());
  queue.drain();
  EXPECT_FALSE(cell->coveringView->isHidden()) << "nothing loaded, nothing ready";

  // The same cell is used again: its player, hidden by the link before, must come back, with the
  // cover over it until the drain makes it ready.
  cell->configure(kShorts + kId);
  EXPECT_FALSE(cell->videoView->isHidden());
  EXPECT_EQ(cell->videoView->videoId(), kId);
  EXPECT_FALSE(cell->coveringView->isHidden());
  queue.drain();
  EXPECT_TRUE(cell->coveringView->isHidden());

  cell->configure(kWatch + kId + "&t=10s");
  // Loading again puts the cover back, though the player was ready for the video before.
  EXPECT_FALSE(cell->coveringView->isHidden());
  queue.drain();
  EXPECT_TRUE(cell->coveringView->isHidden());
}

TEST_F(VideoRowTest, ATapOnAReadyPlayerOpensTheVideosPage) {
  auto cell = stripCell();
  cell->configure(kWatch + kId + "&t=90s");
  // Before the drain the player is not ready, so the tap is turned down and opens nothing.
  // Afterwards it opens the page with its start offset.
  EXPECT_FALSE(cell->videoView->tap());
  EXPECT_TRUE(ui::Application::shared().openedUrls().empty());
  queue.drain();
  EXPECT_TRUE(cell->videoView->tap());
  ASSERT_EQ(ui::Application::shared().openedUrls().size(), 1u);
  EXPECT_EQ(ui::Application::shared().openedUrls()[0].absoluteString(), kWatch + kId + "&t=90s");
}

TEST_F(VideoRowTest, TheRowWakesWithItsTextsStylesAndTheStoredLock) {
  auto locked = row();
  EXPECT_EQ(locked->titleLabel->text(), "recommendedVideoIfUnclear");
  EXPECT_EQ(locked->unlockButton->titleForState(ui::ControlState::Normal), "touchTounlock");
  EXPECT_FALSE(locked->lockingView->isHidden());
  EXPECT_EQ(lockSymbol(*locked), images::kLock);
  // The button's tag picks its theme colour, so the expected value is looked up by the same tag.
  EXPECT_EQ(locked->privacyButton->backgroundColor(),
            screens::ColorManager::themeColor(locked->privacyButton->tag));
  EXPECT_EQ(locked->unlockButton->backgroundColor(),
            screens::ColorManager::themeColor(locked->unlockButton->tag));
  EXPECT_EQ(locked->backgroundColor(), ui::Color::clear());
  EXPECT_EQ(locked->videoCollectionView->backgroundColor(), ui::Color::clear());

  defaults().set(prefs::kIsVideoDsgvoAccepted, true);
  auto open = row();
  EXPECT_TRUE(open->lockingView->isHidden());
  EXPECT_EQ(lockSymbol(*open), images::kLockOpen);

  // Read only on waking: a later change of the flag alone changes nothing.
  defaults().set(prefs::kIsVideoDsgvoAccepted, false);
  EXPECT_TRUE(open->lockingView->isHidden());
}

TEST_F(VideoRowTest, UnlockingAndLockingFollowTheConsentAnswers) {
  auto root = showWindow()->rootViewController();
  auto cell = row();

  // Accepting through the unlock button does three things: it stores the consent, uncovers the
  // videos and presents the introduction.
  answerConsent(*cell->unlockButton, *root, "dsgvoAccept");
  EXPECT_TRUE(defaults().boolean(prefs::kIsVideoDsgvoAccepted));
  EXPECT_TRUE(cell->lockingView->isHidden());
  EXPECT_EQ(lockSymbol(*cell), images::kLockOpen);
  auto introduction =
      std::dynamic_pointer_cast<OnboardViewController>(root->presentedViewController());
  ASSERT_TRUE(introduction);
  EXPECT_EQ(introduction->modalPresentationStyle, ui::ModalPresentationStyle::FormSheet);
  ASSERT_EQ(introduction->pageItems().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(introduction->pageItems()[i].imageName,
              OnboardingManager::videoOnboardingPages()[i].imageName);
  }
  // Four steps reach the last of the five pages; the fifth step leaves it, which marks the
  // onboarding as finished and dismisses it.
  for (int i = 0; i < 5; ++i) introduction->advance();
  queue.drain();
  EXPECT_TRUE(defaults().boolean(prefs::kIsOnboardingFinished));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  answerConsent(*cell->privacyButton, *root, "dsgvoAccept");  // only stores the answer
  EXPECT_TRUE(defaults().boolean(prefs::kIsVideoDsgvoAccepted));
  EXPECT_TRUE(cell->lockingView->isHidden());
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // Declining through the privacy button withdraws the consent and locks the row at once, with no
  // new waking needed.
  answerConsent(*cell->privacyButton, *root, "dsgvoDecline");
  EXPECT_FALSE(defaults().boolean(prefs::kIsVideoDsgvoAccepted));
  EXPECT_FALSE(cell->lockingView->isHidden());
  EXPECT_EQ(lockSymbol(*cell), images::kLock);

  // Flag and look now differ: consent is stored, yet the row stays locked, because accepting
  // through this button does not uncover it. A row woken at this point would start unlocked.
  answerConsent(*cell->privacyButton, *root, "dsgvoAccept");
  EXPECT_TRUE(defaults().boolean(prefs::kIsVideoDsgvoAccepted));
  EXPECT_FALSE(cell->lockingView->isHidden()) << "the look stays as it was";
  EXPECT_EQ(lockSymbol(*cell), images::kLock);

  answerConsent(*cell->unlockButton, *root, "dsgvoDecline");  // no action on decline
  EXPECT_FALSE(cell->lockingView->isHidden());
  EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(VideoRowTest, TheManualButtonShowsTheVideoIntroduction) {
  auto cell = row();
  ASSERT_TRUE(cell->manualButton->tap());  // no key window: nobody to present it
  auto root = showWindow()->rootViewController();
  // No drain follows, as the introduction is presented during the tap itself.
  ASSERT_TRUE(cell->manualButton->tap());
  auto introduction =
      std::dynamic_pointer_cast<OnboardViewController>(root->presentedViewController());
  ASSERT_TRUE(introduction);
  EXPECT_EQ(introduction->modalPresentationStyle, ui::ModalPresentationStyle::FormSheet);
  EXPECT_EQ(introduction->pageItems().size(), 5u);
}

TEST_F(VideoRowTest, TheStripShowsOneSquareItemPerLink) {
  auto cell = row();
  cell->videoUrlStringArray = {kWatch + kId, kShorts + "zyxwvutsrqp",
                               "https://elsewhere.example/x"};
  // The array is a plain field, so the strip is told to reload after each change. The third link
  // is not recognised but still gets an item.
  cell->videoCollectionView->reloadData();
  ui::CollectionView& strip = *cell->videoCollectionView;
  // With a height of 0 the size comparisons below would hold without proving anything.
  ASSERT_GT(strip.frame().height(), 0);
  EXPECT_EQ(strip.numberOfItems(0), 3);
  // An item is a square of 95% of the strip's height: a strip 200 high would give 190 by 190.
  const double side = 0.95 * strip.frame().height();
  EXPECT_EQ(cell->sizeForItem(strip, {0, 1}), (ui::Size{side, side}));
  EXPECT_EQ(strip.rectForItem({0, 2}).size, (ui::Size{side, side}));

  auto first = std::dynamic_pointer_cast<VideoCollectionViewCell>(strip.cellForItem({0, 0}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->videoView->videoId(), kId);
  EXPECT_EQ(first->frame().size, (ui::Size{side, side}));

  cell->videoUrlStringArray.clear();
  cell->videoCollectionView->reloadData();
  EXPECT_EQ(strip.numberOfItems(0), 0);
}

TEST_F(VideoRowTest, RowHeightIsTheRootViewsWidthOnceThereIsOne) {
  // Without a window the answer is 0, and this 0 is not kept, or the call after showWindow() would
  // still return it.
  EXPECT_EQ(videoRowHeight(), 0);
  auto window = showWindow({0, 0, 390, 844});
  const double width = window->rootViewController()->view()->bounds().width();
  ASSERT_GT(width, 0);
  EXPECT_EQ(videoRowHeight(), width);
  // Widening the view to 700 changes nothing, since the first real width was stored and is
  // returned from then on.
  window->rootViewController()->view()->setFrame({0, 0, 700, 844});
  EXPECT_EQ(videoRowHeight(), width) << "kept for the process";
}

}  // namespace
}  // namespace shell
