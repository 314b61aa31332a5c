/*
 * Checks the paged onboarding screen through its views and calls: how pages and appearance reach
 * the widgets, how the last advance dismisses and completes, what an empty page list does, and
 * when the action button moves on. The tests share one fixture, which writes two small images into
 * a temporary directory and points the shared image lookup there for its own lifetime. A test that
 * presents needs the window from showRoot() first, and drains the queue before it expects the
 * completion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/Window.h"

namespace platform::onboard {
namespace {

using ui::Color;

class OnboardTest : public ui::UiFixture {
 protected:
  OnboardTest() {
    // Only the PNG header is read for an image's size.
    for (const char* name : {"first", "second"}) {
      // The members are made before this body runs, so the directory is already there to write
      // into.
      std::ofstream png(images.path() / (std::string(name) + ".png"), std::ios::binary);
      const unsigned char header[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                        'I',  'H', 'D', 'R', 0,    0,    0,    40,   0, 0, 0, 30};
      png.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    // The lookup captures this fixture, so it must not stay installed once the fixture is gone;
    // the destructor replaces it.
    ui::Image::setResourceLookup(
        [this](const std::string& file) -> std::optional<std::filesystem::path> {
          auto path = images.path() / file;
          if (std::filesystem::exists(path)) return path;
          return std::nullopt;
        });
  }
  ~OnboardTest() override {
    ui::Image::setResourceLookup(
        [](const std::string& file) { return Bundle::main()->pathForResource(file); });
  }

  // Images alternate and only the last button differs: pages(3) shows first, second, first, with
  // the buttons Next, Next, Start. The null tail leaves a page without an action button title or
  // action until a test sets them.
  static std::vector<OnboardPage> pages(std::size_t count) {
    std::vector<OnboardPage> made;
    for (std::size_t i = 0; i < count; ++i) {
      made.push_back({"", i % 2 ? "second" : "first", "clip", "Page " + std::to_string(i + 1),
                      i + 1 == count ? "Start" : "Next", std::nullopt, nullptr});
    }
    return made;
  }

  // The window is kept in the fixture, so the hierarchy lives until the test ends; the returned
  // root is what a test presents from.
  std::shared_ptr<ui::ViewController> showRoot() {
    window = ui::View::make<ui::Window>(ui::Rect{0, 0, 390, 844});
    window->setRootViewController(ui::ViewController::make());
    window->makeKeyAndVisible();
    return window->rootViewController();
  }

  TemporaryDirectory images{"onboard"};
  // Null in tests that do not call showRoot().
  std::shared_ptr<ui::Window> window;
};

TEST_F(OnboardTest, EachPageShowsItsContentInTheAppearance) {
  OnboardViewController::AppearanceConfiguration look;
  look.tintColor = Color::rgb(0.78, 0.49, 0);
  look.titleColor = Color::red();
  look.textColor = Color::orange();
  look.backgroundColor = Color::black();
  look.imageContentMode = ui::ContentMode::ScaleAspectFit;
  look.titleFont = ui::Font::systemFont(30, ui::FontWeight::Bold);
  look.textFont = ui::Font::systemFont(13);
  std::vector<ui::Button*> styled;
  // Records each call and sets a font the other settings do not carry, so the checks below can
  // tell that the styling really ran.
  look.advanceButtonStyling = [&styled](ui::Button& button) {
    styled.push_back(&button);
    button.titleLabel()->font = ui::Font::systemFont(20, ui::FontWeight::Semibold);
  };
  // Two pages are enough: the second is also the last, so one tap shows both the change of page
  // and the change of button title.
  std::vector<OnboardPage> items = pages(2);
  items[0].title = "Welcome";
  auto onboard = ui::ViewController::make<OnboardViewController>(items, look);

  // An assertion, since the next line dereferences the image.
  ASSERT_TRUE(onboard->imageView()->image);
  EXPECT_EQ(onboard->imageView()->image->name(), "first");
  EXPECT_EQ(onboard->imageView()->contentMode, ui::ContentMode::ScaleAspectFit);
  EXPECT_EQ(onboard->titleLabel()->text(), "Welcome");
  EXPECT_EQ(onboard->titleLabel()->textColor, Color::red());
  EXPECT_EQ(onboard->titleLabel()->font, look.titleFont);
  EXPECT_EQ(onboard->descriptionLabel()->text(), "Page 1");
  EXPECT_EQ(onboard->descriptionLabel()->textColor, Color::orange());
  EXPECT_EQ(onboard->descriptionLabel()->font, look.textFont);
  EXPECT_EQ(onboard->view()->backgroundColor(), Color::black());
  EXPECT_EQ(onboard->advanceButton()->titleForState(ui::ControlState::Normal), "Next");
  EXPECT_EQ(onboard->advanceButton()->titleColorForState(ui::ControlState::Normal), look.tintColor);
  EXPECT_EQ(onboard->advanceButton()->titleLabel()->font,
            ui::Font::systemFont(20, ui::FontWeight::Semibold));
  // One call so far, for the first page, and on the very button the controller exposes.
  EXPECT_EQ(styled, std::vector<ui::Button*>{onboard->advanceButton().get()});
  EXPECT_TRUE(onboard->actionButton()->isHidden());

  ASSERT_TRUE(onboard->advanceButton()->tap());
  EXPECT_EQ(onboard->pageIndex(), 1u);
  EXPECT_EQ(onboard->imageView()->image->name(), "second");
  // The first page's title must not linger: the second page has an empty one.
  EXPECT_EQ(onboard->titleLabel()->text(), "");
  EXPECT_EQ(onboard->descriptionLabel()->text(), "Page 2");
  EXPECT_EQ(onboard->advanceButton()->titleForState(ui::ControlState::Normal), "Start");
  // Styling runs again for the page moved to, on top of the call for the first page.
  EXPECT_EQ(styled.size(), 2u);

  // The frames leave every part inside the view and the image above the text.
  onboard->view()->setFrame({0, 0, 390, 700});
  onboard->view()->layoutIfNeeded();
  const ui::Rect bounds = onboard->view()->bounds();
  for (const auto& part : onboard->view()->subviews()) {
    const ui::Rect f = part->frame();
    // A hidden part, here the action button, takes no visible room, so its frame is not checked.
    if (part->isHidden()) continue;
    EXPECT_TRUE(f.minX() >= 0 && f.minY() >= 0 && f.maxX() <= bounds.maxX() &&
                f.maxY() <= bounds.maxY())
        << part->dumpTree();
  }
  EXPECT_LE(onboard->imageView()->frame().maxY(), onboard->descriptionLabel()->frame().minY());
  EXPECT_LE(onboard->descriptionLabel()->frame().maxY(), onboard->advanceButton()->frame().minY());
}

TEST_F(OnboardTest, TheLastAdvanceDismissesAndThenCompletesOnce) {
  auto root = showRoot();
  int completed = 0;
  auto onboard = ui::ViewController::make<OnboardViewController>(
      pages(5), OnboardViewController::AppearanceConfiguration{}, [&completed] { ++completed; });
  onboard->modalPresentationStyle = ui::ModalPresentationStyle::OverFullScreen;
  onboard->presentFrom(*root, false);
  ASSERT_EQ(root->presentedViewController(), onboard);
  EXPECT_EQ(onboard->effectiveStyle(), ui::ModalPresentationStyle::OverFullScreen);
  // Runs what the presentation queued, so that only the dismissal's work is left for the later
  // drain.
  queue.drain();

  // From index 0, four advances reach index 4, the last of five pages, with the screen still
  // presented; the fifth advance finishes it.
  for (int i = 0; i < 4; ++i) onboard->advance();
  EXPECT_EQ(onboard->pageIndex(), 4u);
  EXPECT_EQ(root->presentedViewController(), onboard);
  onboard->advance();
  EXPECT_TRUE(onboard->isFinished());
  // The presenter lets go at once, while the completion still waits in the queue; the count is
  // therefore 0 before the drain and 1 after it.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(completed, 0) << "the completion follows the dismissal";
  queue.drain();
  EXPECT_EQ(completed, 1);

  // Once finished, neither a direct call nor a tap may complete again or move the index past the
  // last page.
  onboard->advance();
  onboard->advanceButton()->tap();
  queue.drain();
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(onboard->pageIndex(), 4u);
}

TEST_F(OnboardTest, WithoutPagesItsOneButtonFinishes) {
  int completed = 0;
  auto onboard = ui::ViewController::make<OnboardViewController>(
      std::vector<OnboardPage>{}, OnboardViewController::AppearanceConfiguration{},
      [&completed] { ++completed; });
  EXPECT_EQ(onboard->imageView()->image, nullptr);
  // With no page to supply a button title, the controller falls back to its own.
  EXPECT_EQ(onboard->advanceButton()->titleForState(ui::ControlState::Normal), "Done");
  // Never presented: nothing to dismiss, so it completes at once.
  ASSERT_TRUE(onboard->advanceButton()->tap());
  EXPECT_EQ(completed, 1);
  onboard->advanceButton()->tap();
  EXPECT_EQ(completed, 1);
}

TEST_F(OnboardTest, TheActionButtonMovesOnOnlyWhenItsActionSucceedsOnItsOwnPage) {
  std::vector<OnboardPage> items = pages(3);
  // Keeps the page's completion, so the test can answer it late and more than once.
  OnboardPageCompletion done;
  items[0].actionButtonTitle = "Allow";
  items[0].action = [&done](OnboardPageCompletion completion) { done = std::move(completion); };
  items[1].actionButtonTitle = "Skip";  // no action: moves on like the advance button
  std::vector<std::string> styledTitles;
  OnboardViewController::AppearanceConfiguration look;
  look.actionButtonStyling = [&styledTitles](ui::Button& button) {
    styledTitles.push_back(button.titleForState(ui::ControlState::Normal).value_or(""));
  };
  auto onboard = ui::ViewController::make<OnboardViewController>(items, look);

  EXPECT_FALSE(onboard->actionButton()->isHidden());
  ASSERT_TRUE(onboard->actionButton()->tap());
  // Calling an empty std::function would throw, so the test stops here if the tap did not run the
  // action.
  ASSERT_TRUE(done);
  done(false);
  EXPECT_EQ(onboard->pageIndex(), 0u);
  // The same completion still counts after a failed answer, so the user can be refused first and
  // succeed later.
  done(true);
  EXPECT_EQ(onboard->pageIndex(), 1u);
  done(true);  // a second answer for a page already left
  // If the late answer counted, the index would be 2 and the second page would be skipped unseen.
  EXPECT_EQ(onboard->pageIndex(), 1u);

  ASSERT_TRUE(onboard->actionButton()->tap());
  EXPECT_EQ(onboard->pageIndex(), 2u);
  EXPECT_TRUE(onboard->actionButton()->isHidden());
  // One entry for each page that has an action title; the third page hides the button and adds
  // none, and neither do the failed and repeated answers.
  EXPECT_EQ(styledTitles, (std::vector<std::string>{"Allow", "Skip"}));
}

}  // namespace
}  // namespace platform::onboard
