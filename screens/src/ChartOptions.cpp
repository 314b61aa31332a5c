/*
 * Turns a chart model into the full options the chart library draws from, with shared axes,
 * crosshairs, tooltip and legend behaviour. Callers start from baseChartModel, add their type,
 * title and series, and pass the model to chartOptions. That function expands it and then replaces
 * or extends parts of the result, so its order of steps matters. Tick positions come from a
 * bounded stride walk, which strideCount and strideValues also expose. Labels in multiples of π
 * exist as a script and as a native function, and the two must agree.
 */
#include "screens/ChartOptions.h"

#include <cmath>
#include <numbers>

#include "platform/charts/AAChartGeometry.h"
#include "platform/ui/InterfaceStyle.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"

namespace screens {

namespace charts = platform::charts;
namespace ui = platform::ui;

// Counts half-π steps and names them, for example 3 as "3π/2" and 4 as "2π". piMultipleLabel is
// attached to the same labels, so a change to the wording or rounding here must be made there too.
const char* const kPiLabelFormatterScript = R"(function () {
  const h = Math.round(2 * this.value / Math.PI);
  if (h === 0) return "0";
  if (h === 1) return "π/2";
  if (h === -1) return "-π/2";
  if (h === 2) return "π";
  if (h === -2) return "-π";
  if (h % 2 === 0) return (h / 2) + "π";
  return h + "π/2";
})";

// Returning false cancels the library's default action, which would hide or show the series whose
// legend entry was clicked.
const char* const kLegendItemClickScript = R"(function () {
  return false;
})";

namespace {

// About π/2: the labels name the nearest multiple of π/2.
constexpr double kPiTickInterval = 1.5705;
constexpr double kGridLineWidth = 0.5;
constexpr double kMinorGridLineWidth = 0.25;
constexpr charts::AASpacing kChartSpacing{20, 10, 20, 20};
constexpr double kChartBorderRadius = 2;
constexpr double kPlotBorderWidth = 1;
constexpr double kChartBorderWidth = 0;
constexpr const char* kResetZoomText = "重置缩放比例";
constexpr const char* kThousandsSeparator = ",";

std::string hexText(const ui::Color& color) {
  return ColorManager::hexString(color).value_or("");
}

// The sign of the step sets the direction: going up, a value beyond the end is larger; going down,
// it is smaller.
bool passed(double value, double end, double step) {
  return step > 0 ? value > end : value < end;
}

// Calls `emit` with each stride value; false when there are too many or the
// arguments give none.
template <class Emit>
bool walkStride(double start, double end, double step, Emit&& emit) {
  // A zero step would never reach the end, and non-finite arguments would make the comparisons
  // below meaningless.
  if (step == 0 || !std::isfinite(step) || !std::isfinite(start) || !std::isfinite(end))
    return false;
  // A quick refusal of huge ranges; the walk below counts exactly.
  double estimate = (end - start) / step;
  // Written as a negated comparison so that a NaN would be refused as well. A range that runs
  // against its step gives a negative estimate, passes, and then ends in the walk with no values:
  // 5 to 0 by 1 is empty, not refused.
  if (!(estimate <= 2.0 * static_cast<double>(kMaxStrideCount))) return false;
  for (std::size_t i = 0;; ++i) {
    // Computed from the index rather than by repeated addition, so rounding errors do not build up
    // along the walk.
    double value = start + static_cast<double>(i) * step;
    if (passed(value, end, step)) return true;
    // Tested after the end check, so a range of exactly kMaxStrideCount values is still accepted.
    // Values already emitted are not taken back; the caller must discard them on false.
    if (i == kMaxStrideCount) return false;
    emit(value);
    // The end is included when it is hit exactly: 0 to 1 by 0.25 emits five values, the last being
    // 1.
    if (value == end) return true;
  }
}

// Builds either axis in one of two modes. With piLabels the limits are ignored and ticks fall
// about every π/2; otherwise both limits are needed for fixed ticks, and one alone has no effect.
charts::AAAxis axisOptions(const std::string& title, std::optional<double> minimum,
                           std::optional<double> maximum, bool piLabels) {
  const std::string gray = hexText(AppColor::gray());
  charts::AAAxis axis;
  axis.offset(0)
      .gridLineColor(gray)
      .gridLineWidth(kGridLineWidth)
      .minorGridLineColor(gray)
      .minorGridLineWidth(kMinorGridLineWidth);
  axis.title().text(title);

  charts::AALabels labels;
  if (piLabels) {
    axis.tickInterval(kPiTickInterval);
    labels.formatter(kPiLabelFormatterScript).nativeFormatter(piMultipleLabel);
  } else {
    std::optional<double> step;
    // The step is a quarter of the maximum, not of the range. Limits of -8 and 8 give a step of 2,
    // nine ticks and a minor interval of 0.4.
    if (minimum && maximum) step = *maximum * 0.25;
    // A step of 0 (a maximum of 0) or beyond double marks no ticks: such
    // limits are treated as absent.
    if (!step || *step == 0 || !std::isfinite(*step)) {
      axis.minorTickInterval(charts::AATickInterval::automatic());
    } else {
      // Ticks start at the minimum, so the maximum gets one only if the steps land on it. The
      // minor interval is rounded to float precision before it is stored.
      axis.min(*minimum)
          .max(*maximum)
          .tickPositions(strideValues(*minimum, *maximum, *step))
          .minorTickInterval(static_cast<double>(static_cast<float>(*step / 5)));
    }
  }
  labels.style().color(gray);
  axis.labels(std::move(labels));
  return axis;
}

}  // namespace

// Holds the settings the charts have in common. Colours are looked up and converted on each call
// instead of being kept.
charts::AAChartModel baseChartModel() {
  charts::AAChartModel model;
  model.zoomType(charts::AAChartZoomType::None)
      .titleStyle(charts::AAStyle().color(hexText(AppColor::gray())))
      .legendEnabled(true)
      .dataLabelsEnabled(false)
      .backgroundColor(hexText(AppColor::background()));
  return model;
}

// The limits arrive with the maximum before the minimum, while the axis functions take the minimum
// first. All are optional doubles, so the compiler would not notice a swap.
charts::AAOptions chartOptions(const charts::AAChartModel& model, const std::string& xAxisTitle,
                               std::optional<double> xMaximum, std::optional<double> xMinimum,
                               const std::string& yAxisTitle, std::optional<double> yMaximum,
                               std::optional<double> yMinimum, bool piLabels) {
  charts::AAOptions options = charts::AAOptionsConstructor::configureChartOptions(model);
  options.xAxis(xAxisOptions(xAxisTitle, xMinimum, xMaximum, piLabels));
  options.yAxis(yAxisOptions(yAxisTitle, yMinimum, yMaximum));
  // Crosshairs are set after both axes have been replaced; set earlier, they would be lost with
  // the old axis objects.
  options.xAxis().crosshair(crosshairOptions());
  options.yAxis().crosshair(crosshairOptions());

  options.chart()
      .spacing(kChartSpacing)
      .borderRadius(kChartBorderRadius)
      .plotBorderWidth(kPlotBorderWidth)
      .borderWidth(kChartBorderWidth)
      .noDataStyle(charts::AAItemStyle().color("red").fontSize(20).maxLines(2));

  // The expanded options may lack either level; in that case the click handler is left out.
  if (options.plotOptions() && options.plotOptions()->series())
    options.plotOptions()->series()->events(
        charts::AASeriesEvents().legendItemClick(charts::aa_toPureJSString(kLegendItemClickScript)));

  options.lang(charts::AALang().resetZoom(kResetZoomText).thousandsSep(kThousandsSeparator));
  options.tooltip(tooltipOptions(xAxisTitle, yAxisTitle));
  return options;
}

charts::AAAxis xAxisOptions(const std::string& title, std::optional<double> minimum,
                            std::optional<double> maximum, bool piLabels) {
  return axisOptions(title, minimum, maximum, piLabels);
}

charts::AAAxis yAxisOptions(const std::string& title, std::optional<double> minimum,
                            std::optional<double> maximum) {
  return axisOptions(title, minimum, maximum, false);
}

charts::AACrosshair crosshairOptions() {
  return charts::AACrosshair().dashStyle("longDashDotDot").width(1.5).color(hexText(AppColor::label()));
}

// Colours are set only in the dark style; otherwise the library's defaults stand. The axis titles
// become prefixes, so a title of "x" gives "x: {point.key}", whose placeholder the library fills
// in for the hovered point.
charts::AATooltip tooltipOptions(const std::string& xAxisTitle, const std::string& yAxisTitle) {
  charts::AATooltip tooltip;
  if (ui::isDarkStyle()) {
    const std::string label = hexText(AppColor::label());
    tooltip.backgroundColor(hexText(AppColor::background()))
        .borderColor(label)
        .borderWidth(0.5)
        .shadow(false);
    tooltip.style().color(label);
  }
  tooltip.headerFormat(xAxisTitle + ": {point.key}<br/>")
      .pointFormat(yAxisTitle + ": {point.y}<br/>");
  return tooltip;
}

// Counts without storing values. A result of 0 means either a refused stride or an empty range.
std::size_t strideCount(double start, double end, double step) {
  std::size_t count = 0;
  return walkStride(start, end, step, [&](double) { ++count; }) ? count : 0;
}

std::vector<double> strideValues(double start, double end, double step) {
  std::vector<double> values;
  // A walk that was stopped by the count limit has already added values, so the partial list is
  // dropped.
  if (!walkStride(start, end, step, [&](double v) { values.push_back(v); })) values.clear();
  return values;
}

// Native twin of kPiLabelFormatterScript. The fourth tick, 4 × 1.5705 = 6.282, is 3.9992 half-π
// steps, rounds to 4 and reads "2π".
std::string piMultipleLabel(double value) {
  // The script's Math.round: halves go up.
  double halfSteps = std::floor(2 * value / std::numbers::pi + 0.5);
  // The negated test also catches NaN, and infinities fail it too. Such values are shown as plain
  // numbers, because converting them to long long would be undefined.
  if (!(std::abs(halfSteps) < 1e15)) return charts::aa_numberText(value);
  long long h = static_cast<long long>(halfSteps);
  // These cases avoid texts such as "0π", "1π/2" and "1π", which the general rule below would
  // produce.
  switch (h) {
    case 0: return "0";
    case 1: return "π/2";
    case -1: return "-π/2";
    case 2: return "π";
    case -2: return "-π";
    default: break;
  }
  if (h % 2 == 0) return std::to_string(h / 2) + "π";
  return std::to_string(h) + "π/2";
}

}  // namespace screens
