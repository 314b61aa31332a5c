/*
 * Builds chart records directly and reads their fields back, which pins the order of the
 * constructor arguments, and then checks the conversion of a mixed list of charts to one kind.
 * Neighbouring arguments of the same type get different values, so a swap of two parameters would
 * show.
 */
#include "engine/ChartData.h"

#include <gtest/gtest.h>

#include <memory>

namespace engine {
namespace {

TEST(ChartData, UnitCircleRecordIsTwiceAsWideAsHigh) {
  UnitCircleChartData record(30, 2, 30, 1, Quadrant::second);
  // The ratio is not passed in: it is 2 for a filled record and also for the one below, whose five
  // arguments are all absent.
  EXPECT_EQ(record.frameRatio, 2.0);
  EXPECT_EQ(record.alpha, 30.0);
  EXPECT_EQ(record.b, 2.0);
  EXPECT_EQ(record.angle, 30.0);
  EXPECT_EQ(record.fullCircles, 1);
  EXPECT_EQ(record.quadrant, Quadrant::second);

  UnitCircleChartData empty(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(empty.frameRatio, 2.0);
  EXPECT_FALSE(empty.quadrant);
}

TEST(ChartData, ConstructorsTakeTheFieldsInDeclarationOrder) {
  LineChartData line("t", "n", "#ff0000", {0, 1}, {2, 3}, {{1, 2}}, -4);
  EXPECT_EQ(line.chartTitle, "t");
  EXPECT_EQ(line.dataName, "n");
  EXPECT_EQ(line.chartColorHexCode, "#ff0000");
  EXPECT_EQ(line.endPoint, (Point{2, 3}));
  EXPECT_EQ(line.markedPoints.size(), 1u);
  EXPECT_EQ(line.axisLimit, -4);

  // The y axis name comes before the x axis name here, an order that is easy to get wrong as both
  // are strings.
  HistogramChartData histogram("h", "y", "x", {{"#00ff00", {{0, 1}, {1, 1}}}});
  EXPECT_EQ(histogram.xAxisName, "x");
  EXPECT_EQ(histogram.dataSetWithColorTheme[0].hexColor, "#00ff00");

  // The two flags differ so that exchanging them fails.
  DistributionFunctionChartData distribution("d", "F", "k", "#0000ff", {{0, 0.25}}, true, false);
  EXPECT_TRUE(distribution.isPresentationView);
  EXPECT_FALSE(distribution.isConverse);

  BernoulliDistributionTreeChartData tree("b", "#123456", 0.3, 2, 4);
  EXPECT_EQ(tree.probabilityOfSuccess, 0.3);
  EXPECT_EQ(tree.hits, 2);
  EXPECT_EQ(tree.trials, 4);

  TrigonometricChartData trig(6.28, 0, 3.14, 2, TrigonometricType::cos);
  EXPECT_EQ(trig.type, TrigonometricType::cos);
  EXPECT_GT(trig.frameRatio, 0);
}

TEST(ChartData, KindTestsAreAllOrNothing) {
  auto spline = std::make_shared<CommonSplineChartData>("s", "n", "#000000",
                                                        std::vector<Point>{{0, 0}}, std::nullopt);
  auto line = std::make_shared<LineChartData>("l", "n", "#000000", Point{0, 0}, Point{1, 1},
                                              std::vector<Point>{}, 1);

  // An empty list converts to an empty result, which is different from no result.
  EXPECT_TRUE(allOfKind<CommonSplineChartData>({}));
  auto splines = allOfKind<CommonSplineChartData>({spline, spline});
  ASSERT_TRUE(splines);
  EXPECT_EQ(splines->size(), 2u);
  // The converted list points to the same chart object, not to a copy.
  EXPECT_EQ((*splines)[0], spline);
  EXPECT_FALSE(allOfKind<CommonSplineChartData>({spline, line}));
  // A null entry spoils the whole list, just as a chart of another kind does.
  EXPECT_FALSE(allOfKind<CommonSplineChartData>({spline, nullptr}));
}

}  // namespace
}  // namespace engine
