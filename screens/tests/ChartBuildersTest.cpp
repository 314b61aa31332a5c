/*
 * Checks that chart records turn into finished charts with the right options, geometry and views.
 * The first tests pin the helpers the charts rest on: evenly spaced tick values and the labels for
 * multiples of π. The middle ones hand a record to a builder, then read back the options it stored
 * in the chart view and, for some charts, the geometry laid out from them. The last two go further
 * out, passing records through a table cell and painting the builders' views into PNG files.
 * Interface style and text measurer are shared global state, so the tests that change them do so
 * before building.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "platform/render/Renderer.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/TextMeasurer.h"
#include "screens/AreaChartManager.h"
#include "screens/ChartTableViewCell.h"
#include "screens/ChartOptions.h"
#include "screens/LineChartManager.h"
#include "screens/SplineChartManager.h"

namespace screens {
namespace {

namespace charts = platform::charts;
namespace ui = platform::ui;
using engine::Point;
using engine::TrigonometricType;

constexpr double kPi = std::numbers::pi;
// The origin is not zero, so a test can tell the container's frame from the frame of the chart
// inside it, which has the same size but starts at 0,0.
const ui::Rect kFrame{20, 10, 360, 240};

// Dereferences without a check, so the view must already have been given options. The reference
// points into the view's options, so callers keep the view alive while reading it.
const charts::AAOptions& optionsOf(const charts::AAChartView& view) {
  return *view.chartOptions();
}

// Reads the radius set for the whole plot, not the one a single series may set for itself. Every
// link of the chain must be present.
double seriesMarkerRadius(const charts::AAOptions& options) {
  return options.plotOptions()->series()->marker()->radius().value();
}

// The list and the count are separate functions that must agree on which strides are valid, so
// each row is put through both.
TEST(ChartStrideTest, ValuesFromStartThroughEnd) {
  struct Case {
    double start, end, step;
    std::vector<double> values;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values are compared exactly, rounding included: three steps of 0.3 give 0.8999999999999999 in
  // doubles, and the next value, about 1.2, lies past the end. A stride that is not finite, has a
  // zero step or leads away from the end gives an empty list rather than an endless loop.
  const Case kCases[] = {
      {-4, 4, 1, {-4, -3, -2, -1, 0, 1, 2, 3, 4}},
      {0, 1, 0.25, {0, 0.25, 0.5, 0.75, 1}},
      {4, -4, -2, {4, 2, 0, -2, -4}},
      {0, 1, 0.3, {0, 0.3, 0.6, 0.8999999999999999}},  // the end is not hit
      {3, 3, 1, {3}},
      {1, 0, 1, {}},  // walking away from the end
      {0, 1, 0, {}},
      {0, 1, nan, {}},
      {0, 1, inf, {}},
      {0, inf, 1, {}},
      {nan, 1, 1, {}},
      {0, 1e12, 1, {}},  // more values than anyone can draw
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.start << " " << test.end << " " << test.step);
    EXPECT_EQ(strideValues(test.start, test.end, test.step), test.values);
    EXPECT_EQ(strideCount(test.start, test.end, test.step), test.values.size());
  }
  // Both ends count, so 0 to kMaxStrideCount - 1 by 1 is exactly the largest allowed count. One
  // value more gives 0, not a list cut off at the limit.
  EXPECT_EQ(strideCount(0, double(kMaxStrideCount - 1), 1), kMaxStrideCount);
  EXPECT_EQ(strideCount(0, double(kMaxStrideCount), 1), 0u);
}

TEST(ChartPiLabelTest, MultiplesOfHalfPi) {
  struct Case {
    double halfSteps;
    const char* label;
  };
  // The first number counts half steps of π, and the label is the reduced form: 2 halves print as
  // "π", 3 as "3π/2", 6 as "3π".
  const Case kCases[] = {{-3, "-3π/2"}, {-2, "-π"}, {-1, "-π/2"}, {0, "0"},   {1, "π/2"},
                         {2, "π"},      {3, "3π/2"}, {4, "2π"},    {6, "3π"}, {-4, "-2π"}};
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.label);
    // The axis ticks sit every 1.5705, a little short of π/2.
    EXPECT_EQ(piMultipleLabel(test.halfSteps * 1.5705), test.label);
    // The exact multiple must give the same label as the slightly short tick, so the function has
    // to round to the nearest half π rather than look for equality.
    EXPECT_EQ(piMultipleLabel(test.halfSteps * kPi / 2), test.label);
  }
  EXPECT_EQ(piMultipleLabel(kPi / 4), "π/2");  // halves round up, as the script's Math.round
  // This is -0.5 half steps. Rounding halves up gives 0, whereas std::round goes away from zero to
  // -1 and would lead to "-π/2".
  EXPECT_EQ(piMultipleLabel(-kPi / 4), "0");
  // A value this large has no meaningful count of half steps, so it is printed as a plain number,
  // and so is NaN below.
  EXPECT_EQ(piMultipleLabel(1e300), "1e+300");
  EXPECT_EQ(piMultipleLabel(std::numeric_limits<double>::quiet_NaN()), "nan");
}

class ChartBuildersTest : public ScreensFixture {};

TEST_F(ChartBuildersTest, SharedOptionsOfEveryChart) {
  // Limits go in as maximum, then minimum: 3, -3 ends up as an x axis minimum of -3. The y axis
  // gets no limits, so the two axes can be compared further down.
  charts::AAOptions o = chartOptions(baseChartModel().title("T"), "x", 3, -3, "y", std::nullopt,
                                     std::nullopt, false);
  EXPECT_EQ(o.chart().spacing(), (charts::AASpacing{20, 10, 20, 20}));
  EXPECT_EQ(o.chart().borderRadius(), 2);
  EXPECT_EQ(o.chart().plotBorderWidth(), 1);
  EXPECT_EQ(o.chart().borderWidth(), 0);
  EXPECT_EQ(o.chart().noDataStyle()->color(), "red");
  EXPECT_EQ(o.chart().noDataStyle()->fontSize(), 20);
  EXPECT_EQ(o.chart().noDataStyle()->maxLines(), 2);
  EXPECT_EQ(o.chart().backgroundColor(), "#ffffff");
  EXPECT_EQ(o.title().style().color(), "#8e8e93");
  EXPECT_TRUE(o.legend().enabled());
  // In Highcharts a legendItemClick handler that returns false cancels the default action, so
  // clicking a legend entry does not hide its series.
  EXPECT_EQ(o.plotOptions()->series()->events()->legendItemClick(),
            "function () { return false; }");
  EXPECT_EQ(o.lang()->resetZoom(), "重置缩放比例");
  EXPECT_EQ(o.lang()->thousandsSep(), ",");
  for (const charts::AAAxis* axis : {&o.xAxis(), &o.yAxis()}) {
    EXPECT_EQ(axis->crosshair()->dashStyle(), "longDashDotDot");
    EXPECT_EQ(axis->crosshair()->width(), 1.5);
    EXPECT_EQ(axis->crosshair()->color(), "#000000");
    EXPECT_EQ(axis->gridLineColor(), "#8e8e93");
    EXPECT_EQ(axis->gridLineWidth(), 0.5);
    EXPECT_EQ(axis->minorGridLineWidth(), 0.25);
    EXPECT_EQ(axis->labels().style().color(), "#8e8e93");
    EXPECT_EQ(axis->offset(), 0);
  }
  EXPECT_EQ(o.xAxis().min(), -3);
  // This asks whether the limit is absent, not whether it is zero. Without limits there is no
  // major step to divide, so the minor interval is left automatic.
  EXPECT_FALSE(o.yAxis().min());
  EXPECT_TRUE(o.yAxis().minorTickInterval()->isAutomatic());

  // A maximum of 0 gives a step of 0: the limits count as absent.
  charts::AAAxis flat = yAxisOptions("y", -0.0, 0);
  // The major step follows the maximum: 4 gives 1 and 2 gives 0.5 in the charts below, so 0 gives
  // 0, a step that yields no tick values at all.
  EXPECT_FALSE(flat.min());
  EXPECT_FALSE(flat.tickPositions());
  EXPECT_TRUE(flat.minorTickInterval()->isAutomatic());
}

TEST_F(ChartBuildersTest, TooltipNamesTheAxesAndIsBoxedOnlyInTheDark) {
  charts::AATooltip light = tooltipOptions("x", "P(X)");
  // The axis names are put in as plain text, while {point.key} and {point.y} stay as placeholders
  // that the chart fills in for the touched point.
  EXPECT_EQ(light.headerFormat(), "x: {point.key}<br/>");
  EXPECT_EQ(light.pointFormat(), "P(X): {point.y}<br/>");
  EXPECT_FALSE(light.backgroundColor());
  EXPECT_FALSE(light.shadow());

  // The style is read while the options are being built, so it has to be set before the call.
  // Options already built keep the colours they were given.
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
  charts::AATooltip dark = tooltipOptions("x", "y");
  EXPECT_EQ(dark.backgroundColor(), "#000000");
  EXPECT_EQ(dark.borderColor(), "#ffffff");
  EXPECT_EQ(dark.borderWidth(), 0.5);
  EXPECT_EQ(dark.style().color(), "#ffffff");
  EXPECT_EQ(dark.shadow(), false);
  EXPECT_EQ(dark.headerFormat(), "x: {point.key}<br/>");
}

TEST_F(ChartBuildersTest, LineChartOverSymmetricAxes) {
  // The last argument is the axis limit, and only its size counts: -4 still gives axes from -4 to
  // 4, not reversed ones.
  engine::LineChartData record("Line", "f(x)", "#5774f7", {-2, -3}, {2, 1}, {{0, -1}, {1, 0}}, -4);
  auto view = LineChartManager::buildLineChart(record, kFrame);
  ASSERT_TRUE(view && view->chartView && view->contentView);
  EXPECT_EQ(view->frame(), kFrame);
  EXPECT_EQ(view->chartView->frame(), (ui::Rect{0, 0, 360, 240}));
  EXPECT_FALSE(view->chartView->scrollEnabled);
  EXPECT_FALSE(view->aaChartView);
  EXPECT_FALSE(view->aaChartModel);

  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(o.chart().type(), charts::AAChartType::Line);
  // The number is pinned as well as the enumerator, so reordering the enum fails here even though
  // code using the names would still compile.
  EXPECT_EQ(static_cast<int>(o.chart().type()), 4);
  EXPECT_EQ(o.title().text(), "Line");
  EXPECT_EQ(o.colors(), std::vector<std::string>{"#5774f7"});
  const std::vector<double> ticks{-4, -3, -2, -1, 0, 1, 2, 3, 4};
  for (const charts::AAAxis* axis : {&o.xAxis(), &o.yAxis()}) {
    EXPECT_EQ(axis->min(), -4);
    EXPECT_EQ(axis->max(), 4);
    EXPECT_EQ(axis->tickPositions(), ticks);
    // A fifth of the major step of 1. The comparison is made in float precision, so an interval
    // computed in single precision passes as well.
    EXPECT_FLOAT_EQ(static_cast<float>(axis->minorTickInterval()->value()), 0.2f);
  }
  EXPECT_EQ(o.xAxis().title().text(), "x");
  EXPECT_EQ(o.yAxis().title().text(), "f(x)");
  // The line and its marked points are separate series: the first holds just the two end points,
  // the second the points to be emphasised.
  ASSERT_EQ(o.series().size(), 2u);
  EXPECT_EQ(o.series()[0].data(), (std::vector<Point>{{-2, -3}, {2, 1}}));
  EXPECT_EQ(o.series()[1].data(), record.markedPoints);
  EXPECT_EQ(o.series()[1].marker()->radius(), 5);
  EXPECT_EQ(o.series()[1].marker()->lineWidth(), 0);
  // The plot-wide radius of 0 hides markers on the line itself. The marked points show only
  // because their series overrides it with 5.
  EXPECT_EQ(seriesMarkerRadius(o), 0);

  // What the view paints: both axes from -4 to 4 on the given ticks, only the
  // marked points with markers.
  auto geometry = view->chartView->chartGeometry();
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->xAxis.ticks, ticks);
  EXPECT_EQ(geometry->yAxis.ticks, ticks);
  EXPECT_EQ(geometry->yAxis.min, -4);
  EXPECT_TRUE(geometry->series[0].markers.empty());
  EXPECT_EQ(geometry->series[1].markers.size(), 2u);
}

TEST_F(ChartBuildersTest, SineSamplesAndPiLabels) {
  engine::TrigonometricChartData record(2 * kPi, 0, 2 * kPi, 1, TrigonometricType::sin);
  auto points = SplineChartManager::trigonometricPoints(record);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 65u);  // n = 64
  EXPECT_EQ(points->front(), (Point{0, 0}));
  // The range of 2π over 64 intervals is 0.09817, shortened to 0.098. The last sample therefore
  // lies at 64 · 0.098 = 6.272, a little before 2π at 6.283.
  EXPECT_DOUBLE_EQ((*points)[1][0], 0.098);
  EXPECT_DOUBLE_EQ(points->back()[0], 0.098 * 64);
  EXPECT_NEAR(points->back()[0], 6.272, 1e-12);
  EXPECT_EQ((*points)[16], (Point{0.098 * 16, 1}));  // sin(1.568) = 0.99999… rounds to 1

  auto view = SplineChartManager::buildTrigonometricChart(record, kFrame);
  ASSERT_TRUE(view);
  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(static_cast<int>(o.chart().type()), 5);
  EXPECT_EQ(o.title().text(), "Sin");
  EXPECT_EQ(o.colors(), std::vector<std::string>{"#FF0000"});
  ASSERT_EQ(o.series().size(), 1u);
  EXPECT_EQ(o.series()[0].name(), "sin(x)");
  EXPECT_EQ(o.yAxis().title().text(), "sin(x)");
  // The fixed interval is what puts ticks near the multiples of π/2. No limits or minor ticks are
  // set alongside it.
  EXPECT_EQ(o.xAxis().tickInterval(), 1.5705);
  EXPECT_FALSE(o.xAxis().min());
  EXPECT_FALSE(o.xAxis().minorTickInterval());
  EXPECT_EQ(o.xAxis().labels().formatter(), kPiLabelFormatterScript);
  EXPECT_FALSE(o.yAxis().min());

  auto geometry = view->chartView->chartGeometry();
  ASSERT_TRUE(geometry);
  std::vector<std::string> labels;
  for (const auto& run : geometry->xAxis.labels) labels.push_back(run.text);
  // The samples end at 6.272 but the fourth interval ends at 4 · 1.5705 = 6.282, so seeing "2π"
  // shows that the axis runs on to the next tick.
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "π/2", "π", "3π/2", "2π"}));
}

TEST_F(ChartBuildersTest, TrigonometricLooksAndSampleCounts) {
  struct Case {
    std::optional<double> length;
    double offset;
    TrigonometricType type;
    std::size_t points;
  };
  // There is always one more point than there are intervals: 4 give 5 points, 64 give 65, 800 give
  // 801 and the cap of 20,000 gives 20,001. The cap keeps huge lengths such as 1e300 from asking
  // for endless samples.
  const Case kCases[] = {
      {0, 0, TrigonometricType::sin, 5},              // nothing to cover: the least count
      {kPi / 8, 0, TrigonometricType::cos, 5},        // a quarter of π/8 is fine enough
      {kPi, -kPi, TrigonometricType::cos, 65},        // the offset lengthens the range
      {2 * kPi, 0, TrigonometricType::tan, 801},      // 200·(2π)²/π² samples
      {1000, 0, TrigonometricType::tan, 20'001},      // held to the most samples
      {-10, 0, TrigonometricType::tan, 5},            // a negative length: no bound, least count
      {0, 0, TrigonometricType::tan, 5},              // no length: no bound either
      {1e300, 0, TrigonometricType::sin, 20'001},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << *test.length << " " << static_cast<int>(test.type));
    engine::TrigonometricChartData record(test.length, test.offset, 2 * kPi, 1, test.type);
    auto points = SplineChartManager::trigonometricPoints(record);
    ASSERT_TRUE(points);
    EXPECT_EQ(points->size(), test.points);
    // The start is compared exactly, so the offset must be used as given. Rounding -π in the way
    // the sample step is rounded would fail here.
    EXPECT_EQ(points->front()[0], test.offset);
  }

  engine::TrigonometricChartData cosine(kPi, 0, 2 * kPi, 3, TrigonometricType::cos);
  auto view = SplineChartManager::buildTrigonometricChart(cosine, kFrame);
  ASSERT_TRUE(view);
  EXPECT_EQ(optionsOf(*view->chartView).title().text(), "Cos");
  EXPECT_EQ(optionsOf(*view->chartView).series()[0].name(), "cos(x)");
  EXPECT_EQ(optionsOf(*view->chartView).colors(), std::vector<std::string>{"#000CFF"});
  EXPECT_EQ(optionsOf(*view->chartView).series()[0].data().front(), (Point{0, 3}));

  // A record the builder cannot sample gives no chart.
  EXPECT_FALSE(SplineChartManager::buildTrigonometricChart(
      engine::TrigonometricChartData(std::nullopt, 0, 1, 1, TrigonometricType::sin), kFrame));
  // Here the type is missing, where the call above lacked the length. Either gap alone is enough
  // to get a null view, so callers must check the result.
  EXPECT_FALSE(SplineChartManager::buildTrigonometricChart(
      engine::TrigonometricChartData(1.0, 0, 1, 1, std::nullopt), kFrame));
}

TEST_F(ChartBuildersTest, TangentIsPointsWithinTwiceTheAmplitude) {
  engine::TrigonometricChartData record(2 * kPi, 0, kPi, 1, TrigonometricType::tan);
  auto view = SplineChartManager::buildTrigonometricChart(record, kFrame);
  ASSERT_TRUE(view);
  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(static_cast<int>(o.chart().type()), 6);
  EXPECT_EQ(o.title().text(), "Tan");
  EXPECT_EQ(o.series()[0].name(), "tan(x)");
  EXPECT_EQ(o.colors(), std::vector<std::string>{"#00E13A"});
  // With no line drawn, the dots are the whole picture, so the plot-wide radius is 1 here where
  // the line chart uses 0.
  EXPECT_EQ(seriesMarkerRadius(o), 1);
  // An amplitude of 1 gives limits of ±2. The tangent grows without bound near its poles, and an
  // axis fitted to the data would flatten the rest of the curve.
  EXPECT_EQ(o.yAxis().min(), -2);
  EXPECT_EQ(o.yAxis().max(), 2);
  EXPECT_EQ(o.yAxis().tickPositions(),
            (std::vector<double>{-2, -1.5, -1, -0.5, 0, 0.5, 1, 1.5, 2}));

  // Points only: the poles are never joined.
  auto geometry = view->chartView->chartGeometry();
  ASSERT_TRUE(geometry);
  EXPECT_TRUE(geometry->series[0].lines.empty());
  // A loose bound on purpose of the check's meaning: of 801 samples about 70 percent have |tan x|
  // ≤ 2, since arctan 2 is 1.107 out of 1.571, so far more than 100 remain even if the others are
  // left out.
  EXPECT_GT(geometry->series[0].markers.size(), 100u);

  // A negative length finishes with the least count of samples.
  engine::TrigonometricChartData backwards(-3, 0, kPi, 1, TrigonometricType::tan);
  auto points = SplineChartManager::trigonometricPoints(backwards);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 5u);
  // Four intervals of -0.75 run backwards from 0 and land exactly on -3.
  EXPECT_EQ(points->back()[0], -3);
}

TEST_F(ChartBuildersTest, DistributionStepsArePadded) {
  using Data = engine::DistributionFunctionChartData;
  struct Case {
    std::vector<Point> rows;
    bool converse;
    std::optional<std::vector<Point>> steps;
  };
  // One step is added a unit before the first x and one a unit after the last. The outer values
  // are 0 and 1, or 1 and 0 when converse is set. Padding needs only an x, so the row {3} works
  // without a y, but an empty list or an empty first or last row leaves nothing to pad from.
  const Case kCases[] = {
      {{{0, 0.25}, {1, 1}}, false, std::vector<Point>{{-1, 0}, {0, 0.25}, {1, 1}, {2, 1}}},
      {{{0, 0.75}, {1, 0}}, true, std::vector<Point>{{-1, 1}, {0, 0.75}, {1, 0}, {2, 0}}},
      {{{3}}, false, std::vector<Point>{{2, 0}, {3}, {4, 1}}},
      {{}, false, std::nullopt},
      {{{}, {1, 1}}, false, std::nullopt},
      {{{0, 0.5}, {}}, false, std::nullopt},
  };
  for (const Case& test : kCases) {
    Data record("F", "F(x)", "x", "#bf5afa", test.rows, false, test.converse);
    EXPECT_EQ(LineChartManager::distributionSteps(record), test.steps);
    // The builder must refuse exactly those records that have no steps, so both results are tied
    // together for every row.
    EXPECT_EQ(LineChartManager::buildDistributionChart(record, kFrame) != nullptr,
              test.steps.has_value());
  }

  Data record("F", "F(x)", "k", "#bf5afa", {{0, 0.25}, {1, 1}}, false, false);
  auto view = LineChartManager::buildDistributionChart(record, kFrame);
  ASSERT_TRUE(view);
  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(static_cast<int>(o.chart().type()), 4);
  // The record's own rows form the first series and carry the visible markers. The padded steps
  // form the second, so the added outer points are kept apart from the real data.
  ASSERT_EQ(o.series().size(), 2u);
  EXPECT_EQ(o.series()[0].data(), record.dataSet);
  // With "left" a value holds until the next x and jumps there: 0.25 lasts from 0 up to 1, then
  // the line rises to 1.
  EXPECT_EQ(o.series()[0].step(), "left");
  EXPECT_EQ(o.series()[0].marker()->radius(), 5);
  EXPECT_EQ(o.series()[1].data().front(), (Point{-1, 0}));
  EXPECT_EQ(o.series()[1].step(), "left");
  EXPECT_EQ(o.xAxis().title().text(), "k");
  EXPECT_EQ(o.yAxis().title().text(), "F(x)");
  EXPECT_FALSE(o.xAxis().min());
}

TEST_F(ChartBuildersTest, HistogramAreasArePaddedToTheZeroLine) {
  engine::HistogramChartData record("H", "P(X=k)", "k",
                                    {{"#ff3333", {{2, 0.2}, {3, 0.5}, {5, 0.3}}},
                                     {"#009900", {}},
                                     {"#5774f7", {{}, {-2, 0.1}}}});
  auto view = AreaChartManager::buildAreaChart(record, kFrame);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->chartView->frame(), (ui::Rect{0, 0, 360, 240}));
  EXPECT_EQ(view->chartView->backgroundColor(), ui::Color::systemBackground());
  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(static_cast<int>(o.chart().type()), 2);
  // Colours are set on the series instead of in a chart-wide palette, so leaving out a pair
  // without rows cannot shift the colours of the pairs after it.
  EXPECT_TRUE(o.colors().empty());
  ASSERT_EQ(o.series().size(), 2u);  // the pair without rows adds none
  // The zero points lie one unit outside the smallest and largest x, not the first and last row.
  // In the second series the x values are 0 and -2, so the padding falls at -3 and 1 although -2
  // comes last.
  EXPECT_EQ(o.series()[0].data(),
            (std::vector<Point>{{1, 0}, {2, 0.2}, {3, 0.5}, {5, 0.3}, {6, 0}}));
  // With "center" the level changes midway between neighbours, so the block for x = 3 runs from
  // 2.5 to 4.
  EXPECT_EQ(o.series()[0].step(), "center");
  EXPECT_EQ(o.series()[0].color(), "#ff3333");
  EXPECT_EQ(o.series()[0].name(), "P(X=k)");
  // An empty row counts as x 0.
  EXPECT_EQ(o.series()[1].data(), (std::vector<Point>{{-3, 0}, {}, {-2, 0.1}, {1, 0}}));
  EXPECT_EQ(o.xAxis().title().text(), "k");
}

TEST_F(ChartBuildersTest, SplineSeriesPerRecord) {
  auto f = std::make_shared<engine::CommonSplineChartData>(
      "Functions", "function f", "#5774f7", std::vector<Point>{{0, 0}, {1, 1}, {2, 4}}, 2.0);
  auto g = std::make_shared<engine::CommonSplineChartData>(
      "ignored", "function g and its function", "#bf5afa", std::vector<Point>{{0, 1}, {2, 1}},
      std::nullopt);
  // The first record supplies the chart title, which is why the second one's "ignored" must not
  // appear. Colours and series follow the order of the list.
  auto view = SplineChartManager::buildSplineChart({f, g}, kFrame);
  ASSERT_TRUE(view);
  const charts::AAOptions& o = optionsOf(*view->chartView);
  EXPECT_EQ(static_cast<int>(o.chart().type()), 5);
  EXPECT_EQ(o.title().text(), "Functions");
  EXPECT_EQ(o.colors(), (std::vector<std::string>{"#5774f7", "#bf5afa"}));
  ASSERT_EQ(o.series().size(), 2u);
  EXPECT_EQ(o.series()[0].name(), "func f");
  // Every occurrence of "function" is shortened, not just the first.
  EXPECT_EQ(o.series()[1].name(), "func g and its func");
  EXPECT_EQ(o.series()[1].data(), g->dataSet);
  EXPECT_EQ(o.xAxis().title().text(), "x");
  EXPECT_EQ(o.yAxis().title().text(), "y");

  // An empty list has no first record to take a title from, and the result is a null view.
  EXPECT_FALSE(SplineChartManager::buildSplineChart({}, kFrame));
}

TEST_F(ChartBuildersTest, ChartRowsOfEachRecordKind) {
  auto host = ui::View::make(ui::Rect{0, 0, 400, 800});
  // Sets the ratio on the record itself and returns it as the base type, so records of different
  // kinds fit into one table of cases.
  auto withRatio = [](std::shared_ptr<engine::ChartData> record) {
    record->frameRatio = 2;
    return record;
  };
  auto splineRecord = [&](const char* name) {
    return withRatio(std::make_shared<engine::CommonSplineChartData>(
        "S", name, "#5774f7", std::vector<Point>{{0, 0}, {1, 1}}, std::nullopt));
  };
  struct Case {
    const char* name;
    std::vector<engine::ChartDataRef> records;
    const char* viewClass;  // nullptr: the row stays empty
    std::size_t series;
  };
  const Case kCases[] = {
      {"line",
       {withRatio(std::make_shared<engine::LineChartData>("L", "f", "#5774f7", Point{0, 0},
                                                          Point{1, 1}, std::vector<Point>{}, 2))},
       "LineChartView", 2},
      {"trigonometric",
       {withRatio(std::make_shared<engine::TrigonometricChartData>(kPi, 0, kPi, 1,
                                                                   TrigonometricType::cos))},
       "SplineChartView", 1},
      {"trigonometric without a type",
       {withRatio(std::make_shared<engine::TrigonometricChartData>(kPi, 0, kPi, 1, std::nullopt))},
       nullptr, 0},
      {"histogram",
       {withRatio(std::make_shared<engine::HistogramChartData>(
           "H", "P", "k", std::vector<engine::HistogramSeries>{{"#ff3333", {{1, 0.5}}}}))},
       "AreaChartView", 1},
      {"distribution",
       {withRatio(std::make_shared<engine::DistributionFunctionChartData>(
           "D", "F", "x", "#bf5afa", std::vector<Point>{{0, 0.5}, {1, 1}}, false, false))},
       "LineChartView", 2},
      {"distribution without steps",
       {withRatio(std::make_shared<engine::DistributionFunctionChartData>(
           "D", "F", "x", "#bf5afa", std::vector<Point>{}, false, false))},
       nullptr, 0},
      {"one spline", {splineRecord("function f")}, "SplineChartView", 1},
      {"two splines", {splineRecord("f"), splineRecord("g")}, "SplineChartView", 2},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    // A new cell for each case keeps the subviews of one record from being counted for the next.
    ChartTableViewCell cell;
    cell.configure(test.records, *host);
    const auto& shown = cell.contentView()->subviews();
    if (!test.viewClass) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->className(), test.viewClass);
    // The host is 400 wide and 20 is left free on either side, giving 360. The height is that
    // width divided by the frame ratio: 360 / 2 = 180.
    EXPECT_EQ(shown[0]->frame(), (ui::Rect{20, 10, 360, 180}));
    std::shared_ptr<charts::AAChartView> chart;
    // The chart is reached through the concrete view class, so each class is tried in turn. If
    // none matches, the pointer stays null and the assertion below stops the case.
    if (auto v = ui::viewCast<LineChartView>(shown[0])) chart = v->chartView;
    if (auto v = ui::viewCast<SplineChartView>(shown[0])) chart = v->chartView;
    if (auto v = ui::viewCast<AreaChartView>(shown[0])) chart = v->chartView;
    ASSERT_TRUE(chart && chart->chartOptions());
    EXPECT_EQ(chart->chartOptions()->series().size(), test.series);
    cell.animateCharts();  // none of these animates
  }
}

// Each builder's chart drawn as the renderer paints it, kept as a PNG in the
// build tree to be looked at.
TEST_F(ChartBuildersTest, EveryBuilderRendersToPng) {
  // Installed before the builders run and removed at the end of the test, because the measurer is
  // global and would otherwise stay in place for later tests.
  platform::render::installTextMeasurer();
  struct Drawing {
    const char* file;
    std::shared_ptr<ui::View> view;
  };
  const ui::Rect frame{0, 0, 360, 240};
  // Samples scale · x² at the seven whole numbers from -3 to 3, so a scale of 0.5 peaks at 4.5.
  auto spline = [](const char* name, const char* color, double scale) {
    std::vector<Point> data;
    for (int x = -3; x <= 3; ++x) data.push_back({double(x), scale * x * x});
    return std::make_shared<engine::CommonSplineChartData>("Parabolas", name, color, data,
                                                           std::nullopt);
  };
  // The views are built while this table is filled. A builder that refuses its record leaves a
  // null view, which the loop catches before drawing.
  const Drawing kDrawings[] = {
      {"line.png", LineChartManager::buildLineChart(
                       engine::LineChartData("Line through two points", "f(x)", "#5774f7",
                                             {-3, -2}, {3, 2}, {{0, 0}, {1.5, 1}}, 4),
                       ui::Rect{0, 0, 360, 360})},
      {"distribution.png",
       LineChartManager::buildDistributionChart(
           engine::DistributionFunctionChartData("Distribution function", "F(x)", "x", "#bf5afa",
                                                 {{0, 0.25}, {1, 0.75}, {2, 1}}, false, false),
           frame)},
      {"sine.png", SplineChartManager::buildTrigonometricChart(
                       engine::TrigonometricChartData(2 * kPi, 0, 2 * kPi, 1, TrigonometricType::sin),
                       frame)},
      {"tangent.png", SplineChartManager::buildTrigonometricChart(
                          engine::TrigonometricChartData(2 * kPi, 0, kPi, 1, TrigonometricType::tan),
                          frame)},
      {"splines.png", SplineChartManager::buildSplineChart(
                          {spline("function f", "#5774f7", 1), spline("function g", "#ff3333", 0.5)},
                          frame)},
      {"histogram.png",
       AreaChartManager::buildAreaChart(
           engine::HistogramChartData("Histogram", "P(X=k)", "k",
                                      {{"#5774f7", {{0, 0.125}, {1, 0.375}, {2, 0.375}, {3, 0.125}}}}),
           frame)},
  };
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
  // Does nothing when the folder is already there, so repeated runs write into the same place.
  std::filesystem::create_directories(dir);
  for (const Drawing& drawing : kDrawings) {
    SCOPED_TRACE(drawing.file);
    ASSERT_TRUE(drawing.view);
    auto image = platform::render::snapshot(*drawing.view, 2);
    // The streamed message is evaluated only when the assertion fails, so error() is never asked
    // of a successful result.
    ASSERT_TRUE(image) << image.error().message;
    // A false result means the file was written. Only drawing and writing are checked here; the
    // pixels are not compared with anything.
    EXPECT_FALSE(platform::render::writePng(*image.value(), dir / drawing.file));
  }
  ui::setTextMeasurer(nullptr);
}

}  // namespace
}  // namespace screens
