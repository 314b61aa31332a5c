/*
 * Draws histogram data as a stepped area chart in a newly made view. Each non-empty series becomes
 * one chart element in its own theme colour under the shared data name, the elements are moved
 * into a chart model, and the model is drawn before the view is handed back.
 */
#include "screens/AreaChartManager.h"

#include <algorithm>
#include <utility>

#include "screens/ChartOptions.h"

namespace screens {

namespace charts = platform::charts;
namespace ui = platform::ui;

std::shared_ptr<AreaChartView> AreaChartManager::buildAreaChart(
    const engine::HistogramChartData& data, ui::Rect frame) {
  auto view = ui::View::make<AreaChartView>(frame);
  std::vector<charts::AASeriesElement> series;
  for (const engine::HistogramSeries& pair : data.dataSetWithColorTheme)
    appendAreaSeries(series, data.dataName, pair);
  charts::AAChartModel model = baseChartModel()
                                   .chartType(charts::AAChartType::Area)
                                   .title(data.chartTitle)
                                   .series(std::move(series))
                                   .markerRadius(0);
  view->chartView->aa_drawChartWithChartOptions(chartOptions(model, data.xAxisName, std::nullopt,
                                                             std::nullopt, data.dataName,
                                                             std::nullopt, std::nullopt, false));
  return view;
}

void AreaChartManager::appendAreaSeries(std::vector<charts::AASeriesElement>& series,
                                        const std::string& name,
                                        const engine::HistogramSeries& pair) {
  // A series without rows adds no element, and the front() call below needs at least one row.
  if (pair.dataValues.empty()) return;
  auto xOf = [](const engine::Point& row) { return row.empty() ? 0.0 : row[0]; };
  double lo = xOf(pair.dataValues.front()), hi = lo;
  for (const engine::Point& row : pair.dataValues) {
    lo = std::min(lo, xOf(row));
    hi = std::max(hi, xOf(row));
  }
  std::vector<engine::Point> data;
  data.reserve(pair.dataValues.size() + 2);
  // A zero point one unit outside each end brings the area down to the axis: rows with x from 2 to
  // 4 gain {1, 0} in front and {5, 0} behind.
  data.push_back({lo - 1, 0});
  data.insert(data.end(), pair.dataValues.begin(), pair.dataValues.end());
  data.push_back({hi + 1, 0});
  series.push_back(
      charts::AASeriesElement().name(name).data(std::move(data)).step("center").color(pair.hexColor));
}

}  // namespace screens
