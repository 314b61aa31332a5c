#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charts/AAOption.h"

// The option records of a chart: what AAChartView draws. Colours are texts
// ("#rrggbb", "#rgb", "#rrggbbaa" or a few names such as "red"); a text that
// does not read as a colour leaves the painter's default. Texts that a script
// engine would run (label formatters, event handlers) are kept as they are
// given: nothing here runs scripts, so a formatter that matters for drawing
// has a native twin beside it.
namespace platform::charts {

// The kinds of chart, by the indices callers store.
enum class AAChartType {
  Area = 2,     // a line with the area down to the zero line filled
  Line = 4,     // straight segments through the points
  Spline = 5,   // a smooth curve through the points
  Scatter = 6,  // points only, never joined
};

// How the user may zoom (kept; the view takes no touches).
enum class AAChartZoomType { None = 0, X, Y, XY };

// A point of a series: [x, y]. Rows with fewer than two numbers are skipped.
using AADataPoint = std::vector<double>;
using AADataPoints = std::vector<AADataPoint>;
// Top, right, bottom and left distances between the chart's edge and its content.
using AASpacing = std::array<float, 4>;
// Turns an axis value into its label.
using AALabelFormat = std::function<std::string(double)>;

// A tick interval: a number, or chosen from the major ticks ("auto": a fifth
// of their distance).
class AATickInterval {
 public:
  AATickInterval(double value) : value_(value) {}
  static AATickInterval automatic() { return AATickInterval(); }
  bool isAutomatic() const { return automatic_; }
  double value() const { return value_; }
  bool operator==(const AATickInterval&) const = default;

 private:
  AATickInterval() : automatic_(true) {}
  bool automatic_ = false;
  double value_ = 0;
};

class AAStyle {
  AA_OPTIONAL(AAStyle, std::string, color)
  AA_OPTIONAL(AAStyle, double, fontSize)
};

class AAItemStyle {
  AA_OPTIONAL(AAItemStyle, std::string, color)
  AA_OPTIONAL(AAItemStyle, double, fontSize)
  // Lines the text may wrap into before it is cut.
  AA_OPTIONAL(AAItemStyle, int, maxLines)
};

class AATitle {
  AA_VALUE(AATitle, std::string, text, {})
  AA_VALUE(AATitle, AAStyle, style, {})
};

class AALabels {
  AA_VALUE(AALabels, bool, enabled, true)
  // Script text of a formatter, kept for hosts that run scripts.
  AA_OPTIONAL(AALabels, std::string, formatter)
  // What the painter uses for the label texts; plain numbers when absent.
  AA_OPTIONAL(AALabels, AALabelFormat, nativeFormatter)
  AA_VALUE(AALabels, AAStyle, style, {})
};

class AAMarker {
  AA_OPTIONAL(AAMarker, double, radius)
  // Width of the ring around each marker (none at 0).
  AA_OPTIONAL(AAMarker, double, lineWidth)
  AA_OPTIONAL(AAMarker, std::string, lineColor)
};

// The line that follows the finger (kept; the view takes no touches).
class AACrosshair {
  AA_OPTIONAL(AACrosshair, std::string, dashStyle)
  AA_OPTIONAL(AACrosshair, double, width)
  AA_OPTIONAL(AACrosshair, std::string, color)
};

// The box shown for a touched point (kept, not drawn).
class AATooltip {
  AA_VALUE(AATooltip, bool, enabled, true)
  AA_OPTIONAL(AATooltip, std::string, backgroundColor)
  AA_OPTIONAL(AATooltip, std::string, borderColor)
  AA_OPTIONAL(AATooltip, double, borderWidth)
  AA_VALUE(AATooltip, AAStyle, style, {})
  AA_OPTIONAL(AATooltip, bool, shadow)
  // Templates with {point.key} and {point.y} placeholders.
  AA_OPTIONAL(AATooltip, std::string, headerFormat)
  AA_OPTIONAL(AATooltip, std::string, pointFormat)
};

// Script handlers of series events (kept, not run).
class AASeriesEvents {
  AA_OPTIONAL(AASeriesEvents, std::string, legendItemClick)
};

// Texts of the chart's own interface.
class AALang {
  AA_OPTIONAL(AALang, std::string, resetZoom)
  AA_OPTIONAL(AALang, std::string, thousandsSep)
  // Shown in the plot when no series has a point to draw.
  AA_OPTIONAL(AALang, std::string, noData)
};

class AAAxis {
  AA_VALUE(AAAxis, AATitle, title, {})
  // Limits; each absent one follows the data.
  AA_OPTIONAL(AAAxis, double, min)
  AA_OPTIONAL(AAAxis, double, max)
  // Where the major ticks go: the positions given, else every interval, else
  // a round interval for the axis length.
  AA_OPTIONAL(AAAxis, std::vector<double>, tickPositions)
  AA_OPTIONAL(AAAxis, double, tickInterval)
  // Minor ticks only when set.
  AA_OPTIONAL(AAAxis, AATickInterval, minorTickInterval)
  // Distance of the labels and title from the plot area.
  AA_OPTIONAL(AAAxis, double, offset)
  AA_OPTIONAL(AAAxis, std::string, gridLineColor)
  AA_OPTIONAL(AAAxis, double, gridLineWidth)
  AA_OPTIONAL(AAAxis, std::string, minorGridLineColor)
  AA_OPTIONAL(AAAxis, double, minorGridLineWidth)
  AA_VALUE(AAAxis, AALabels, labels, {})
  AA_OPTIONAL(AAAxis, AACrosshair, crosshair)
};

class AASeriesElement {
  AA_VALUE(AASeriesElement, std::string, name, {})
  AA_VALUE(AASeriesElement, AADataPoints, data, {})
  // Takes precedence over the chart's colour theme.
  AA_OPTIONAL(AASeriesElement, std::string, color)
  // "left": each value holds up to the next point; "right": each value holds
  // back to the previous point; "center": the step lies halfway between.
  AA_OPTIONAL(AASeriesElement, std::string, step)
  AA_OPTIONAL(AASeriesElement, AAMarker, marker)
};

// Settings shared by every series.
class AASeriesOptions {
  AA_OPTIONAL(AASeriesOptions, AAMarker, marker)
  AA_OPTIONAL(AASeriesOptions, AASeriesEvents, events)
  // Each point's value written above it.
  AA_VALUE(AASeriesOptions, bool, dataLabelsEnabled, false)
};

class AAPlotOptions {
  AA_OPTIONAL(AAPlotOptions, AASeriesOptions, series)
};

class AALegend {
  AA_VALUE(AALegend, bool, enabled, true)
  AA_OPTIONAL(AALegend, AAItemStyle, itemStyle)
};

// The chart as a whole: its kind, surface and frame.
class AAChart {
  AA_VALUE(AAChart, AAChartType, type, AAChartType::Line)
  AA_OPTIONAL(AAChart, std::string, backgroundColor)
  AA_VALUE(AAChart, AAChartZoomType, zoomType, AAChartZoomType::None)
  AA_OPTIONAL(AAChart, AASpacing, spacing)
  AA_OPTIONAL(AAChart, double, borderRadius)
  AA_OPTIONAL(AAChart, double, plotBorderWidth)
  AA_OPTIONAL(AAChart, double, borderWidth)
  AA_OPTIONAL(AAChart, std::string, borderColor)
  // The style of the text shown when there is nothing to draw.
  AA_OPTIONAL(AAChart, AAItemStyle, noDataStyle)
};

// Everything a chart view draws.
class AAOptions {
  AA_VALUE(AAOptions, AAChart, chart, {})
  AA_VALUE(AAOptions, AATitle, title, {})
  AA_VALUE(AAOptions, AAAxis, xAxis, {})
  AA_VALUE(AAOptions, AAAxis, yAxis, {})
  AA_VALUE(AAOptions, std::vector<AASeriesElement>, series, {})
  // Colours given to series without their own, in turn.
  AA_VALUE(AAOptions, std::vector<std::string>, colors, {})
  AA_VALUE(AAOptions, AALegend, legend, {})
  AA_OPTIONAL(AAOptions, AAPlotOptions, plotOptions)
  AA_OPTIONAL(AAOptions, AATooltip, tooltip)
  AA_OPTIONAL(AAOptions, AALang, lang)
};

// A script function's text on one line, ready to be handed to a script
// engine as it stands: line breaks and tabs become blanks, runs of blanks
// become one, and blanks at either end go.
std::string aa_toPureJSString(std::string_view script);

}  // namespace platform::charts
