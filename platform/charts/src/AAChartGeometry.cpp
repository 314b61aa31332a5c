/*
 * Turns chart options and a view size into placed geometry: text frames, axis ranges with their
 * ticks, and clipped lines, areas and markers. layoutChart works inwards from the four content
 * edges, and each part it places moves an edge before the next part is measured, so the order of
 * its steps decides the layout. The vertical axis is planned first, because the width of its
 * labels settles the width left for the horizontal axis. Once the plot rectangle and both axes are
 * set, layoutSeries maps the data through AAAxisGeometry::position. Options that are absent or
 * unusable fall back to a theme picked from the background colour.
 */
#include "platform/charts/AAChartGeometry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "ChartPaths.h"
#include "platform/charts/AAColor.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::charts {
namespace {

// Colours of everything the options leave unset, for light and for dark
// backgrounds, so that a chart given only a dark background stays readable.
struct Theme {
  // Also the fallback for axis titles, axis labels, legend names and the no-data text, and the
  // fixed colour of data labels.
  std::string_view text;
  std::string_view title;
  std::string_view grid;
  std::string_view minorGrid;
  // Fallback for the chart's border, and the colour of the plot's border whatever the options say.
  std::string_view border;
};
// The colours here, in the dark theme and in the palette must be texts that aa_colorFromString can
// read: they are dereferenced without a check when used as the last resort.
constexpr Theme kLightTheme{"#666666", "#333333", "#e6e6e6", "#f2f2f2", "#cccccc"};
constexpr Theme kDarkTheme{"#a6a6a6", "#e0e0e0", "#404040", "#2e2e2e", "#595959"};
constexpr std::string_view kBackgroundColor = "#ffffff";
constexpr std::array<std::string_view, 6> kPalette{"#2f7ed8", "#e4572e", "#17a398",
                                                   "#f2b705", "#76b041", "#8e44ad"};
// Order as in AASpacing: top, right, bottom, left.
constexpr AASpacing kDefaultSpacing{10, 10, 15, 10};
constexpr const char* kNoDataText = "No data to display";

constexpr double kTitleFontSize = 16;
constexpr double kLabelFontSize = 11;
constexpr double kAxisTitleFontSize = 12;
constexpr double kLegendFontSize = 12;
constexpr double kDataLabelFontSize = 10;
constexpr double kNoDataFontSize = 12;

constexpr double kTitleGap = 8;
constexpr double kLabelGap = 4;
constexpr double kAxisTitleGap = 4;
constexpr double kLegendGap = 8;
constexpr double kLabelSeparation = 4;  // least room between neighbouring labels
constexpr double kLegendSymbolWidth = 16;
constexpr double kLegendSymbolHeight = 12;
constexpr double kLegendSymbolGap = 4;
constexpr double kLegendItemGap = 16;

constexpr double kLineWidth = 2;
constexpr double kAreaOpacity = 0.5;
constexpr double kDefaultMarkerRadius = 4;
// Lines are cut a little outside the plot so their ends stay round under the
// plot's own clip, while far-off values never reach the painter.
constexpr double kClipMargin = 10;

// Automatic ticks: about one per this many points of axis length.
constexpr double kHorizontalTickSpacing = 50;
constexpr double kVerticalTickSpacing = 40;
constexpr double kMaxTicks = 500;
constexpr double kMaxMinorTicks = 2000;
// A free end of the horizontal axis moves out to the next tick only when it
// is this close (in intervals); the vertical axis always starts and ends on ticks.
constexpr double kSnapFraction = 0.05;
constexpr double kTickTolerance = 1e-9;

// Picks the theme by a weighted brightness of the background: black gives 0 and the dark theme,
// pure green gives 0.7152 and the light one. A background less than half opaque gets the light
// theme whatever its colour.
const Theme& themeFor(const ui::Color& background) {
  ui::Rgba c = background.rgba();
  double luminance = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return c.a >= 0.5 && luminance < 0.5 ? kDarkTheme : kLightTheme;
}

// A missing text and one that does not read as a colour both end at the fallback, which must
// itself be readable.
ui::Color colorOr(const std::optional<std::string>& text, std::string_view fallback) {
  if (text)
    if (auto c = aa_colorFromString(*text)) return *c;
  return *aa_colorFromString(fallback);
}

// Absent, negative, infinite and NaN values give the fallback, but 0 passes through, so a width
// set to 0 stays 0 instead of returning to its default.
double nonNegative(const std::optional<double>& v, double fallback = 0) {
  return v && std::isfinite(*v) && *v >= 0 ? *v : fallback;
}

// Treats a NaN or infinite option as if it had not been set, so planAxis computes only with usable
// limits and intervals.
std::optional<double> finiteValue(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

ui::Font fontOf(const AAStyle& style, double fallbackSize,
                ui::FontWeight weight = ui::FontWeight::Regular) {
  // nonNegative lets a size of 0 through, hence the second test on the next line, which replaces
  // it with the fallback too.
  double size = nonNegative(style.fontSize(), fallbackSize);
  return ui::Font::systemFont(size > 0 ? size : fallbackSize, weight);
}

ui::Size measure(const std::string& text, const ui::Font& font) {
  return ui::textMeasurer().measure(text, font, 0, 1);
}

// The frame starts at the origin with the measured size; callers move it once they know where it
// goes, often from that very size. Measuring has to come first, because the text is then moved
// into the run.
AATextRun textRun(std::string text, const ui::Font& font, ui::Color color) {
  ui::Size size = measure(text, font);
  return AATextRun{std::move(text), ui::Rect{{0, 0}, size}, font, std::move(color)};
}

// Starts inside out, so the first value added sets both ends and lo > hi can only mean that
// nothing was added.
struct Extent {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
};

// Numbers after the second are ignored; a short row or a non-finite number gives none.
std::optional<std::pair<double, double>> pointOf(const AADataPoint& row) {
  if (row.size() < 2 || !std::isfinite(row[0]) || !std::isfinite(row[1])) return std::nullopt;
  return std::pair{row[0], row[1]};
}

// A round interval at least `rough`: 1, 2, 2.5 or 5 times a power of ten.
double niceInterval(double rough) {
  // The negated comparison also catches NaN, which would otherwise pass into the logarithm.
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  // For 23 the magnitude is 10: 10 and 20 are too small, so 25 is the answer. For 60 even 50 is
  // too small and the result is 100. The tolerance keeps a value a rounding error above 20 from
  // jumping to 25.
  for (double m : {1.0, 2.0, 2.5, 5.0})
    if (m * magnitude >= rough * (1 - kTickTolerance)) return m * magnitude;
  return 10 * magnitude;
}

// The multiples of step in [lo, hi]; none when there would be more than limit.
std::vector<double> multiplesIn(double lo, double hi, double step, double limit) {
  std::vector<double> out;
  // The tolerance rescues multiples lost to rounding: 0.3 / 0.1 comes out just below 3, and a bare
  // floor would drop the tick at 0.3.
  double first = std::ceil(lo / step - kTickTolerance),
         last = std::floor(hi / step + kTickTolerance);
  // Written as a negation so that a NaN count is refused as well.
  if (!(last - first + 1 <= limit)) return out;
  for (double k = first; k <= last; ++k) {
    // Multiplying afresh, rather than adding step each time, keeps rounding errors from building
    // up along the axis.
    double v = k * step;
    out.push_back(v == 0 ? 0.0 : v);  // never "-0"
  }
  return out;
}

// The outcome of planAxis in axis values, not positions; axisGeometry later joins it to the plot
// rectangle.
struct AxisPlan {
  double min = 0;
  double max = 1;
  // Ascending: the search that removes doubled minor ticks and the overlap tests for labels depend
  // on it.
  std::vector<double> ticks;
  std::vector<double> minorTicks;
};

// Settles the range first (given tick positions, else data, else a unit range, with fixed limits
// overriding each), then the ticks, then the free ends. The length serves only to choose an
// automatic interval, and may be zero or negative here, since layoutChart checks the plot size
// afterwards.
AxisPlan planAxis(const AAAxis& axis, const Extent& data, double length, bool horizontal) {
  auto fixedMin = finiteValue(axis.min()), fixedMax = finiteValue(axis.max());
  // Limits that are equal or reversed cancel each other: with min 10 and max 5 both ends follow
  // the data.
  if (fixedMin && fixedMax && !(*fixedMax > *fixedMin)) fixedMin = fixedMax = std::nullopt;

  std::vector<double> positions;
  if (axis.tickPositions()) {
    for (double v : *axis.tickPositions())
      if (std::isfinite(v)) positions.push_back(v);
    // Sorting makes front and back the ends of the range. Duplicates must go because the smallest
    // gap becomes the major step, and a repeated position would make it 0.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  }

  double lo, hi;
  if (!positions.empty()) {
    // Given positions replace the data's range: with 0, 50 and 100 a point at 120 lies outside the
    // plot and gets no marker.
    lo = fixedMin.value_or(positions.front());
    hi = fixedMax.value_or(positions.back());
  } else if (!data.empty()) {
    lo = fixedMin.value_or(data.lo);
    hi = fixedMax.value_or(data.hi);
  } else {
    // Without data, a lone max of 5 gives 4 to 5, a lone min of 5 gives 5 to 6, and no limits give
    // 0 to 1.
    lo = fixedMin.value_or(fixedMax ? *fixedMax - 1 : 0);
    hi = fixedMax.value_or(lo + 1);
  }
  // An empty range would make position() divide by zero, so it is widened by a tenth of its
  // centre, at least 1. Values all at 50 give 45 to 55, values all at 3 give 2 to 4. A fixed limit
  // stays put and only the free end moves: min 10 over data ending at 5 gives 10 to 11.
  if (!(hi > lo)) {
    double centre = fixedMax && !fixedMin ? hi : lo;
    double d = std::max(1.0, std::abs(centre) * 0.1);
    if (fixedMin && !fixedMax) {
      hi = lo + d;
    } else if (fixedMax && !fixedMin) {
      lo = hi - d;
    } else {
      lo = centre - d;
      hi = centre + d;
    }
  }

  AxisPlan plan;
  // The difference can overflow although both ends are finite. No step can be derived from it, so
  // this early return leaves out minor ticks too.
  if (!std::isfinite(hi - lo)) {
    // A range beyond double: only its ends are marked.
    plan.min = lo;
    plan.max = hi;
    plan.ticks = {lo, hi};
    return plan;
  }

  double majorStep;
  if (!positions.empty()) {
    // Slack at both ends, so a position equal to a limit is not lost to rounding.
    double eps = (hi - lo) * kTickTolerance;
    for (double v : positions)
      if (v >= lo - eps && v <= hi + eps) plan.ticks.push_back(v);
    // The smallest gap between neighbours stands in for an interval: 0, 10 and 50 give 10, hence
    // automatic minor ticks every 2. A single position leaves the whole range as the step.
    majorStep = hi - lo;
    for (std::size_t i = 1; i < positions.size(); ++i)
      majorStep = std::min(majorStep, positions[i] - positions[i - 1]);
  } else {
    auto interval = finiteValue(axis.tickInterval());
    // An interval that would cut the range into more than kMaxTicks steps is ignored: 1 over a
    // range of 10000 gives way to an automatic interval.
    if (interval && *interval > 0 && (hi - lo) / *interval <= kMaxTicks) {
      majorStep = *interval;
    } else {
      // At least two intervals, however short the axis. A vertical axis 300 long gives 7; a range
      // of 100 then needs about 14.3 each, which niceInterval rounds up to 20.
      double count = std::max(
          2.0, std::floor(length / (horizontal ? kHorizontalTickSpacing : kVerticalTickSpacing)));
      majorStep = niceInterval((hi - lo) / count);
    }
    // Only free ends move. With a step of 20, data from 3 to 97 becomes 0 to 100 on the vertical
    // axis but stays as it is on the horizontal one, where an end must lie within 1 of the tick.
    // This precedes multiplesIn so that the new ends get ticks as well.
    if (!fixedMin) {
      double tick = std::floor(lo / majorStep + kTickTolerance) * majorStep;
      if (!horizontal || lo - tick <= kSnapFraction * majorStep) lo = tick;
    }
    if (!fixedMax) {
      double tick = std::ceil(hi / majorStep - kTickTolerance) * majorStep;
      if (!horizontal || tick - hi <= kSnapFraction * majorStep) hi = tick;
    }
    plan.ticks = multiplesIn(lo, hi, majorStep, kMaxTicks);
  }
  plan.min = lo;
  plan.max = hi;

  if (axis.minorTickInterval()) {
    double step =
        axis.minorTickInterval()->isAutomatic() ? majorStep / 5 : axis.minorTickInterval()->value();
    if (step > 0 && std::isfinite(step)) {
      for (double v : multiplesIn(lo, hi, step, kMaxMinorTicks)) {
        // Looks up the first major tick from just below v. If it lies within a millionth of a step
        // they are the same tick, and the minor one is dropped: with major ticks every 20 and
        // minor every 4, 16 and 24 stay and 20 goes.
        auto near = std::lower_bound(plan.ticks.begin(), plan.ticks.end(), v - step * 1e-6);
        if (near != plan.ticks.end() && std::abs(*near - v) < step * 1e-6) continue;
        plan.minorTicks.push_back(v);
      }
    }
  }
  return plan;
}

std::string labelText(const AALabels& labels, double value, double lo, double hi) {
  // A formatter that is set but holds no function counts as absent, since calling an empty
  // std::function throws.
  if (labels.nativeFormatter() && *labels.nativeFormatter())
    return (*labels.nativeFormatter())(value);
  // Rounding can leave a tick meant for zero at something like 1e-17; relative to the range that
  // is nothing, so it is written as 0.
  if (std::abs(value) < (hi - lo) * kTickTolerance) value = 0;
  return aa_numberText(value);
}

// An unknown text counts as no step, so the points are joined in the chart type's own way.
std::optional<detail::StepKind> stepKind(const std::optional<std::string>& step) {
  if (!step) return std::nullopt;
  if (*step == "left") return detail::StepKind::Left;
  if (*step == "right") return detail::StepKind::Right;
  if (*step == "center") return detail::StepKind::Center;
  return std::nullopt;
}

// Tries the series' own colour, then the options' list, then the palette, both of the latter by
// index and wrapping round. An unreadable entry in the list falls through to the palette at the
// same index, not to the next entry.
ui::Color seriesColor(const AAOptions& options, std::size_t index) {
  const AASeriesElement& element = options.series()[index];
  if (element.color())
    if (auto c = aa_colorFromString(*element.color())) return *c;
  const auto& theme = options.colors();
  if (!theme.empty())
    if (auto c = aa_colorFromString(theme[index % theme.size()])) return *c;
  return *aa_colorFromString(kPalette[index % kPalette.size()]);
}

// The result points into the options and must not outlive them; null when no shared settings are
// given.
const AASeriesOptions* sharedSeriesOptions(const AAOptions& options) {
  if (options.plotOptions() && options.plotOptions()->series())
    return &*options.plotOptions()->series();
  return nullptr;
}

// A radius that is present decides even if it is negative or not finite: it then counts as 0,
// which means no markers, rather than giving way to the shared radius or the default.
double markerRadiusOf(const AAOptions& options, const AASeriesElement& element) {
  if (element.marker() && element.marker()->radius())
    return nonNegative(element.marker()->radius());
  const AASeriesOptions* shared = sharedSeriesOptions(options);
  if (shared && shared->marker() && shared->marker()->radius())
    return nonNegative(shared->marker()->radius());
  return kDefaultMarkerRadius;
}

// Fills the axis's placement and grid; labels are placed by the caller.
AAAxisGeometry axisGeometry(const AAAxis& axis, const AxisPlan& plan, bool horizontal,
                            const ui::Rect& plot, const Theme& theme) {
  AAAxisGeometry g;
  g.horizontal = horizontal;
  g.min = plan.min;
  g.max = plan.max;
  g.ticks = plan.ticks;
  g.minorTicks = plan.minorTicks;
  g.gridColor = colorOr(axis.gridLineColor(), theme.grid);
  g.gridWidth = nonNegative(axis.gridLineWidth(), 1);
  g.minorGridColor = colorOr(axis.minorGridLineColor(), theme.minorGrid);
  g.minorGridWidth = nonNegative(axis.minorGridLineWidth(), 1);
  // The left edge, or the top edge for the vertical axis; position() does the flip that makes
  // values grow upwards.
  g.start = horizontal ? plot.minX() : plot.minY();
  g.length = horizontal ? plot.width() : plot.height();
  return g;
}

std::vector<AALegendItem> layoutLegend(const AAOptions& options,
                                       const std::vector<AASeriesGeometry>& series,
                                       const Theme& theme, double left, double right,
                                       double& bottom) {
  // `bottom` comes in as the lowest free edge and leaves as the edge above the legend. With the
  // legend off or no series it is left untouched.
  std::vector<AALegendItem> items;
  if (!options.legend().enabled() || series.empty()) return items;
  const auto& style = options.legend().itemStyle();
  ui::Font font = ui::Font::systemFont(style ? nonNegative(style->fontSize(), kLegendFontSize)
                                             : kLegendFontSize);
  ui::Color color = colorOr(style ? style->color() : std::nullopt, theme.text);
  double lineHeight = std::max(kLegendSymbolHeight, measure("0", font).height);

  // Items flow into rows no wider than the chart's content; each row is centred.
  std::vector<std::vector<AALegendItem>> rows(1);
  std::vector<double> rowWidths(1, 0);
  double available = right - left;
  for (const AASeriesGeometry& s : series) {
    AALegendItem item;
    item.text = textRun(s.name, font, color);
    item.color = s.color;
    item.type = s.type;
    item.markerRadius = s.markerRadius;
    // A nameless series takes up only its symbol, without the gap before the text.
    double width =
        kLegendSymbolWidth + (s.name.empty() ? 0 : kLegendSymbolGap + item.text.frame.width());
    // The first item of a row is accepted however wide it is, so no row stays empty. With 200
    // available and items 90 wide, two take 90 + 16 + 90 = 196 and the third starts a new row.
    if (!rows.back().empty() && rowWidths.back() + kLegendItemGap + width > available) {
      rows.emplace_back();
      rowWidths.push_back(0);
    }
    if (!rows.back().empty()) rowWidths.back() += kLegendItemGap;
    // Positions count from the row's own left end for now, since centring needs the finished row
    // width. The width is added only after the symbol and text have used the old value.
    item.symbol = ui::Rect{rowWidths.back(), 0, kLegendSymbolWidth, kLegendSymbolHeight};
    item.text.frame.origin.x = rowWidths.back() + kLegendSymbolWidth + kLegendSymbolGap;
    rowWidths.back() += width;
    rows.back().push_back(std::move(item));
  }

  // Rows occupy the space directly above `bottom`: three rows 15 high above 300 start at 255, and
  // `bottom` becomes 247.
  double top = bottom - lineHeight * static_cast<double>(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double x0 = left + (available - rowWidths[r]) / 2;
    double y0 = top + lineHeight * static_cast<double>(r);
    for (AALegendItem& item : rows[r]) {
      item.symbol = item.symbol.offsetBy(x0, y0 + (lineHeight - kLegendSymbolHeight) / 2);
      item.text.frame.origin = {item.text.frame.x() + x0,
                                y0 + (lineHeight - item.text.frame.height()) / 2};
      items.push_back(std::move(item));
    }
  }
  bottom = top - kLegendGap;
  return items;
}

// Needs the plot, both axes and one entry in g.series per series of the options, in the same
// order; it adds the shapes and data labels to those entries.
void layoutSeries(const AAOptions& options, const Theme& theme, AAChartGeometry& g) {
  const AASeriesOptions* shared = sharedSeriesOptions(options);
  const AAChartType type = options.chart().type();
  ui::Rect reach = g.plot.insetBy(-kClipMargin, -kClipMargin);
  // Areas close at zero or at the range's nearest end: for 20 to 100 that is the plot's lower
  // edge, for -50 to -10 its upper edge.
  double baseline = g.yAxis.position(std::clamp(0.0, g.yAxis.min, g.yAxis.max));
  ui::Font labelFont = ui::Font::systemFont(kDataLabelFontSize);
  ui::Color labelColor = *aa_colorFromString(theme.text);
  // The slack keeps points on the plot's edge, which position() may put a rounding error outside.
  auto inPlot = [&](ui::Point p) {
    return p.x >= g.plot.minX() - 1e-9 && p.x <= g.plot.maxX() + 1e-9 &&
           p.y >= g.plot.minY() - 1e-9 && p.y <= g.plot.maxY() + 1e-9;
  };

  for (std::size_t i = 0; i < g.series.size(); ++i) {
    const AASeriesElement& element = options.series()[i];
    AASeriesGeometry& s = g.series[i];
    // Runs of drawable points; a point that is not finite breaks the line.
    std::vector<detail::Polyline> runs(1);
    std::vector<std::pair<ui::Point, double>> points;
    for (const AADataPoint& row : element.data()) {
      // A row that is too short is passed over and the line runs on across it, unlike a non-finite
      // value, which breaks it.
      if (row.size() < 2) continue;
      ui::Point p{g.xAxis.position(row[0]), g.yAxis.position(row[1])};
      if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(p.x) ||
          !std::isfinite(p.y)) {
        // Several bad points in a row open just one new run. A run left empty at the end is
        // skipped below by its size.
        if (!runs.back().empty()) runs.emplace_back();
        continue;
      }
      runs.back().push_back(p);
      points.emplace_back(p, row[1]);
    }

    auto step = stepKind(element.step());
    for (const detail::Polyline& run : runs) {
      // A lone point has no line, but still gets its marker and label from `points`.
      if (run.size() < 2 || type == AAChartType::Scatter) continue;
      // A step setting takes precedence over the spline and shapes the edge of an area too.
      detail::Polyline path = step                          ? detail::stepPath(run, *step)
                              : type == AAChartType::Spline ? detail::splinePath(run)
                                                            : run;
      if (type == AAChartType::Area) {
        detail::Polyline polygon = path;
        // Two corners on the baseline, below the last and the first point, close the curve into a
        // polygon.
        polygon.push_back({path.back().x, baseline});
        polygon.push_back({path.front().x, baseline});
        auto clipped = detail::clipPolygon(polygon, reach);
        if (!clipped.empty()) s.areas.push_back(std::move(clipped));
      }
      // One run can yield several pieces, as the line may leave the clipping rectangle and come
      // back.
      for (auto& piece : detail::clipPolyline(path, reach)) s.lines.push_back(std::move(piece));
    }

    for (const auto& [p, y] : points) {
      // Markers and labels are kept whole or left out by the plot itself, not by the wider
      // rectangle used for lines.
      if (!inPlot(p)) continue;
      if (s.markerRadius > 0) s.markers.push_back(p);
      if (shared && shared->dataLabelsEnabled()) {
        AATextRun label = textRun(aa_numberText(y), labelFont, labelColor);
        // Centred above the marker with a gap of 2: for a point at y 100, radius 4 and a label 12
        // high, the top is at 82.
        label.frame.origin = {p.x - label.frame.width() / 2,
                              p.y - s.markerRadius - 2 - label.frame.height()};
        s.dataLabels.push_back(std::move(label));
      }
    }
  }
}

}  // namespace

// Maps linearly without clamping, so values beyond the range land outside the plot and callers
// have to clip. For a range of 0 to 10, start 50 and length 200, the value 2.5 is at 100
// horizontally and at 200 vertically.
double AAAxisGeometry::position(double value) const {
  // Halves keep the arithmetic finite for ranges near the double limit.
  double t = (value * 0.5 - min * 0.5) / (max * 0.5 - min * 0.5);
  return horizontal ? start + t * length : start + (1 - t) * length;
}

std::string aa_numberText(double value) {
  // Negative zero compares equal too, so it never shows a minus sign.
  if (value == 0) return "0";
  char buffer[32];
  // Ten significant digits hide binary rounding: 0.1 + 0.2 reads "0.3". Larger numbers switch to
  // an exponent, so 12345678901 becomes "1.23456789e+10". The output does not depend on the
  // locale.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

// An unusable size returns empty geometry. If the plot would be less than 1 wide or high, the
// result keeps the frame, title and legend but has no axes or shapes.
AAChartGeometry layoutChart(const AAOptions& options, ui::Size size) {
  AAChartGeometry g;
  if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) &&
        std::isfinite(size.height)))
    return g;
  g.bounds = ui::Rect{0, 0, size.width, size.height};
  const AAChart& chart = options.chart();
  g.background = colorOr(chart.backgroundColor(), kBackgroundColor);
  g.cornerRadius = nonNegative(chart.borderRadius());
  g.borderWidth = nonNegative(chart.borderWidth());
  // The background has to be resolved first, as the theme depends on it.
  const Theme& theme = themeFor(*g.background);
  g.borderColor = colorOr(chart.borderColor(), theme.border);
  g.plotBorderWidth = nonNegative(chart.plotBorderWidth());
  g.plotBorderColor = *aa_colorFromString(theme.border);

  AASpacing spacing = chart.spacing().value_or(kDefaultSpacing);
  // Works on a copy; negative and non-finite distances count as 0.
  for (float& s : spacing)
    if (!(s >= 0) || !std::isfinite(s)) s = 0;
  double left = spacing[3], top = spacing[0], right = size.width - spacing[1],
         bottom = size.height - spacing[2];

  if (!options.title().text().empty()) {
    const AATitle& title = options.title();
    AATextRun run =
        textRun(title.text(), fontOf(title.style(), kTitleFontSize, ui::FontWeight::Semibold),
                colorOr(title.style().color(), theme.title));
    // Centred between the content edges, not over the plot, whose left edge is not known yet.
    run.frame.origin = {(left + right) / 2 - run.frame.width() / 2, top};
    top += run.frame.height() + kTitleGap;
    g.title = std::move(run);
  }

  // The entries come before the legend, which reads their names, colours and radii; layoutSeries
  // adds their shapes at the end.
  for (std::size_t i = 0; i < options.series().size(); ++i) {
    const AASeriesElement& element = options.series()[i];
    AASeriesGeometry s;
    s.name = element.name();
    s.type = chart.type();
    s.color = seriesColor(options, i);
    s.lineWidth = kLineWidth;
    s.areaColor = s.color.withAlpha(s.color.rgba().a * kAreaOpacity);
    s.markerRadius = markerRadiusOf(options, element);
    const AASeriesOptions* shared = sharedSeriesOptions(options);
    // Line width and colour come from one marker as a whole: a series marker hides the shared one
    // even for fields it leaves unset. Only the radius is looked up in both.
    const AAMarker* marker = element.marker()             ? &*element.marker()
                             : shared && shared->marker() ? &*shared->marker()
                                                          : nullptr;
    s.markerLineWidth = marker ? nonNegative(marker->lineWidth()) : 0;
    // Rings default to the background, so markers stand out where lines cross.
    s.markerLineColor = *g.background;
    if (marker && marker->lineColor())
      if (auto c = aa_colorFromString(*marker->lineColor())) s.markerLineColor = *c;
    g.series.push_back(std::move(s));
  }
  g.legend = layoutLegend(options, g.series, theme, left, right, bottom);

  const AAAxis& xAxis = options.xAxis();
  const AAAxis& yAxis = options.yAxis();
  std::optional<AATextRun> xTitle, yTitle;
  // From here `bottom` climbs past the axis title, the label row and the offset. Only the title's
  // y can be set now; its x waits for the plot.
  if (!xAxis.title().text().empty()) {
    xTitle = textRun(xAxis.title().text(), fontOf(xAxis.title().style(), kAxisTitleFontSize),
                     colorOr(xAxis.title().style().color(), theme.text));
    bottom -= xTitle->frame.height();
    xTitle->frame.origin.y = bottom;
    bottom -= kAxisTitleGap;
  }
  ui::Font xLabelFont = fontOf(xAxis.labels().style(), kLabelFontSize);
  ui::Font yLabelFont = fontOf(yAxis.labels().style(), kLabelFontSize);
  double xOffset = nonNegative(xAxis.offset()), yOffset = nonNegative(yAxis.offset());
  // The row's height is that of "0", because the real labels depend on a plot width still unknown.
  if (xAxis.labels().enabled()) bottom -= measure("0", xLabelFont).height + kLabelGap;
  bottom -= xOffset;
  if (!yAxis.title().text().empty()) {
    yTitle = textRun(yAxis.title().text(), fontOf(yAxis.title().style(), kAxisTitleFontSize),
                     colorOr(yAxis.title().style().color(), theme.text));
    yTitle->rotation = -std::numbers::pi / 2;
    // Turned, the text is as wide as it was high.
    double centreX = left + yTitle->frame.height() / 2;
    // The frame keeps its unturned size around the centre of the turned text, so it may begin
    // outside the view: a text 80 wide and 14 high at left 10 has its centre at 17 and its x at
    // -23.
    yTitle->frame.origin.x = centreX - yTitle->frame.width() / 2;
    left += yTitle->frame.height() + kAxisTitleGap;
  }

  Extent xs, ys;
  for (const AASeriesElement& element : options.series())
    for (const AADataPoint& row : element.data())
      if (auto p = pointOf(row)) {
        xs.add(p->first);
        ys.add(p->second);
      }
  // Areas reach down (or up) to the zero line, so it belongs to the range.
  if (chart.type() == AAChartType::Area && !ys.empty()) ys.add(0);

  // The height is final here, so the vertical axis can be planned before the width is known.
  double plotHeight = bottom - top;
  AxisPlan yPlan = planAxis(yAxis, ys, plotHeight, false);
  std::vector<AATextRun> yLabels;
  double yLabelWidth = 0;
  if (yAxis.labels().enabled()) {
    ui::Color color = colorOr(yAxis.labels().style().color(), theme.text);
    // One label per tick, in the same order; the placement below pairs them by index.
    for (double v : yPlan.ticks) {
      yLabels.push_back(
          textRun(labelText(yAxis.labels(), v, yPlan.min, yPlan.max), yLabelFont, color));
      yLabelWidth = std::max(yLabelWidth, yLabels.back().frame.width());
    }
    left += yLabelWidth + kLabelGap;
  }
  left += yOffset;
  double plotWidth = right - left;
  AxisPlan xPlan = planAxis(xAxis, xs, plotWidth, true);

  if (!(plotWidth >= 1 && plotHeight >= 1)) return g;
  g.plot = ui::Rect{left, top, plotWidth, plotHeight};
  g.xAxis = axisGeometry(xAxis, xPlan, true, g.plot, theme);
  g.yAxis = axisGeometry(yAxis, yPlan, false, g.plot, theme);

  // Labels: a label that would touch the one before it is left out.
  if (xAxis.labels().enabled()) {
    ui::Color color = colorOr(xAxis.labels().style().color(), theme.text);
    double lastRight = -std::numeric_limits<double>::infinity();
    for (double v : xPlan.ticks) {
      AATextRun run =
          textRun(labelText(xAxis.labels(), v, xPlan.min, xPlan.max), xLabelFont, color);
      double x = g.xAxis.position(v) - run.frame.width() / 2;
      // Keeps labels at the ends inside the view: 40 wide around 290 in a view of 300 moves from
      // 270 to 260. The inner max keeps the upper bound from falling below 0, which std::clamp
      // does not allow.
      x = std::clamp(x, 0.0, std::max(0.0, size.width - run.frame.width()));
      // Compared after the clamp and with the last label kept, not with the last tick.
      if (x < lastRight + kLabelSeparation) continue;
      run.frame.origin = {x, g.plot.maxY() + kLabelGap + xOffset};
      lastRight = x + run.frame.width();
      g.xAxis.labels.push_back(std::move(run));
    }
  }
  double lastTop = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < yLabels.size(); ++i) {
    AATextRun& run = yLabels[i];
    double y = g.yAxis.position(yPlan.ticks[i]) - run.frame.height() / 2;
    // Ticks ascend, so labels are placed from the bottom upwards and each must end above the top
    // of the last one kept.
    if (y + run.frame.height() > lastTop) continue;
    run.frame.origin = {g.plot.minX() - kLabelGap - yOffset - run.frame.width(), y};
    lastTop = y;
    g.yAxis.labels.push_back(std::move(run));
  }
  if (xTitle) {
    xTitle->frame.origin.x = g.plot.midX() - xTitle->frame.width() / 2;
    g.xAxis.title = std::move(xTitle);
  }
  if (yTitle) {
    yTitle->frame.origin.y = g.plot.midY() - yTitle->frame.height() / 2;
    g.yAxis.title = std::move(yTitle);
  }

  layoutSeries(options, theme, g);

  // Asks for usable points in the data, not for visible ones: a chart whose points all lie beyond
  // the axis limits does not show the text.
  bool anyPoint =
      std::any_of(options.series().begin(), options.series().end(), [](const AASeriesElement& e) {
        return std::any_of(e.data().begin(), e.data().end(),
                           [](const AADataPoint& row) { return pointOf(row).has_value(); });
      });
  if (!anyPoint) {
    const auto& style = chart.noDataStyle();
    double fontSize = style ? nonNegative(style->fontSize(), kNoDataFontSize) : kNoDataFontSize;
    ui::Font font = ui::Font::systemFont(fontSize > 0 ? fontSize : kNoDataFontSize);
    int maxLines = style && style->maxLines() && *style->maxLines() > 0 ? *style->maxLines() : 1;
    std::string text =
        options.lang() && options.lang()->noData() ? *options.lang()->noData() : kNoDataText;
    // Measured with the plot's width and the line limit, as this text may wrap; the same limit is
    // stored in the run below.
    ui::Size s = ui::textMeasurer().measure(text, font, g.plot.width(), maxLines);
    AATextRun run{
        std::move(text),
        ui::Rect{g.plot.midX() - s.width / 2, g.plot.midY() - s.height / 2, s.width, s.height},
        font, colorOr(style ? style->color() : std::nullopt, theme.text)};
    run.maxLines = maxLines;
    g.noData = std::move(run);
  }
  return g;
}

}  // namespace platform::charts
