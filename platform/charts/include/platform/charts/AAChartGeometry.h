#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/charts/AAOptions.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"

// Where everything of a chart goes in a view of a given size. Laying out and
// painting are separate so that what a chart shows can be checked without
// reading pixels.
namespace platform::charts {

// One text: its top-left frame (before rotation), font and colour. A rotated
// text turns about its frame's centre.
struct AATextRun {
  std::string text;
  ui::Rect frame;
  ui::Font font = ui::Font::systemFont(11);
  ui::Color color;
  double rotation = 0;
  // Lines the text may wrap into within the frame's width; it is cut at the frame.
  int maxLines = 1;
};

struct AAAxisGeometry {
  bool horizontal = true;
  double min = 0;
  double max = 1;
  // Tick values inside [min, max], rising.
  std::vector<double> ticks;
  std::vector<double> minorTicks;
  // One per tick that has room for its label (labels that would overlap
  // their neighbour are left out).
  std::vector<AATextRun> labels;
  std::optional<AATextRun> title;
  ui::Color gridColor;
  double gridWidth = 1;
  ui::Color minorGridColor;
  double minorGridWidth = 1;
  // The plot's extent along this axis, in view points.
  double start = 0;
  double length = 0;

  // View coordinate of a value (may lie outside the plot or be non-finite).
  double position(double value) const;
};

struct AASeriesGeometry {
  std::string name;
  AAChartType type = AAChartType::Line;
  ui::Color color;
  double lineWidth = 2;
  // Polylines in view points, already clipped to (a margin around) the plot.
  std::vector<std::vector<ui::Point>> lines;
  // Filled polygons (area charts), clipped likewise.
  std::vector<std::vector<ui::Point>> areas;
  ui::Color areaColor;
  // Centres of the markers that fall inside the plot.
  std::vector<ui::Point> markers;
  double markerRadius = 0;
  double markerLineWidth = 0;
  ui::Color markerLineColor;
  std::vector<AATextRun> dataLabels;
};

struct AALegendItem {
  AATextRun text;
  ui::Rect symbol;
  ui::Color color;
  AAChartType type = AAChartType::Line;
  double markerRadius = 0;
};

struct AAChartGeometry {
  ui::Rect bounds;
  std::optional<ui::Color> background;
  double cornerRadius = 0;
  double borderWidth = 0;
  ui::Color borderColor;
  // Empty when the view leaves no room for a plot; then only the title shows.
  ui::Rect plot;
  double plotBorderWidth = 0;
  ui::Color plotBorderColor;
  std::optional<AATextRun> title;
  AAAxisGeometry xAxis;
  AAAxisGeometry yAxis;
  std::vector<AASeriesGeometry> series;
  std::vector<AALegendItem> legend;
  std::optional<AATextRun> noData;
};

// Lays out the options in a view of the given size. Text is measured with
// the toolkit's measurer (ui::textMeasurer()).
AAChartGeometry layoutChart(const AAOptions& options, ui::Size size);

// Paints a laid-out chart; `drawsBackground` off leaves the chart's own
// background unpainted.
void paintChart(const AAChartGeometry& chart, ui::GraphicsContext& context,
                bool drawsBackground = true);

// The label of an axis value when no formatter is given: up to ten
// significant digits, no trailing zeros ("0.3", "-4", "1e+15").
std::string aa_numberText(double value);

}  // namespace platform::charts
