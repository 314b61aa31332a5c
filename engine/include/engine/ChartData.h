/*
 * Defines the value records that describe one chart each, all derived from a common base that
 * carries the frame's proportions. A list holds them as shared pointers to the base, and a reader
 * gets the concrete kind back through the checked conversion at the end. The constructors only
 * store what they are given, so points, ranges and colour texts arrive unvalidated. As the records
 * are shared, a change made through one holder is visible to the others.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ChartKinds.h"

namespace engine {

// The records a chart row of the result page is drawn from. They are plain
// data shared by reference (a row's list, the cell showing it, the chart view
// built from it); the kind is told apart by its dynamic type.
class ChartData {
 public:
  // Makes the type polymorphic, which the dynamic cast in allOfKind needs in order to compile.
  virtual ~ChartData() = default;

  // Width divided by height of the chart frame.
  double frameRatio = 1.5;

 protected:
  // Construction and copying are protected, so a bare base record can't be made, and copying
  // through a base reference can't cut a record down to its common part. Kinds that use this
  // constructor keep the ratio of 1.5.
  ChartData() = default;
  explicit ChartData(double ratio) : frameRatio(ratio) {}
  ChartData(const ChartData&) = default;
  ChartData& operator=(const ChartData&) = default;
};

using ChartDataRef = std::shared_ptr<ChartData>;
using Point = std::vector<double>;

// A line through two points with marked points; both axes run over
// [-|axisLimit|, |axisLimit|], hence a square frame.
class LineChartData final : public ChartData {
 public:
  // The parameters share their names with the members. In the initialisers the moved text reaches
  // the member, but code added to the body would see the emptied parameter, not the member.
  LineChartData(std::string chartTitle, std::string dataName, std::string chartColorHexCode,
                Point startPoint, Point endPoint, std::vector<Point> markedPoints, double axisLimit)
      : ChartData(1.0),
        chartTitle(std::move(chartTitle)),
        dataName(std::move(dataName)),
        chartColorHexCode(std::move(chartColorHexCode)),
        startPoint(std::move(startPoint)),
        endPoint(std::move(endPoint)),
        markedPoints(std::move(markedPoints)),
        axisLimit(axisLimit) {}

  std::string chartTitle;
  std::string dataName;
  std::string chartColorHexCode;
  Point startPoint;
  Point endPoint;
  // A point is a plain vector of doubles, so its type does not guarantee two coordinates; check
  // the size before indexing.
  std::vector<Point> markedPoints;
  double axisLimit;
};

// Sets a ratio of 2, so a frame 300 wide is 150 high. Each of the five values can be absent
// separately and needs its own test.
class UnitCircleChartData final : public ChartData {
 public:
  UnitCircleChartData(std::optional<double> alpha, std::optional<double> b,
                      std::optional<double> angle, std::optional<int> fullCircles,
                      std::optional<Quadrant> quadrant)
      : ChartData(2.0), alpha(alpha), b(b), angle(angle), fullCircles(fullCircles), quadrant(quadrant) {}

  std::optional<double> alpha;
  std::optional<double> b;
  std::optional<double> angle;
  std::optional<int> fullCircles;
  std::optional<Quadrant> quadrant;
};

// Only the graph length and the function type may be absent; the other three numbers have to be
// supplied.
class TrigonometricChartData final : public ChartData {
 public:
  TrigonometricChartData(std::optional<double> lengthOfGraph, double offset, double periodLength,
                         double amplitude, std::optional<TrigonometricType> type)
      : lengthOfGraph(lengthOfGraph),
        offset(offset),
        periodLength(periodLength),
        amplitude(amplitude),
        type(type) {}

  std::optional<double> lengthOfGraph;
  double offset;
  double periodLength;
  double amplitude;
  std::optional<TrigonometricType> type;
};

// Holds a single series in one colour and keeps the default frame ratio.
class CommonSplineChartData final : public ChartData {
 public:
  CommonSplineChartData(std::string chartTitle, std::string dataName, std::string chartColorHexCode,
                        std::vector<Point> dataSet, std::optional<double> lengthOfGraph)
      : chartTitle(std::move(chartTitle)),
        dataName(std::move(dataName)),
        chartColorHexCode(std::move(chartColorHexCode)),
        dataSet(std::move(dataSet)),
        lengthOfGraph(lengthOfGraph) {}

  std::string chartTitle;
  std::string dataName;
  std::string chartColorHexCode;
  std::vector<Point> dataSet;
  std::optional<double> lengthOfGraph;
};

// One coloured area series of a histogram.
struct HistogramSeries {
  std::string hexColor;
  std::vector<Point> dataValues;

  // Compares colour and points in order, with doubles compared exactly, so the same points in
  // another order count as different.
  bool operator==(const HistogramSeries&) const = default;
};

// Has no chart colour of its own, because each series brings one.
class HistogramChartData final : public ChartData {
 public:
  HistogramChartData(std::string chartTitle, std::string dataName, std::string xAxisName,
                     std::vector<HistogramSeries> dataSetWithColorTheme)
      : chartTitle(std::move(chartTitle)),
        dataName(std::move(dataName)),
        xAxisName(std::move(xAxisName)),
        dataSetWithColorTheme(std::move(dataSetWithColorTheme)) {}

  std::string chartTitle;
  std::string dataName;
  std::string xAxisName;
  std::vector<HistogramSeries> dataSetWithColorTheme;
};

class DistributionFunctionChartData final : public ChartData {
 public:
  DistributionFunctionChartData(std::string chartTitle, std::string dataName, std::string xAxisName,
                                std::string chartColorHexCode, std::vector<Point> dataSet,
                                bool isPresentationView, bool isConverse)
      : chartTitle(std::move(chartTitle)),
        dataName(std::move(dataName)),
        xAxisName(std::move(xAxisName)),
        chartColorHexCode(std::move(chartColorHexCode)),
        dataSet(std::move(dataSet)),
        isPresentationView(isPresentationView),
        isConverse(isConverse) {}

  std::string chartTitle;
  std::string dataName;
  std::string xAxisName;
  std::string chartColorHexCode;
  // Steps [x, F(x)] in rising x.
  std::vector<Point> dataSet;
  // Neither flag has a default, so the creator of the record must decide both.
  bool isPresentationView;
  bool isConverse;
};

// Carries three numbers instead of a list of points, unlike the spline and histogram records.
class BernoulliDistributionTreeChartData final : public ChartData {
 public:
  BernoulliDistributionTreeChartData(std::string chartTitle, std::string chartColorHexCode,
                                     double probabilityOfSuccess, int hits, int trials)
      : chartTitle(std::move(chartTitle)),
        chartColorHexCode(std::move(chartColorHexCode)),
        probabilityOfSuccess(probabilityOfSuccess),
        hits(hits),
        trials(trials) {}

  std::string chartTitle;
  std::string chartColorHexCode;
  double probabilityOfSuccess;
  int hits;
  int trials;
};

// The records of a list as kind T, or nothing unless every entry is a
// present record of that kind. An empty list converts.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> allOfKind(const std::vector<ChartDataRef>& records) {
  std::vector<std::shared_ptr<T>> converted;
  converted.reserve(records.size());
  for (const ChartDataRef& record : records) {
    // The cast gives null both for an absent record and for one of another kind, so the single
    // test below covers both. A successful cast shares ownership with the original and copies no
    // record.
    auto typed = std::dynamic_pointer_cast<T>(record);
    // One mismatch discards the whole conversion: a line record followed by a histogram, asked for
    // as line records, gives nothing and not a list of one.
    if (!typed) return std::nullopt;
    converted.push_back(std::move(typed));
  }
  // For an empty input this is a present but empty list, so a caller that needs the first entry
  // must test for emptiness as well as presence.
  return converted;
}

}  // namespace engine
