/*
 * Builds the solution page as the second tab of a shown window, for the tests of the page and of
 * its sharing. A test loads video links if it needs them, then calls build, then hands over steps
 * and charts with show, which goes through the same static entry as a calculation. The helpers at
 * the top supply steps, chart rows and a link configuration.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "engine/ChartData.h"
#include "platform/material/Material.h"
#include "platform/ui/Nib.h"
#include "screens/SolutionViewController.h"
#include "screens/Toolbars.h"

namespace screens {

using Step = SolutionViewController::Step;
using ChartRow = SolutionViewController::ChartRow;

inline const char* const kLinks =
    R"({"videoTutorials": {"PLR": {"en": ["https://videos.pellor.example/watch?v=a"]}}})";

// Titles count from 1 and exponents from 0: steps(2) gives "Step 1" with x^{0} and "Step 2" with
// x^{1}.
inline std::vector<Step> steps(int count) {
  std::vector<Step> made;
  for (int i = 0; i < count; ++i) {
    made.push_back({{"title", "Step " + std::to_string(i + 1)},
                    {"latexString", "x^{" + std::to_string(i) + "}"}});
  }
  return made;
}

// The ratio decides the row's height: 2 gives 200 on a page 400 wide, while 0 is unusable and
// falls back to the table's default.
inline ChartRow chartRow(double ratio) {
  auto record =
      std::make_shared<engine::UnitCircleChartData>(30, 1, 30, 0, engine::Quadrant::first);
  record->frameRatio = ratio;
  return {record};
}

// The result page from its scene as the second page of the tab
// controller, in a shown window.
class SolutionPageTest : public ScreensFixture {
 protected:
  // The scene has to be registered before build can instantiate the page from it.
  SolutionPageTest() { SolutionViewController::registerScene(); }

  // The tab controller with a plain first page and the scene's result page
  // as the root of a shown window of the given width.
  void build(double width = 400) {
    calculate = platform::ui::ViewController::make();
    page = platform::ui::Storyboard::instantiateAs<SolutionViewController>(
        shell::scenes::kSolutionStoryboard, shell::scenes::kSolutionViewController);
    // A fatal assertion returns from the function it stands in, so it ends build here and needs a
    // void return type.
    ASSERT_TRUE(page);
    tabs = platform::ui::ViewController::make<AppPageTabBarController>(
        std::vector<std::shared_ptr<platform::ui::ViewController>>{calculate, page});
    window = showWindow({0, 0, width, 844});
    window->setRootViewController(tabs);
    queue.drain();  // the window finishes showing the tabs
    window->layoutIfNeeded();
  }
  // Tests call this before build, so the links are there when the page loads.
  void loadLinks() {
    activate(kLinks);
    manager().loadVideoTutorials(*service);
  }
  void show(std::vector<Step> given, std::vector<ChartRow> charts = {},
            std::optional<std::map<int, double>> heights = std::nullopt) {
    // The first page acts as the caller, and the page is found through its tab controller. Rows
    // without an entry in the heights map are 100 high.
    SolutionViewController::showSolution(*calculate, given, charts, "plr_info", heights, 100.0);
    window->layoutIfNeeded();
  }
  std::vector<int> rowsPerSection() {
    // Loads the view first, since the table doesn't exist before that.
    page->view();
    std::vector<int> rows;
    for (int s = 0; s < page->tableView->numberOfSections(); ++s)
      rows.push_back(page->tableView->numberOfRows(s));
    return rows;
  }
  std::shared_ptr<platform::material::TabItem> resultTab() {
    return platform::material::tabItem(*page);
  }

  // These references keep the pages alive; a test that wants the result page gone must reset both
  // the page and the tab controller.
  std::shared_ptr<platform::ui::ViewController> calculate;
  std::shared_ptr<SolutionViewController> page;
  std::shared_ptr<AppPageTabBarController> tabs;
  std::shared_ptr<platform::ui::Window> window;
};

}  // namespace screens
