#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/charts/AAChartModel.h"
#include "platform/charts/AAOptions.h"

// What every chart of the result page shares: the model it starts from, the
// axes, crosshair, tooltip and texts that turn a model into options, and the
// tick arithmetic. Colours are read from the interface style at each call.
// Main thread only.
namespace screens {

// A new model in the page's look: title in grey, legend on, no data labels,
// no zoom, the system background.
platform::charts::AAChartModel baseChartModel();

// Options for the model with both axes (an absent limit follows the data;
// `piLabels` marks the x axis in multiples of π/2), the crosshair on both,
// the chart's spacing and frame, the legend's click handler, the interface
// texts and the tooltip.
platform::charts::AAOptions chartOptions(const platform::charts::AAChartModel& model,
                                         const std::string& xAxisTitle,
                                         std::optional<double> xMaximum,
                                         std::optional<double> xMinimum,
                                         const std::string& yAxisTitle,
                                         std::optional<double> yMaximum,
                                         std::optional<double> yMinimum, bool piLabels);

// An axis in grey with its title. With `piLabels` (x only): ticks about every
// π/2 labelled as multiples of π, the limits left to the data. With both
// limits and a usable step (a quarter of the maximum, finite and not 0):
// exactly those limits, a tick every step and a minor tick every fifth of
// one. Otherwise the limits follow the data, with automatic minor ticks.
platform::charts::AAAxis xAxisOptions(const std::string& title, std::optional<double> minimum,
                                      std::optional<double> maximum, bool piLabels);
platform::charts::AAAxis yAxisOptions(const std::string& title, std::optional<double> minimum,
                                      std::optional<double> maximum);

platform::charts::AACrosshair crosshairOptions();

// Header "<x title>: {point.key}<br/>", point "<y title>: {point.y}<br/>";
// in the dark style also the dark box (background, border, text colour, no
// shadow).
platform::charts::AATooltip tooltipOptions(const std::string& xAxisTitle,
                                           const std::string& yAxisTitle);

// The values start, start + step, start + 2·step, … (each start + i·step)
// that have not passed `end`, ending at `end` when one hits it exactly; a
// negative step walks down. Nothing when the step is 0 or any argument is
// not finite, nor when there would be more than kMaxStrideCount values.
inline constexpr std::size_t kMaxStrideCount = 1'000'000;
std::size_t strideCount(double start, double end, double step);
std::vector<double> strideValues(double start, double end, double step);

// The label of an axis value as a multiple of π/2 ("0", "π/2", "-π", "3π/2",
// "2π", …), from the nearest whole number of half-π steps (halves round up).
// Values too large for that read as plain numbers.
std::string piMultipleLabel(double value);

// The script twin of piMultipleLabel, for hosts that run label formatters.
extern const char* const kPiLabelFormatterScript;
// The legend's click handler: the click changes nothing.
extern const char* const kLegendItemClickScript;

}  // namespace screens
