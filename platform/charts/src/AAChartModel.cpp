/*
 * Maps the flat chart model onto the nested options that layoutChart takes.
 */
#include "platform/charts/AAChartModel.h"

namespace platform::charts {

AAOptions AAOptionsConstructor::configureChartOptions(const AAChartModel& model) {
  AAOptions options;
  options.chart().type(model.chartType()).zoomType(model.zoomType());
  if (model.backgroundColor()) options.chart().backgroundColor(*model.backgroundColor());
  options.title(AATitle().text(model.title()).style(model.titleStyle()));
  options.colors(model.colorsTheme()).series(model.series());
  options.legend().enabled(model.legendEnabled());

  AASeriesOptions series;
  series.dataLabelsEnabled(model.dataLabelsEnabled());
  // A radius of 0 still creates the marker options, which callers can then reach through
  // plotOptions; only an unset radius leaves them out.
  if (model.markerRadius()) series.marker(AAMarker().radius(*model.markerRadius()));
  options.plotOptions(AAPlotOptions().series(std::move(series)));
  options.tooltip(AATooltip());
  return options;
}

}  // namespace platform::charts
