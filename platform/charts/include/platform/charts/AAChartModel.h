#pragma once

#include <string>
#include <vector>

#include "platform/charts/AAOptions.h"

namespace platform::charts {

// The short description of a chart that most callers start from; the
// constructor below turns it into full options, which callers may then refine.
class AAChartModel {
  AA_VALUE(AAChartModel, AAChartType, chartType, AAChartType::Line)
  AA_VALUE(AAChartModel, std::string, title, {})
  AA_VALUE(AAChartModel, AAStyle, titleStyle, {})
  AA_VALUE(AAChartModel, AAChartZoomType, zoomType, AAChartZoomType::None)
  AA_VALUE(AAChartModel, bool, legendEnabled, true)
  AA_VALUE(AAChartModel, bool, dataLabelsEnabled, false)
  AA_OPTIONAL(AAChartModel, std::string, backgroundColor)
  AA_VALUE(AAChartModel, std::vector<std::string>, colorsTheme, {})
  AA_VALUE(AAChartModel, std::vector<AASeriesElement>, series, {})
  // Marker radius of every series that does not set its own.
  AA_OPTIONAL(AAChartModel, double, markerRadius)
};

struct AAOptionsConstructor {
  // Options that draw the model: its type, title, background, colours,
  // series, legend, data labels and marker radius; default axes, tooltip and
  // language texts.
  static AAOptions configureChartOptions(const AAChartModel& model);
};

}  // namespace platform::charts
