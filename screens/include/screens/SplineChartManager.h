#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChartData.h"
#include "engine/ChartKinds.h"
#include "platform/ui/Geometry.h"
#include "screens/ChartHostViews.h"

namespace screens {

// Builds the sampled sine, cosine and tangent curves and the chart of
// several spline series, each in a new SplineChartView with the chart frame.
class SplineChartManager {
 public:
  // The most samples a curve gets (an even count).
  static constexpr int kMaxSampleCount = 20'000;

  // None for a record without `lengthOfGraph` or `type`.
  static std::shared_ptr<SplineChartView> buildTrigonometricChart(
      const engine::TrigonometricChartData& data, platform::ui::Rect frame);
  // None for an empty list.
  static std::shared_ptr<SplineChartView> buildSplineChart(
      const std::vector<std::shared_ptr<engine::CommonSplineChartData>>& records,
      platform::ui::Rect frame);

  // The curve's series name, chart title and colour.
  struct TrigonometricLook {
    std::string seriesName;
    std::string title;
    std::string colorHexCode;
  };
  static TrigonometricLook trigonometricLook(engine::TrigonometricType type);

  // n + 1 samples [x, y] from x = offset in steps of G / n (rounded to three
  // places), G = lengthOfGraph + |offset|; y is amplitude times the function
  // at 2π / periodLength · x, rounded to three places. n is the least of 4,
  // 6, 8, … whose step stays within π / 32 (sine, cosine) or π² / (200 G)
  // (tangent, finer the longer it is), at most kMaxSampleCount; 4 when that
  // bound is not a positive number. None for a record without
  // `lengthOfGraph` or `type`.
  static std::optional<std::vector<engine::Point>> trigonometricPoints(
      const engine::TrigonometricChartData& data);
};

}  // namespace screens
