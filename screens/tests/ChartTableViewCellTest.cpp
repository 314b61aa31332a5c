/*
 * Checks how a chart cell sizes its chart from the host's width and the record's ratio, which
 * layout path configure takes, and how it replaces what the row held before. Small builders supply
 * spline, line and unit circle records, and PlacingCell swaps the drawing for plain framed views
 * and call counters. The remaining tests read the value out of a distribution record and make the
 * cell from its nib.
 */
#include "screens/ChartTableViewCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ScreensFixture.h"
#include "platform/ui/Nib.h"

namespace screens {
namespace {

namespace ui = platform::ui;
using engine::ChartDataRef;

ChartDataRef spline(double ratio = 1.5) {
  auto record = std::make_shared<engine::CommonSplineChartData>("s", "n", "#000000",
                                                                std::vector<engine::Point>{{0, 0}, {1, 1}}, 1.0);
  record->frameRatio = ratio;
  return record;
}

ChartDataRef line() {
  return std::make_shared<engine::LineChartData>("l", "n", "#000000", engine::Point{0, 0}, engine::Point{1, 1},
                                                 std::vector<engine::Point>{}, 2);
}

ChartDataRef unitCircle() {
  return std::make_shared<engine::UnitCircleChartData>(30, 1, 30, 0, engine::Quadrant::first);
}

// Builds a plain view at the chart frame for every record it is offered,
// so the cell's own placing and clearing can be seen.
class PlacingCell : public ChartTableViewCell {
 public:
  std::shared_ptr<ui::View> layoutCharts(const ChartDataRef& record, ui::View& host) override {
    ++singleCalls;
    // The guard must come first, since chartFrame takes the record by reference. Both null
    // results, for an absent record and for one without a frame, send configure on to the spline
    // path.
    if (!record) return nullptr;
    auto frame = chartFrame(*record, host);
    return frame ? ui::View::make(*frame) : nullptr;
  }
  std::shared_ptr<ui::View> layoutSplineCharts(const std::vector<ChartDataRef>&, ui::View&) override {
    ++splineCalls;
    return nullptr;
  }
  int singleCalls = 0;
  int splineCalls = 0;
};

class ChartTableViewCellTest : public ScreensFixture {
 protected:
  std::shared_ptr<ui::View> host = ui::View::make(ui::Rect{0, 0, 400, 800});
};

TEST_F(ChartTableViewCellTest, ChartFrameFollowsTheHostWidthAndTheRatio) {
  // At a width of 400 the chart is 360 wide, with 20 free on either side, and half as high, 180.
  // With 10 above and 10 below, that makes the row height of 200.
  EXPECT_EQ(ChartTableViewCell::chartFrame(*unitCircle(), *host), (ui::Rect{20, 10, 360, 180}));
  EXPECT_EQ(ChartTableViewCell::rowHeight({unitCircle(), line()}, 400), 200);

  // NaN compares false with every number, so a test such as "ratio <= 0" alone would let it
  // through.
  for (double ratio : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    SCOPED_TRACE(ratio);
    EXPECT_FALSE(ChartTableViewCell::chartFrame(*spline(ratio), *host));
    EXPECT_FALSE(ChartTableViewCell::rowHeight({spline(ratio)}, 400));
  }
  EXPECT_FALSE(ChartTableViewCell::rowHeight({}, 400));
  EXPECT_FALSE(ChartTableViewCell::rowHeight({nullptr}, 400));
}

TEST_F(ChartTableViewCellTest, ListsNoBuilderTakesLeaveTheRowEmpty) {
  struct Case {
    const char* name;
    std::vector<ChartDataRef> records;
  };
  const Case cases[] = {
      {"empty", {}},
      {"spline and line", {spline(), line()}},
      {"spline with an unusable ratio", {spline(0)}},
      {"absent entry", {nullptr}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ChartTableViewCell cell;
    cell.configure(test.records, *host);
    // The cell keeps the list even when it draws nothing, so a filled chartData does not mean that
    // a chart is shown.
    EXPECT_EQ(cell.chartData, test.records);
    EXPECT_TRUE(cell.contentView()->subviews().empty());
    cell.animateCharts();  // nothing to animate, nothing to crash
  }
}

TEST_F(ChartTableViewCellTest, ConfigureTriesTheSingleRecordThenTheSplinePathAndClearsTheRow) {
  PlacingCell cell;
  // A leftover view: were it not cleared, the count after configure would be 2.
  cell.contentView()->addSubview(ui::View::make());
  cell.configure({unitCircle()}, *host);
  ASSERT_EQ(cell.contentView()->subviews().size(), 1u);
  EXPECT_EQ(cell.contentView()->subviews()[0]->frame(), (ui::Rect{20, 10, 360, 180}));
  EXPECT_EQ(cell.splineCalls, 0);

  cell.configure({unitCircle()}, *host);
  EXPECT_EQ(cell.contentView()->subviews().size(), 1u);

  // Several records skip the single path; a failed single record falls
  // through to the spline path, which gives nothing here.
  cell.configure({unitCircle(), unitCircle()}, *host);
  EXPECT_TRUE(cell.contentView()->subviews().empty());
  EXPECT_EQ(cell.singleCalls, 2);
  // A ratio of 0 gives no frame, so layoutCharts returns null and the spline path is asked: its
  // second call, after the one for the pair.
  cell.configure({spline(0)}, *host);
  EXPECT_EQ(cell.singleCalls, 3);
  EXPECT_EQ(cell.splineCalls, 2);
  EXPECT_TRUE(cell.contentView()->subviews().empty());
}

TEST_F(ChartTableViewCellTest, PresentationValueIsTheLastNumberOfTheFirstRow) {
  auto record = [](std::vector<engine::Point> data) {
    return engine::DistributionFunctionChartData("d", "F", "k", "#000000", std::move(data), true, false);
  };
  EXPECT_EQ(ChartTableViewCell::presentationValue(record({{0, 0.25}, {1, 1}})), 0.25);
  EXPECT_FALSE(ChartTableViewCell::presentationValue(record({})));
  // An empty first row gives no value, and the second row's 1 is not taken in its place.
  EXPECT_FALSE(ChartTableViewCell::presentationValue(record({{}, {1, 1}})));
}

TEST_F(ChartTableViewCellTest, TheNibMakesAnEmptyChartCell) {
  ChartTableViewCell::registerNib();
  ChartTableViewCell::registerNib();  // again: harmless
  auto cell = std::dynamic_pointer_cast<ChartTableViewCell>(ui::Nib::instantiate(kChartTableViewCellNib));
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->chartData.empty());
}

}  // namespace
}  // namespace screens
