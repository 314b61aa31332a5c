/*
 * Puts the calculate page into a running window and gives tests helpers to work it. build() has to
 * come before the helpers that look up fields, keys or segments, because they read the page it
 * stores. press() and selectKind() go through the controls themselves, so a test runs the same
 * handlers as a user's tap. A second build() replaces the pages, tabs, toolbar and window of the
 * first.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "platform/ui/Nib.h"
#include "screens/CalcManager.h"
#include "screens/CalculateViewController.h"
#include "screens/SolutionViewController.h"
#include "screens/Toolbars.h"

namespace screens {

// The two pages from their scenes in the tab controller, under a toolbar,
// in a shown window; the rating prompt already answered, so it stays away.
class CalculatePageFixture : public ScreensFixture {
 protected:
  // Both scenes are registered here because build() asks the storyboards for them by name. Tests
  // that reset the process or relaunch set the rating flag again before building.
  CalculatePageFixture() {
    CalculateViewController::registerScene();
    SolutionViewController::registerScene();
    defaults().set(shell::prefs::kIsRatingAlreadyDone, true);
  }

  // `withResultPage` false puts a plain page second.
  void build(bool withResultPage = true) {
    page = platform::ui::Storyboard::instantiateAs<CalculateViewController>(shell::scenes::kMainStoryboard,
                                                                            shell::scenes::kCalculateViewController);
    ASSERT_TRUE(page);
    std::shared_ptr<platform::ui::ViewController> second;
    if (withResultPage) {
      result = platform::ui::Storyboard::instantiateAs<SolutionViewController>(
          shell::scenes::kSolutionStoryboard, shell::scenes::kSolutionViewController);
      second = result;
    } else {
      // Cleared so that a result page from an earlier build() is not taken for the current one.
      // Tests check it for null.
      result = nullptr;
      second = platform::ui::ViewController::make();
    }
    tabs = platform::ui::ViewController::make<AppPageTabBarController>(
        std::vector<std::shared_ptr<platform::ui::ViewController>>{page, second});
    toolbar = platform::ui::ViewController::make<BasicToolbarController>(tabs);
    window = showWindow();
    window->setRootViewController(toolbar);
    // Work queued while the window was set up runs now, before the layout pass and the test body.
    queue.drain();
    toolbar->layoutView();
  }

  // The field of `id` in the layout of `kind`; null when that layout has none.
  std::shared_ptr<platform::textfield::DTTextField> field(const std::string& id, int kind) {
    // Indexed by kind, so 0 is modeAView and 4 is modeEView. The caller must pass 0 to 4, since
    // the index is not checked.
    std::weak_ptr<platform::ui::View>* layouts[] = {&page->modeAView, &page->modeBView, &page->modeCView,
                                                    &page->modeDView, &page->modeEView};
    auto layout = layouts[kind]->lock();
    for (const auto& f : page->allFields) {
      // The same identifier occurs in several layouts, so the parent view decides which of the
      // fields is meant.
      if (f->accessibilityIdentifier == id && f->superviewPointer() == layout.get()) return f;
    }
    return nullptr;
  }
  // Searches the keypad row by row for an exact title. An unknown title records a test failure and
  // returns null, and press() then skips the tap.
  std::shared_ptr<platform::ui::Button> key(const std::string& title) {
    for (const auto& row : page->keypadStackView->arrangedSubviews()) {
      for (const auto& view : row->subviews()) {
        auto button = platform::ui::viewCast<platform::ui::Button>(view);
        if (button && button->titleForState(platform::ui::ControlState::Normal) == title) return button;
      }
    }
    ADD_FAILURE() << "no key " << title;
    return nullptr;
  }
  void press(const std::string& title) {
    if (auto button = key(title)) button->tap();
  }
  // The segment index equals the kind, so it must not be negative: the cast would turn it into a
  // huge index.
  void selectKind(int kind) { page->segmentedControl.lock()->tapSegment(static_cast<std::size_t>(kind)); }
  int countEvents(const std::string& name) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.name == name; }));
  }

  std::shared_ptr<CalculateViewController> page;
  std::shared_ptr<SolutionViewController> result;
  std::shared_ptr<AppPageTabBarController> tabs;
  std::shared_ptr<BasicToolbarController> toolbar;
  std::shared_ptr<platform::ui::Window> window;
};

}  // namespace screens
