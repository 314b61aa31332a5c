#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/ChartData.h"
#include "platform/ui/Geometry.h"
#include "screens/ChartHostViews.h"

namespace screens {

// Builds the line chart of a two-point line and the step chart of a
// distribution function, each in a new LineChartView with the chart frame.
class LineChartManager {
 public:
  static std::shared_ptr<LineChartView> buildLineChart(const engine::LineChartData& data,
                                                       platform::ui::Rect frame);
  // None when the record's steps cannot be padded (see distributionSteps).
  static std::shared_ptr<LineChartView> buildDistributionChart(
      const engine::DistributionFunctionChartData& data, platform::ui::Rect frame);

  // The record's steps with one step in front (x one less than the first,
  // y 0) and one behind (x one more than the last, y 1); a converse function
  // falls instead, so the added y values are 1 and 0. None when `dataSet` is
  // empty or its first or last row has no x.
  static std::optional<std::vector<engine::Point>> distributionSteps(
      const engine::DistributionFunctionChartData& data);
};

}  // namespace screens
