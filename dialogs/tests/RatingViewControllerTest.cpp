/*
 * Drives the shared rating prompt through appearances of a page and checks when it comes up and
 * what its buttons log, store and open. An appearance lowers a counter kept in the preferences,
 * and once the result is 0 or less the prompt is presented on the next turn of the main queue.
 * Cancelling sets the counter back to 5, while a rating marked as done ends the counting. Having
 * been shown holds the prompt back for the rest of the process, so tests that need it again call
 * relaunch(), which keeps the preferences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "dialogs/RatingViewController.h"
#include "platform/ui/AlertController.h"

namespace shell {
namespace {

namespace ui = platform::ui;

// A phone window whose root controller stands for the calculate page.
class RatingPromptTest : public screens::ScreensFixture {
 protected:
  RatingPromptTest() {
    window = showWindow();
    page = window->rootViewController();
    queue.drain();
  }

  // Fetched on each call and not kept in a field, so that a test compares with the current shared
  // controller after a relaunch() too.
  RatingViewController& prompt() { return RatingViewController::shared(); }
  // One appearance of the calculate page.
  void appear() { prompt().presentIfDue(*page); }
  // Reads through object() so that an absent key gives nullopt and stays distinct from a stored 0.
  // Unlike counterForRating(), it writes nothing.
  std::optional<std::int64_t> storedCounter() {
    std::optional<platform::plist::Value> value = defaults().object(prefs::kCounterForRating);
    if (!value) return std::nullopt;
    return value->integer();
  }
  bool ratingDone() { return defaults().boolean(prefs::kIsRatingAlreadyDone); }
  // The fifth appearance of a fresh install, and the turn that presents.
  RatingViewController& showPrompt() {
    // Counts on a full or absent counter and on a session that has not shown the prompt yet;
    // otherwise the last appearance would not be the one that presents.
    for (int i = 0; i < RatingViewController::kAppearancesBeforePrompt; ++i) appear();
    queue.drain();
    EXPECT_EQ(page->presentedViewController().get(), &prompt());
    return prompt();
  }
  // Null when nothing is presented and also when the presented controller is no alert, such as the
  // prompt itself.
  std::shared_ptr<ui::AlertController> alert() {
    return std::dynamic_pointer_cast<ui::AlertController>(page->presentedViewController());
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> page;
};

TEST_F(RatingPromptTest, FreshInstallPromptsOnTheFifthAppearanceAndThenCountsNoMore) {
  // The absent counter starts at 5 and is lowered before it is stored, so the first appearance
  // leaves 4 and the fourth leaves 1, still without a prompt.
  for (std::int64_t expected : {4, 3, 2, 1}) {
    appear();
    queue.drain();
    EXPECT_EQ(storedCounter(), expected);
    EXPECT_EQ(page->presentedViewController(), nullptr);
  }
  appear();
  EXPECT_EQ(storedCounter(), 0);
  // Presented on the next turn of the main queue, not during the appearance.
  EXPECT_EQ(page->presentedViewController(), nullptr);
  queue.drain();
  RatingViewController& shown = prompt();
  ASSERT_EQ(page->presentedViewController().get(), &shown);
  EXPECT_EQ(shown.viewController.lock(), page);
  EXPECT_EQ(shown.effectiveStyle(), ui::ModalPresentationStyle::OverCurrentContext);
  EXPECT_EQ(shown.modalTransitionStyle, ui::ModalTransitionStyle::CrossDissolve);
  EXPECT_TRUE(shown.isShownInSession);

  // The view as set up: texts, corners, themed buttons and no stars given.
  ASSERT_NE(shown.ratingLabel.lock(), nullptr);
  EXPECT_EQ(shown.ratingLabel.lock()->text(), "Rate");
  EXPECT_EQ(shown.cancelRatingButton->titleForState(ui::ControlState::Normal), "Cancel");
  EXPECT_EQ(shown.sendRatingButton->titleForState(ui::ControlState::Normal), "Send");
  EXPECT_EQ(shown.ratingView->layer().cornerRadius, 2);
  EXPECT_TRUE(shown.ratingView->clipsToBounds());
  EXPECT_EQ(shown.sendRatingButton->layer().cornerRadius, 2);
  EXPECT_TRUE(shown.sendRatingButton->backgroundColor().has_value());
  EXPECT_EQ(shown.StarRatingView->rating(), 0);
  EXPECT_TRUE(shown.ratingBackgroundView->isDescendantOf(*shown.view()));

  // The layout pass gave the stars their shadow, and a touch keeps it.
  ASSERT_EQ(shown.StarRatingView->starLayers().size(), 5u);
  EXPECT_DOUBLE_EQ(shown.StarRatingView->starLayers()[0]->shadowOpacity, 0.7);
  ASSERT_TRUE(shown.StarRatingView->tapStar(4));
  EXPECT_DOUBLE_EQ(shown.StarRatingView->starLayers()[0]->shadowOpacity, 0.7);

  // With the prompt already shown in this session, appearances no longer count: the stored value
  // stays 0 and does not fall to -3.
  for (int i = 0; i < 3; ++i) appear();
  queue.drain();
  EXPECT_EQ(storedCounter(), 0);
}

TEST_F(RatingPromptTest, CancelRestartsTheCountAndTheNextLaunchPromptsOnItsFifthAppearance) {
  RatingViewController& shown = showPrompt();
  ASSERT_TRUE(shown.cancelRatingButton->tap());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, events::kTappedRatedAppCancel);
  EXPECT_FALSE(events[0].parameters.has_value());
  // The count restarts once the dismissal has finished.
  EXPECT_EQ(storedCounter(), 0);
  queue.drain();
  EXPECT_EQ(storedCounter(), 5);
  EXPECT_EQ(page->presentedViewController(), nullptr);

  // Not again in this process.
  for (int i = 0; i < 6; ++i) appear();
  queue.drain();
  EXPECT_EQ(storedCounter(), 5);
  EXPECT_EQ(page->presentedViewController(), nullptr);

  // The relaunch lifts the hold of the session but keeps the stored 5: four appearances leave 1,
  // and the fifth prompts.
  relaunch();
  EXPECT_EQ(storedCounter(), 5);
  for (int i = 0; i < 4; ++i) appear();
  queue.drain();
  EXPECT_EQ(storedCounter(), 1);
  EXPECT_EQ(page->presentedViewController(), nullptr);
  appear();
  queue.drain();
  EXPECT_EQ(page->presentedViewController().get(), &prompt());
  EXPECT_FALSE(ratingDone());
}

TEST_F(RatingPromptTest, ASentRatingStopsTheCountForGood) {
  // Six appearances would use up the stored 3 twice over. The done flag stops the counting itself,
  // not just the prompt, so the 3 stays.
  defaults().set(prefs::kIsRatingAlreadyDone, true);
  defaults().set(prefs::kCounterForRating, 3);
  for (int i = 0; i < 6; ++i) appear();
  queue.drain();
  EXPECT_EQ(storedCounter(), 3);
  EXPECT_EQ(page->presentedViewController(), nullptr);
}

TEST_F(RatingPromptTest, CounterIsStoredWhenAbsentAndReadWhenPresent) {
  EXPECT_FALSE(storedCounter().has_value());
  // The first read also writes the default, which is why the key exists on the next line.
  EXPECT_EQ(prompt().counterForRating(), 5);
  EXPECT_EQ(storedCounter(), 5);

  // A count left at or below 0 by an earlier process prompts at once.
  defaults().set(prefs::kCounterForRating, -2);
  EXPECT_EQ(prompt().counterForRating(), -2);
  appear();
  EXPECT_EQ(storedCounter(), -3);
  queue.drain();
  EXPECT_EQ(page->presentedViewController().get(), &prompt());
}

TEST_F(RatingPromptTest, StoredCountsKeepTheirFullWidthAndStopAtTheFloor) {
  constexpr std::int64_t kFloor = std::numeric_limits<std::int64_t>::min();
  // 1 << 32 is 4294967296, whose low 32 bits are all 0; a counter cut to that width would be due
  // at once, while the full one goes to 4294967295 and stays quiet. The floor has no smaller
  // 64-bit value below it, so it is stored again unchanged and still prompts.
  const struct {
    std::int64_t stored, after;
    bool prompts;
  } cases[] = {
      {std::int64_t{1} << 32, (std::int64_t{1} << 32) - 1, false},  // not cut to 32 bits
      {kFloor, kFloor, true},                                        // not wrapped round
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Appearances are ignored in a session that has shown the prompt, so each row starts a new one
    // before its counter is set.
    relaunch();
    defaults().set(prefs::kCounterForRating, c.stored);
    appear();
    EXPECT_EQ(storedCounter(), c.after);
    queue.drain();
    EXPECT_EQ(page->presentedViewController() != nullptr, c.prompts);
  }
}

// One answer to the prompt with the results it must have: whether the store link opens, whether
// the rating is marked done, and which alert follows.
struct SendCase {
  // Doubles as the suffix of the test's name, so it has to be unique and made of letters and
  // digits.
  const char* name;
  double rating;
  bool online;
  bool opensStore;
  bool done;
  bool thanks;  // else the no-internet alert
};

// Names the case in test listings rather than dumping its bytes.
void PrintTo(const SendCase& c, std::ostream* out) { *out << c.name; }

// The fixture already brings the googletest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class RatingSendTest : public RatingPromptTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(RatingSendTest, SendFollowsTheRatingAndTheNetwork) {
  const SendCase& c = GetParam();
  manager().loadApps(*service);  // this application's record, with its rating link
  probe->setOnline(c.online);
  RatingViewController& shown = showPrompt();
  // Set directly and not by tapStar(), as the cases include 3.5 and a value that is not a number.
  shown.StarRatingView->setRating(c.rating);
  ASSERT_TRUE(shown.sendRatingButton->tap());

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, events::kTappedRatedApp);
  ASSERT_TRUE(events[0].parameters.has_value());
  const platform::plist::Dictionary& parameters = *events[0].parameters;
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(*parameters.at(events::kParamApp).string(), events::kRatingAppCode);
  ASSERT_TRUE(parameters.at(events::kParamRating).real().has_value());
  const double logged = *parameters.at(events::kParamRating).real();
  // NaN is unequal even to itself, so a plain comparison would fail on a correctly logged value.
  if (std::isnan(c.rating))
    EXPECT_TRUE(std::isnan(logged));
  else
    EXPECT_EQ(logged, c.rating);

  queue.drain();
  EXPECT_EQ(ratingDone(), c.done);
  const std::vector<ui::Url>& opened = ui::Application::shared().openedUrls();
  if (c.opensStore) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].absoluteString(), manager().currentApp()->ratingURLPro);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, events::kTappedRatingInMenu);
  } else {
    EXPECT_TRUE(opened.empty());
  }

  std::shared_ptr<ui::AlertController> shownAlert = alert();
  ASSERT_NE(shownAlert, nullptr);
  if (c.thanks) {
    EXPECT_EQ(shownAlert->alertTitle(), "Thanks");
    EXPECT_EQ(shownAlert->message(), "");
    EXPECT_EQ(shownAlert->actionTitles(), std::vector<std::string>{"Close"});
    EXPECT_TRUE(shownAlert->tap("Close"));
    queue.drain();
    EXPECT_EQ(page->presentedViewController(), nullptr);
    // A rating that is done leaves the counter at 0, whereas the no-internet branch below restarts
    // it at 5 so that a later launch can ask again.
    EXPECT_EQ(storedCounter(), 0);
  } else {
    EXPECT_EQ(shownAlert->alertTitle(), texts::kNoInternet);
    EXPECT_TRUE(shownAlert->tap(texts::kOk));
    queue.drain();
    EXPECT_EQ(storedCounter(), 5);
    EXPECT_FALSE(ratingDone());
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The line runs at 4. Below it the user is thanked and the rating is done with or without a
// network, as 3.5 shows both ways. From 4 up the store has to open, so 4.0 online opens it, while
// 5.0 offline gets the no-internet alert and is not done. NaN goes the way of the low ratings.
INSTANTIATE_TEST_SUITE_P(
    Answers, RatingSendTest,
    ::testing::Values(SendCase{"BelowFourOnline", 3.5, true, false, true, true},
                      SendCase{"BelowFourOffline", 3.5, false, false, true, true},
                      SendCase{"FourOnline", 4.0, true, true, true, true},
                      SendCase{"FiveOffline", 5.0, false, false, false, false},
                      SendCase{"NotANumberOffline", kNaN, false, false, true, true}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shell
