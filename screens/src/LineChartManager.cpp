/*
 * Builds chart views of a given frame: a line chart straight from its data, and a distribution
 * chart from points that distributionSteps works out first.
 */
#include "screens/LineChartManager.h"

#include <utility>

namespace screens {

namespace ui = platform::ui;

std::shared_ptr<LineChartView> LineChartManager::buildLineChart(const engine::LineChartData& data,
                                                                ui::Rect frame) {
  auto view = ui::View::make<LineChartView>(frame);
  view->drawLineChart(data);
  return view;
}

std::shared_ptr<LineChartView> LineChartManager::buildDistributionChart(
    const engine::DistributionFunctionChartData& data, ui::Rect frame) {
  auto steps = distributionSteps(data);
  if (!steps) return nullptr;
  auto view = ui::View::make<LineChartView>(frame);
  view->drawStepChart(data, std::move(*steps));
  return view;
}

std::optional<std::vector<engine::Point>> LineChartManager::distributionSteps(
    const engine::DistributionFunctionChartData& data) {
  const auto& rows = data.dataSet;
  // No rows, or a first or last row without values, gives no steps, and buildDistributionChart
  // then returns null.
  if (rows.empty() || rows.front().empty() || rows.back().empty()) return std::nullopt;
  const double before = data.isConverse ? 1 : 0;
  const double after = data.isConverse ? 0 : 1;
  std::vector<engine::Point> steps;
  steps.reserve(rows.size() + 2);
  // One point is added a unit before the first row and one a unit after the last. Rows (2, 0.3)
  // and (5, 1) become (1, 0), (2, 0.3), (5, 1), (6, 1); with isConverse the added points have the
  // heights 1 and 0 instead.
  steps.push_back({rows.front()[0] - 1, before});
  steps.insert(steps.end(), rows.begin(), rows.end());
  steps.push_back({rows.back()[0] + 1, after});
  return steps;
}

}  // namespace screens
