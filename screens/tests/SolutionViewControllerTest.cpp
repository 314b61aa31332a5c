/*
 * Checks the result page's life: empty and refused at first, filled by a calculation, emptied
 * again by a clear. The static showSolution starts from the calculate page, finds the result page
 * through the tab controller, hands it the data and selects its tab. The tests observe the outcome
 * through sections, row heights, buttons, tab state and constraints. Other cases cover calls that
 * must change nothing, a notification posted after the page is destroyed, and a scene that lacks a
 * needed constraint.
 */
#include "screens/SolutionViewController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SolutionPageFixture.h"
#include "content/Names.h"
#include "dialogs/ManualViewController.h"
#include "dialogs/VideoCollectionTableViewCell.h"
#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"
#include "screens/ChartTableViewCell.h"
#include "screens/StepCells.h"
#include "screens/Toolbars.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace material = platform::material;
using Step = SolutionViewController::Step;
using ChartRow = SolutionViewController::ChartRow;

// Counts the animation calls the page schedules.
class CountingChartCell : public ChartTableViewCell {
 public:
  // Replaces the drawing with a count, so the time of the call can be tested without looking at
  // the animation.
  void animateCharts() override { ++*animations; }
  // Shared with the test, which has no hold on the cell the table creates. It must be set before
  // the cell is asked to animate.
  std::shared_ptr<int> animations;
};

TEST_F(SolutionPageTest, BeforeTheFirstCalculationThePageIsEmptyAndItsTabRefused) {
  build();
  // One section without rows, not zero sections.
  EXPECT_EQ(rowsPerSection(), std::vector<int>{0});
  EXPECT_FALSE(resultTab()->isEnabled());
  EXPECT_EQ(resultTab()->titleColorForState(ui::ControlState::Normal), AppColor::gray());
  EXPECT_EQ(resultTab()->titleForState(ui::ControlState::Normal), "Result");
  // A tap is refused while the tab is disabled, but the direct selection below still gets through,
  // so the page itself has to hide its buttons.
  EXPECT_FALSE(tabs->tapTab(1));
  EXPECT_EQ(tabs->selectedIndex(), 0);

  tabs->select(1);  // shown by other means, it still offers nothing to share
  EXPECT_TRUE(page->shareButton->isHidden());
  EXPECT_TRUE(page->manualButton.lock()->isHidden());
}

TEST_F(SolutionPageTest, SectionsFollowStepsChartsAndVideoLinks) {
  struct Case {
    bool steps, charts, videos;
    std::vector<int> rows;
    // Cell class per section.
    std::vector<std::string> cells;
  };
  const std::string step = "SolutionStepTableViewCell", chart = "ChartTableViewCell",
                    video = "VideoCollectionTableViewCell";
  // Section 0 belongs to the steps and stays, empty, when there are none. Section 1 then holds the
  // two charts, or the single video row if links exist as well, so {0, 2} turns into {0, 1}; links
  // alone add nothing. With steps present, charts and videos each get a section of their own.
  const Case cases[] = {
      {false, false, false, {0}, {}},
      {false, false, true, {0}, {}},
      {false, true, false, {0, 2}, {"", chart}},
      {false, true, true, {0, 1}, {"", video}},
      {true, false, false, {3}, {step}},
      {true, false, true, {3, 1}, {step, video}},
      {true, true, false, {3, 2}, {step, chart}},
      {true, true, true, {3, 2, 1}, {step, chart, video}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.steps << test.charts << test.videos);
    // Starts each case from a fresh context, so links loaded for one case don't reach the next.
    shell::ProcessContext::reset(options());
    ScreensState::current();
    if (test.videos) loadLinks();
    build();
    std::vector<ChartRow> charts;
    if (test.charts) charts = {chartRow(2), chartRow(2)};
    if (test.steps) {
      show(steps(3), charts);
      EXPECT_EQ(tabs->selectedIndex(), 1);
      EXPECT_TRUE(resultTab()->isEnabled());
    } else {
      // No calculation hands over charts alone; set them as a caller would.
      page->chartSteps = charts;
      tabs->select(1);
    }
    EXPECT_EQ(rowsPerSection(), test.rows);
    for (std::size_t s = 0; s < test.cells.size(); ++s) {
      // An empty name marks a section that has no row to ask for.
      if (test.cells[s].empty()) continue;
      auto cell = page->cellForRow(*page->tableView, {static_cast<int>(s), 0});
      ASSERT_TRUE(cell) << s;
      EXPECT_EQ(cell->className(), test.cells[s]) << s;
    }
  }
}

TEST_F(SolutionPageTest, RowHeightsComeFromTheTableTheConfigurationTheVideoAndTheChartRatio) {
  loadLinks();
  build(400);
  // Four sources of height in one table: step 0 has its own entry of 44, step 1 has none and takes
  // the default of 100, the charts go by their ratio, and the video row by the page's width.
  show(steps(2), {chartRow(2), chartRow(0)}, std::map<int, double>{{0, 44}});
  const auto& table = *page->tableView;
  EXPECT_EQ(table.rectForRow({0, 0}).height(), 44);
  EXPECT_EQ(table.rectForRow({0, 1}).height(), 100);
  EXPECT_EQ(table.rectForRow({1, 0}).height(), 200);
  EXPECT_EQ(table.rectForRow({1, 1}).height(), 100);  // no usable ratio: the default height
  EXPECT_EQ(table.rectForRow({2, 0}).height(), 400);  // as wide as the root view
}

TEST_F(SolutionPageTest, ThePageKeepsItsOwnCopyAndClearAllEmptiesIt) {
  loadLinks();
  build();
  std::vector<Step> handed = steps(2);
  show(handed, {chartRow(2)});
  handed.clear();  // the calculate page empties its collector right after
  EXPECT_EQ(page->solutionSteps.size(), 2u);
  EXPECT_FALSE(page->shareButton->isHidden());
  EXPECT_FALSE(page->manualButton.lock()->isHidden());
  ASSERT_TRUE(page->tableView->tableFooterView());
  EXPECT_GT(page->tableView->tableFooterView()->frame().height(), 0);

  page->clearAll();
  EXPECT_EQ(rowsPerSection(), std::vector<int>{0});
  // The links survive a clear, yet without steps or charts they get no section, which is why the
  // table above is down to zero rows.
  EXPECT_FALSE(page->videoUrlStrings.empty());
  EXPECT_TRUE(page->chartSteps.empty());
  EXPECT_FALSE(page->manualImageName);
  EXPECT_FALSE(page->tableView->tableFooterView());
  EXPECT_FALSE(resultTab()->isEnabled());
  EXPECT_EQ(resultTab()->titleColorForState(ui::ControlState::Normal), AppColor::gray());
  EXPECT_EQ(tabs->selectedIndex(), 0);

  // The notification the calculate page posts does the same.
  show(steps(1));
  // The queue isn't drained afterwards: the page has to be empty by the time the post returns.
  context().notificationCenter().post(shell::notifications::kClearCurrentCalculation);
  EXPECT_TRUE(page->solutionSteps.empty());
  EXPECT_EQ(tabs->selectedIndex(), 0);
}

TEST_F(SolutionPageTest, AClearPostedAfterThePageIsGoneFindsNothing) {
  build();
  std::weak_ptr<SolutionViewController> gone = page;
  // Taking the tab controller out of the window drops the window's reference; the drain releases
  // what queued work may still hold, and the two resets drop the fixture's own.
  window->setRootViewController(ui::ViewController::make());
  queue.drain();
  page.reset();
  tabs.reset();
  // If the page were still alive, the posts below would show nothing about a destroyed one.
  ASSERT_TRUE(gone.expired());
  context().notificationCenter().post(shell::notifications::kClearCurrentCalculation);
  context().notificationCenter().post(shell::notifications::kClearCurrentCalculation);
}

TEST_F(SolutionPageTest, ShowSolutionChangesNothingWithoutAHostAPageOrSteps) {
  build();
  auto loose = ui::ViewController::make();
  // This controller stands in no tab controller, so there is nowhere to show the steps.
  SolutionViewController::showSolution(*loose, steps(1), std::vector<ChartRow>{}, "plr_info", std::nullopt, 100);
  SolutionViewController::showSolution(*calculate, std::nullopt, std::vector<ChartRow>{}, "plr_info", std::nullopt,
                                       100);
  EXPECT_TRUE(page->solutionSteps.empty());
  EXPECT_EQ(tabs->selectedIndex(), 0);

  // Here a tab controller exists but its second page is a plain one, so the tab must not change
  // even though steps are given.
  auto other = ui::ViewController::make<AppPageTabBarController>(
      std::vector<std::shared_ptr<ui::ViewController>>{calculate, ui::ViewController::make()});
  other->view();
  SolutionViewController::showSolution(*calculate, steps(1), std::vector<ChartRow>{}, "plr_info", std::nullopt, 100);
  EXPECT_EQ(other->selectedIndex(), 0);

  // Steps without a chart list: no charts.
  build();
  SolutionViewController::showSolution(*calculate, steps(1), std::nullopt, std::nullopt, std::nullopt, 80);
  EXPECT_EQ(rowsPerSection(), std::vector<int>{1});
  // The last argument becomes the table's row height, and steps alone are enough to select the
  // tab.
  EXPECT_EQ(page->tableView->rowHeight, 80);
  EXPECT_EQ(tabs->selectedIndex(), 1);
}

TEST_F(SolutionPageTest, TheManualOpensOnlyWithAnImageName) {
  build();
  SolutionViewController::showSolution(*calculate, steps(1), std::vector<ChartRow>{}, "", std::nullopt, 100);
  EXPECT_TRUE(page->manualButton.lock()->isHidden());
  // Called directly, past the hidden button: the method has its own check for an empty name.
  page->presentManual();
  EXPECT_FALSE(page->presentedViewController());

  // Back to the first tab, so the next calculation brings the page up anew and sets the button
  // again.
  tabs->select(0);
  show(steps(1));
  auto manualButton = page->manualButton.lock();
  EXPECT_FALSE(manualButton->isHidden());
  ASSERT_TRUE(manualButton->tap());
  queue.drain();
  auto manual = std::dynamic_pointer_cast<shell::ManualViewController>(page->presentedViewController());
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->imageName, "plr_info");
  EXPECT_EQ(manual->modalPresentationStyle, ui::ModalPresentationStyle::PageSheet);
}

TEST_F(SolutionPageTest, TheTableIsThePagesWidthAndEndsAboveTheSafeArea) {
  build(400);
  // Set before the tab is selected, so the inset is known when the page is laid out for display.
  window->safeAreaInsets.bottom = 34;
  tabs->select(1);
  EXPECT_EQ(page->bottomBannerConstraint->constant, 34);
  EXPECT_EQ(page->tableView->frame().maxY(), page->view()->bounds().height() - 34);
  // The share button ends 16 above the table's lower edge, so it moves up with the safe area too.
  EXPECT_EQ(page->shareButton->frame().maxY(), page->view()->bounds().height() - 34 - 16);

  // Counting the matches proves that the constraint exists and that there is one of it; the loop
  // alone would pass with none.
  int found = 0;
  for (const auto& constraint : page->view()->constraints()) {
    if (constraint->secondItem() == page->tableView &&
        constraint->secondAttribute() == ui::LayoutAttribute::Trailing) {
      EXPECT_EQ(constraint->constant, -50);
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(page->tableView->frame().minX(), 0);
  EXPECT_EQ(page->tableView->frame().maxX(), page->view()->bounds().width());
}

TEST_F(SolutionPageTest, AChartRowAnimatesHalfASecondAfterItIsShown) {
  auto animations = std::make_shared<int>(0);
  // Puts a counting cell in place of the real one. This has to happen before the table asks for
  // its first chart cell, and the factory holds its own reference to the counter for as long as it
  // is registered.
  ui::Nib::registerNib(kChartTableViewCellNib, [animations](ui::Object*) {
    auto cell = ui::View::make<CountingChartCell>();
    cell->animations = animations;
    return cell;
  });
  build();
  show(steps(1), {chartRow(2)});
  EXPECT_EQ(*animations, 0);
  advance(0.49);
  EXPECT_EQ(*animations, 0);
  // 0.49 seconds were still too early; this brings the total to 0.51, just past the half second.
  advance(0.02);
  EXPECT_GE(*animations, 1);
}

// The scene without the table's trailing constraint is a broken build of
// our own and stops the program.
class BrokenSolutionViewController : public SolutionViewController {
 public:
  void loadView() override {
    // The base loads the scene first, so the constraints exist and asking for the view here
    // doesn't load it again.
    SolutionViewController::loadView();
    // Walks over a copy, because removing a constraint changes the view's own list during the
    // loop.
    for (const auto& constraint : std::vector(view()->constraints())) {
      if (constraint->secondAttribute() == ui::LayoutAttribute::Trailing) view()->removeConstraint(constraint);
    }
  }
};

TEST_F(SolutionPageTest, AMissingTrailingConstraintStopsTheProgram) {
  // This style runs the test anew in a fresh process instead of going on from a fork of this one,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The text is matched as a regular expression against what the dying process writes to stderr,
  // so it has to follow the page's own message.
  EXPECT_DEATH(ui::ViewController::make<BrokenSolutionViewController>()->view(),
               "Der trailing Constraint der tableView wurde nicht gefunden.");
}

}  // namespace
}  // namespace screens
