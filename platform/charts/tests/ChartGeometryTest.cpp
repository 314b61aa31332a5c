/*
 * Checks layoutChart by its numbers: axis ranges and ticks, series paths, legend and title
 * placement, and the behaviour on input that is empty, extreme or not finite. Options are built
 * through the model, adjusted in place and laid out at a fixed size. Expected points are written
 * in data units and converted with the axes of the same geometry, so the tests don't depend on
 * exact label sizes. The last test covers number formatting by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/charts/AAChartGeometry.h"
#include "platform/charts/AAChartModel.h"
#include "platform/render/Renderer.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::charts {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds options with no legend and no visible markers. The explicit radius of 0 matters: it makes
// configureChartOptions create the marker options, which some tests later change through marker().
// Without it there would be nothing for them to reach.
AAOptions chartOf(AAChartType type, std::vector<AASeriesElement> series) {
  return AAOptionsConstructor::configureChartOptions(AAChartModel()
                                                         .chartType(type)
                                                         .series(std::move(series))
                                                         .markerRadius(0)
                                                         .legendEnabled(false));
}

AAOptions oneSeries(AAChartType type, AADataPoints data) {
  return chartOf(type, {AASeriesElement().name("s").data(std::move(data))});
}

// Both axes fixed to 0…10, so view positions follow from the plot alone.
AAOptions fixedAxes(AAOptions options) {
  options.xAxis().min(0).max(10);
  options.yAxis().min(0).max(10);
  return options;
}

std::vector<std::string> labelTexts(const AAAxisGeometry& axis) {
  std::vector<std::string> out;
  for (const auto& l : axis.labels) out.push_back(l.text);
  return out;
}

// Converts a data point to view coordinates with the axes under test. This checks a path against
// the axes, not the axes themselves, whose ends are tested separately.
ui::Point at(const AAChartGeometry& g, double x, double y) {
  return {g.xAxis.position(x), g.yAxis.position(y)};
}

void expectNear(const std::vector<ui::Point>& actual, const std::vector<ui::Point>& expected) {
  // The assertion keeps the loop from indexing past the shorter list. It leaves only this helper,
  // so the calling test goes on after a failure.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9);
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9);
  }
}

// Layout needs text sizes, so each test runs with a measurer installed. It is global state and is
// cleared afterwards so that it doesn't leak into other tests.
class ChartGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override { render::installTextMeasurer(); }
  void TearDown() override { ui::setTextMeasurer(nullptr); }
  static constexpr ui::Size kSize{400, 300};
};

TEST_F(ChartGeometryTest, FixedLimitsWithTickPositionsAndMinorTicks) {
  AAOptions options = oneSeries(AAChartType::Line, {{-4, -4}, {4, 4}});
  for (AAAxis* axis : {&options.xAxis(), &options.yAxis()})
    axis->min(-4).max(4).tickPositions({-4, -3, -2, -1, 0, 1, 2, 3, 4}).minorTickInterval(0.2f);
  AAChartGeometry g = layoutChart(options, kSize);
  for (const AAAxisGeometry* axis : {&g.xAxis, &g.yAxis}) {
    EXPECT_EQ(axis->min, -4);
    EXPECT_EQ(axis->max, 4);
    EXPECT_EQ(axis->ticks, (std::vector<double>{-4, -3, -2, -1, 0, 1, 2, 3, 4}));
    // Five minor steps per unit, the ones on major ticks left to the grid.
    EXPECT_EQ(axis->minorTicks.size(), 40u - 8u);
    EXPECT_EQ(labelTexts(*axis),
              (std::vector<std::string>{"-4", "-3", "-2", "-1", "0", "1", "2", "3", "4"}));
  }
  // The ends of the range sit on the plot's edges, y growing upwards.
  EXPECT_DOUBLE_EQ(g.xAxis.position(-4), g.plot.minX());
  // View y grows downwards, so the lowest value belongs at maxY and the highest at minY.
  EXPECT_DOUBLE_EQ(g.xAxis.position(4), g.plot.maxX());
  EXPECT_DOUBLE_EQ(g.yAxis.position(-4), g.plot.maxY());
  EXPECT_DOUBLE_EQ(g.yAxis.position(4), g.plot.minY());
  // Labels lie outside the plot: below it, and left of it.
  for (const auto& l : g.xAxis.labels) EXPECT_GE(l.frame.minY(), g.plot.maxY());
  for (const auto& l : g.yAxis.labels) EXPECT_LE(l.frame.maxX(), g.plot.minX());
}

TEST_F(ChartGeometryTest, AutomaticRangesEndOnRoundTicks) {
  // A distribution-like series: the value axis starts and ends on ticks; the
  // horizontal axis keeps the data's ends.
  AAOptions options = oneSeries(AAChartType::Line, {{-1, 0.05}, {0, 0.25}, {1, 0.93}, {2.3, 0.93}});
  options.yAxis().minorTickInterval(AATickInterval::automatic());
  AAChartGeometry g = layoutChart(options, kSize);
  // The data span 0.05 to 0.93, so both ends move outwards to the nearest round tick.
  EXPECT_EQ(g.yAxis.min, 0);
  EXPECT_EQ(g.yAxis.max, 1);
  ASSERT_GE(g.yAxis.ticks.size(), 3u);
  EXPECT_EQ(g.yAxis.ticks.front(), 0);
  EXPECT_EQ(g.yAxis.ticks.back(), 1);
  double major = g.yAxis.ticks[1] - g.yAxis.ticks[0];
  ASSERT_GE(g.yAxis.minorTicks.size(), 2u);
  // Automatic minor ticks split each major interval into five. The first two minor ticks lie next
  // to each other within the first interval, so their distance is one such step.
  EXPECT_NEAR(g.yAxis.minorTicks[1] - g.yAxis.minorTicks[0], major / 5, 1e-12);
  EXPECT_EQ(g.xAxis.min, -1);
  EXPECT_EQ(g.xAxis.max, 2.3);
  EXPECT_TRUE(g.xAxis.minorTicks.empty());
  // Ticks must stay within the data's ends, since this axis isn't widened to reach the next round
  // number.
  for (double t : g.xAxis.ticks) EXPECT_TRUE(t >= -1 && t <= 2.3) << t;
  // Round numbers print without binary noise.
  for (const auto& label : g.yAxis.labels) EXPECT_LE(label.text.size(), 4u) << label.text;
}

// Both a script formatter and a native one are set, and the labels must come from the native one.
// It turns each tick back into its multiple of the interval, so 3.141 / 1.5705 gives "q2".
TEST_F(ChartGeometryTest, TickIntervalWithNativeFormatter) {
  AAOptions options = oneSeries(AAChartType::Spline, {{0, 0}, {3.136, 0.0}, {6.272, -0.02}});
  options.xAxis().tickInterval(1.5705).labels(
      AALabels().formatter("function () { return this.value; }").nativeFormatter([](double v) {
        return "q" + std::to_string(std::lround(v / 1.5705));
      }));
  AAChartGeometry g = layoutChart(options, kSize);
  // The free end lies within a twentieth of an interval of the next tick and moves out to it.
  EXPECT_EQ(g.xAxis.min, 0);
  // Four intervals make 6.282, only 0.01 beyond the last point at 6.272. A twentieth of an
  // interval is about 0.079, so the axis end moves out and the fifth label appears.
  EXPECT_DOUBLE_EQ(g.xAxis.max, 4 * 1.5705);
  EXPECT_EQ(labelTexts(g.xAxis), (std::vector<std::string>{"q0", "q1", "q2", "q3", "q4"}));
}

// Whatever limits, intervals or data go in, the axes must come out finite, in ascending order and
// with a bounded number of ticks. An empty optional leaves that setting automatic, while a NaN is
// really passed to the axis.
TEST_F(ChartGeometryTest, DegenerateAxesStayDrawable) {
  struct Case {
    const char* name;
    AADataPoints data;
    std::optional<double> min, max, interval;
  };
  const Case kCases[] = {
      {"no data", {}, {}, {}, {}},
      {"one point", {{3, 3}}, {}, {}, {}},
      {"limits equal", {{1, 1}, {2, 2}}, 5.0, 5.0, {}},
      {"limits reversed", {{1, 1}, {2, 2}}, 5.0, -5.0, {}},
      {"min above the data", {{1, 1}, {2, 2}}, 7.0, {}, {}},
      {"only a max", {}, {}, -3.0, {}},
      {"zero interval", {{0, 0}, {1, 1}}, {}, {}, 0.0},
      {"negative interval", {{0, 0}, {1, 1}}, {}, {}, -1.0},
      {"interval not finite", {{0, 0}, {1, 1}}, {}, {}, kNaN},
      {"interval far too fine", {{0, 0}, {10, 10}}, {}, {}, 1e-9},
      {"range beyond double", {{-1.7e308, -1.7e308}, {1.7e308, 1.7e308}}, {}, {}, {}},
      {"limits not finite", {{1, 1}, {2, 2}}, -kInf, kNaN, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AAOptions options = oneSeries(AAChartType::Line, c.data);
    for (AAAxis* axis : {&options.xAxis(), &options.yAxis()}) {
      if (c.min) axis->min(*c.min);
      if (c.max) axis->max(*c.max);
      // The interval is used for major and minor ticks alike, so both limits below are exercised.
      // On a range of 10, a step of 1e-9 would ask for ten billion ticks.
      if (c.interval) axis->tickInterval(*c.interval).minorTickInterval(*c.interval);
    }
    AAChartGeometry g = layoutChart(options, kSize);
    ASSERT_FALSE(g.plot.isEmpty());
    for (const AAAxisGeometry* axis : {&g.xAxis, &g.yAxis}) {
      EXPECT_TRUE(std::isfinite(axis->min) && std::isfinite(axis->max));
      // Holds for equal and reversed limits too, because a range of zero would leave positions
      // undefined. In the case beyond double, subtracting -1.7e308 from 1.7e308 overflows to
      // infinity, which a plain max - min would pass on.
      EXPECT_LT(axis->min, axis->max);
      EXPECT_FALSE(axis->ticks.empty());
      EXPECT_LE(axis->ticks.size(), 500u);
      EXPECT_LE(axis->minorTicks.size(), 2000u);
      for (double t : axis->ticks) EXPECT_TRUE(t >= axis->min && t <= axis->max) << t;
    }
    for (const auto& s : g.series)
      for (const auto& line : s.lines)
        for (ui::Point p : line) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    // The message depends on the data alone: odd limits or intervals on a chart with points must
    // not bring it up.
    EXPECT_EQ(g.noData.has_value(), c.data.empty());
  }
}

// Each case lists the corners in data units. For "center" the riser stands halfway between
// neighbours, at (1 + 3) / 2 = 2 and (3 + 6) / 2 = 4.5. The fixed axes keep the whole path inside
// the plot, so it must come back as one piece.
TEST_F(ChartGeometryTest, StepsHoldValuesAsTheyAreAsked) {
  struct Case {
    const char* step;
    std::vector<ui::Point> path;  // in data units
  };
  const Case kCases[] = {
      {"left", {{1, 1}, {3, 1}, {3, 5}, {6, 5}, {6, 2}}},
      {"right", {{1, 1}, {1, 5}, {3, 5}, {3, 2}, {6, 2}}},
      {"center", {{1, 1}, {2, 1}, {2, 5}, {3, 5}, {4.5, 5}, {4.5, 2}, {6, 2}}},
      {"sideways", {{1, 1}, {3, 5}, {6, 2}}},  // not a step kind: straight segments
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    AAOptions options = fixedAxes(chartOf(
        AAChartType::Line, {AASeriesElement().data({{1, 1}, {3, 5}, {6, 2}}).step(c.step)}));
    AAChartGeometry g = layoutChart(options, kSize);
    ASSERT_EQ(g.series[0].lines.size(), 1u);
    std::vector<ui::Point> expected;
    for (ui::Point p : c.path) expected.push_back(at(g, p.x, p.y));
    expectNear(g.series[0].lines[0], expected);
  }
}

TEST_F(ChartGeometryTest, SeriesShapesByChartType) {
  AADataPoints data{{1, 2}, {2, 8}, {3, 3}, {4, 7}};
  // Spline: a smooth curve through every point.
  {
    AAChartGeometry g = layoutChart(fixedAxes(oneSeries(AAChartType::Spline, data)), kSize);
    ASSERT_EQ(g.series[0].lines.size(), 1u);
    const auto& curve = g.series[0].lines[0];
    // Four points joined by straight lines would give four entries; more than sixteen shows that
    // the curve was really subdivided.
    EXPECT_GT(curve.size(), 4 * data.size());
    for (const auto& row : data) {
      ui::Point p = at(g, row[0], row[1]);
      // The curve holds many points between the data, so each data point is searched for, with a
      // tolerance for rounding.
      EXPECT_TRUE(std::any_of(curve.begin(), curve.end(), [&](ui::Point q) {
        return std::abs(q.x - p.x) < 1e-9 && std::abs(q.y - p.y) < 1e-9;
      })) << row[0];
    }
    // It runs from the first point to the last, never back.
    for (ui::Point q : curve)
      EXPECT_TRUE(q.x >= at(g, 1, 0).x - 1e-9 && q.x <= at(g, 4, 0).x + 1e-9);
  }
  // Scatter: markers only, never joined.
  {
    AAOptions options = fixedAxes(oneSeries(AAChartType::Scatter, data));
    // Replaces the radius of 0 set by chartOf, so that markers appear.
    options.plotOptions()->series()->marker()->radius(1);
    AAChartGeometry g = layoutChart(options, kSize);
    EXPECT_TRUE(g.series[0].lines.empty());
    EXPECT_EQ(g.series[0].markers.size(), data.size());
    EXPECT_EQ(g.series[0].markerRadius, 1);
  }
  // Area: the line, and the polygon closed down to the zero line.
  {
    AAOptions options = oneSeries(AAChartType::Area, {{2, 1}, {3, 3}, {5, 2}});
    AAChartGeometry g = layoutChart(options, kSize);
    // The lowest value is 1, so a minimum of 0 comes from the area's base line and not from the
    // data.
    EXPECT_EQ(g.yAxis.min, 0);  // the zero line belongs to the range
    ASSERT_EQ(g.series[0].areas.size(), 1u);
    // The outline follows the data from left to right, then returns along zero from x = 5 to x =
    // 2. The edge back to the first point is implied and not listed.
    expectNear(g.series[0].areas[0],
               {at(g, 2, 1), at(g, 3, 3), at(g, 5, 2), at(g, 5, 0), at(g, 2, 0)});
    // The fill takes half the alpha of the series' colour, so a translucent series gets an even
    // fainter area.
    EXPECT_DOUBLE_EQ(g.series[0].areaColor.rgba().a, 0.5 * g.series[0].color.rgba().a);
  }
}

TEST_F(ChartGeometryTest, PointsThatAreNotFiniteBreakTheLine) {
  AAOptions options = fixedAxes(oneSeries(
      AAChartType::Line, {{1, 1}, {2, 2}, {3, kNaN}, {4, 4}, {5}, {6, 6}, {kInf, 7}, {8, 8}}));
  options.plotOptions()->series()->marker()->radius(3);
  AAChartGeometry g = layoutChart(options, kSize);
  const auto& s = g.series[0];
  // A short row is not a point and does not break the line; a NaN or an infinity does.
  ASSERT_EQ(s.lines.size(), 2u);
  // The NaN at x = 3 ends the first line after (2, 2). The row {5} has no y and is skipped, so (4,
  // 4) joins (6, 6) directly. The infinity then cuts off (8, 8), which has no neighbour to form a
  // line with.
  expectNear(s.lines[0], {at(g, 1, 1), at(g, 2, 2)});
  expectNear(s.lines[1], {at(g, 4, 4), at(g, 6, 6)});
  // Markers stand at x = 1, 2, 4, 6 and 8.
  EXPECT_EQ(s.markers.size(), 5u);  // the lone last point keeps its marker
  EXPECT_FALSE(g.noData);
}

TEST_F(ChartGeometryTest, FarValuesAreCutAtThePlot) {
  // Tangent-like samples: huge values next to a pole, limits of ±2.
  AAOptions options =
      oneSeries(AAChartType::Line, {{0, 0}, {1, 1.5}, {1.5, 1e12}, {1.6, -1e12}, {2, -1}, {3, 0}});
  options.yAxis().min(-2).max(2);
  options.plotOptions()->series()->marker()->radius(2);
  AAChartGeometry g = layoutChart(options, kSize);
  // Lines may run up to 10 points past the plot, so that the cut ends stay out of sight once the
  // painter clips to it. The extra 0.001 allows for rounding.
  ui::Rect reach = g.plot.insetBy(-10.001, -10.001);
  for (const auto& line : g.series[0].lines)
    for (ui::Point p : line) EXPECT_TRUE(reach.contains(p)) << ui::describe(p);
  // The two samples at ±1e12 lie outside the limits and get no marker; the other four do.
  EXPECT_EQ(g.series[0].markers.size(), 4u);
  // The line leaves at the top; the jump across the pole crosses the whole
  // plot (why a tangent is better drawn unjoined); it comes back at the bottom.
  ASSERT_EQ(g.series[0].lines.size(), 3u);
  // Both ends of the jump are cut, which leaves just the two crossing points.
  EXPECT_EQ(g.series[0].lines[1].size(), 2u);
  // In view coordinates the top is the smaller y, so leaving upwards ends 10 points above minY,
  // and coming back from below starts 10 points under maxY.
  EXPECT_NEAR(g.series[0].lines[0].back().y, g.plot.minY() - 10, 1e-6);
  EXPECT_NEAR(g.series[0].lines[2].front().y, g.plot.maxY() + 10, 1e-6);
}

// A series takes its own colour if that can be read, and otherwise the palette entry at its index.
// The second series' text has no leading '#' and matches no name, so it gets "#0000ff"; the third
// keeps its green although the palette has only two entries.
TEST_F(ChartGeometryTest, SeriesColoursAndLegend) {
  std::vector<AASeriesElement> series;
  for (const char* name : {"first", "second", "third"})
    series.push_back(AASeriesElement().name(name).data({{0, 1}}));
  series[2].color("#00ff00");
  series[1].color("not a colour");
  AAOptions options = chartOf(AAChartType::Line, series);
  options.colors({"#ff0000", "#0000ff"}).legend().enabled(true);
  AAChartGeometry g = layoutChart(options, kSize);
  EXPECT_EQ(g.series[0].color.rgba(), (ui::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(g.series[1].color.rgba(), (ui::Rgba{0, 0, 1, 1}));  // its own text is unreadable
  EXPECT_EQ(g.series[2].color.rgba(), (ui::Rgba{0, 1, 0, 1}));
  ASSERT_EQ(g.legend.size(), 3u);
  EXPECT_EQ(g.legend[1].text.text, "second");
  // The legend must use the colour finally chosen, after any fallback, or it would no longer match
  // the line.
  EXPECT_EQ(g.legend[1].color.rgba(), g.series[1].color.rgba());
  // One row under the plot, in order, inside the chart.
  for (const auto& item : g.legend) {
    EXPECT_GE(item.symbol.minY(), g.plot.maxY());
    EXPECT_DOUBLE_EQ(item.symbol.minY(), g.legend[0].symbol.minY());
    EXPECT_GE(item.symbol.minX(), 0);
    EXPECT_LE(item.text.frame.maxX(), kSize.width);
  }
  EXPECT_LT(g.legend[0].symbol.minX(), g.legend[1].symbol.minX());
  // A narrow chart wraps the legend into rows.
  AAChartGeometry narrow = layoutChart(options, {120, 300});
  ASSERT_EQ(narrow.legend.size(), 3u);
  // Only the first and third items are compared, so the test doesn't fix how many fit in a row.
  EXPECT_GT(narrow.legend[2].symbol.minY(), narrow.legend[0].symbol.minY());
  options.legend().enabled(false);
  EXPECT_TRUE(layoutChart(options, kSize).legend.empty());
}

// An empty series brings up the no-data text, so all four texts can be checked in one layout.
TEST_F(ChartGeometryTest, TitlesAndTheNoDataText) {
  AAOptions options = oneSeries(AAChartType::Line, {});
  options.title().text("Chart");
  options.xAxis().title().text("x");
  options.yAxis().title().text("F(x)");
  options.chart().noDataStyle(AAItemStyle().color("red").fontSize(20).maxLines(2));
  options.lang(AALang().noData("Nothing here"));
  AAChartGeometry g = layoutChart(options, kSize);
  ASSERT_TRUE(g.title && g.xAxis.title && g.yAxis.title && g.noData);
  EXPECT_LE(g.title->frame.maxY(), g.plot.minY());
  EXPECT_NEAR(g.title->frame.midX(), kSize.width / 2, 1e-9);
  EXPECT_GE(g.xAxis.title->frame.minY(), g.plot.maxY());
  // The axis title is centred on the plot and not on the chart, whose middle differs by the room
  // taken for the labels on the left.
  EXPECT_NEAR(g.xAxis.title->frame.midX(), g.plot.midX(), 1e-9);
  // A quarter turn backwards makes the title read upwards. drawRun rotates about the frame's
  // centre, so the frame's middle is what must line up with the plot.
  EXPECT_NEAR(g.yAxis.title->rotation, -M_PI / 2, 1e-12);
  EXPECT_NEAR(g.yAxis.title->frame.midY(), g.plot.midY(), 1e-9);
  EXPECT_EQ(g.noData->text, "Nothing here");
  EXPECT_EQ(g.noData->color.rgba(), (ui::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(g.noData->font.pointSize(), 20);
  EXPECT_EQ(g.noData->maxLines, 2);
  EXPECT_NEAR(g.noData->frame.midX(), g.plot.midX(), 1e-9);
}

// Two grades of too little room: a size that is zero, negative or NaN yields empty bounds, for
// which paintChart draws nothing, while a small but real size loses only its plot and keeps the
// title.
TEST_F(ChartGeometryTest, NoRoomLeavesNoPlot) {
  AAOptions options = oneSeries(AAChartType::Line, {{0, 0}, {1, 1}});
  options.title().text("Title");
  for (ui::Size size : {ui::Size{0, 0}, ui::Size{-5, 100}, ui::Size{kNaN, 100}}) {
    AAChartGeometry g = layoutChart(options, size);
    EXPECT_TRUE(g.bounds.isEmpty());
    EXPECT_FALSE(g.title);
  }
  AAChartGeometry tiny = layoutChart(options, {30, 30});
  EXPECT_TRUE(tiny.plot.isEmpty());
  // The series may be missing or present without lines; either way nothing is left to draw.
  EXPECT_TRUE(tiny.series.empty() || tiny.series[0].lines.empty());
  EXPECT_TRUE(tiny.title);
}

// Needs no fixture, as formatting measures no text. In doubles 0.1 * 3 is 0.30000000000000004,
// which must print as "0.3", and negative zero must lose its sign. 1234567 keeps all its digits,
// while 1e15 switches to an exponent.
TEST(ChartNumberTextTest, PlainShortestTexts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case kCases[] = {
      {0, "0"},     {-0.0, "0"},          {0.1 * 3, "0.3"}, {-4, "-4"},
      {2.5, "2.5"}, {1234567, "1234567"}, {1e15, "1e+15"},  {-0.000125, "-0.000125"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(aa_numberText(c.value), c.text);
  }
}

}  // namespace
}  // namespace platform::charts
