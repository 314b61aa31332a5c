#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ChartData.h"
#include "platform/charts/AAOptions.h"
#include "platform/ui/Geometry.h"
#include "screens/ChartHostViews.h"

namespace screens {

// Builds the histogram's step-shaped areas in a new AreaChartView with the
// chart frame.
class AreaChartManager {
 public:
  static std::shared_ptr<AreaChartView> buildAreaChart(const engine::HistogramChartData& data,
                                                       platform::ui::Rect frame);

  // Appends the pair's area: its rows between a point at (lowest x - 1, 0)
  // and one at (highest x + 1, 0), a row without numbers counting as x 0,
  // centred steps, the pair's colour. A pair without rows adds nothing.
  static void appendAreaSeries(std::vector<platform::charts::AASeriesElement>& series,
                               const std::string& name, const engine::HistogramSeries& pair);
};

}  // namespace screens
