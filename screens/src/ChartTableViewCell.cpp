/*
 * Fills a table cell with the chart that suits its records. configure clears the old content,
 * tries a single record by its own kind, and otherwise tries to draw the records together as
 * splines. Frames are derived from the host's width and a record's aspect ratio, and rowHeight
 * uses the same ratio so that the row fits the chart. The records are kept because animateCharts,
 * called after configure, decides from them whether anything moves.
 */
#include "screens/ChartTableViewCell.h"

#include <cmath>
#include <utility>

#include "platform/ui/Nib.h"
#include "screens/AreaChartManager.h"
#include "screens/DistributionFunctionPresentationView.h"
#include "screens/LineChartManager.h"
#include "screens/SplineChartManager.h"
#include "screens/TreeChartManager.h"
#include "screens/UnitCircleChartView.h"

namespace screens {

namespace ui = platform::ui;

namespace {

// Two margins and the chart width add up to the full width, 0.05 + 0.9 + 0.05 = 1.
constexpr double kChartMargin = 0.05;
constexpr double kChartWidth = 0.9;

// The ratio is used as a divisor, so zero, negative and non-finite values are rejected before any
// division.
bool usableRatio(double ratio) { return std::isfinite(ratio) && ratio > 0; }

}  // namespace

// Repeated calls are harmless: the first builder registered under the name stays.
void ChartTableViewCell::registerNib() {
  if (ui::Nib::exists(kChartTableViewCellNib)) return;
  ui::Nib::registerNib(kChartTableViewCellNib, [](ui::Object*) {
    auto cell = ui::View::make<ChartTableViewCell>(kChartCellId);
    cell->setFrame({0, 0, 390, 200});
    return cell;
  });
}

// Margins scale with the ratio as well. A host 400 wide and a ratio of 2 give x 20, y 10, width
// 360 and height 180, which leaves 10 below in the row of 200 that rowHeight returns.
std::optional<ui::Rect> ChartTableViewCell::chartFrame(const engine::ChartData& record, const ui::View& host) {
  const double ratio = record.frameRatio;
  if (!usableRatio(ratio)) return std::nullopt;
  const double width = host.frame().width();
  return ui::Rect{kChartMargin * width, kChartMargin * width / ratio, kChartWidth * width,
                  kChartWidth * width / ratio};
}

// Takes the last number of the first entry, so a data set starting with {0, 0.3} yields 0.3.
// Either level being empty yields no value.
std::optional<double> ChartTableViewCell::presentationValue(const engine::DistributionFunctionChartData& record) {
  if (record.dataSet.empty() || record.dataSet.front().empty()) return std::nullopt;
  return record.dataSet.front().back();
}

// The first record alone decides the height, matching layoutSplineCharts, which takes its frame
// from the first record.
std::optional<double> ChartTableViewCell::rowHeight(const std::vector<engine::ChartDataRef>& records, double width) {
  if (records.empty() || !records.front() || !usableRatio(records.front()->frameRatio)) return std::nullopt;
  return width / records.front()->frameRatio;
}

void ChartTableViewCell::configure(const std::vector<engine::ChartDataRef>& records, ui::View& host) {
  chartData = records;
  // Iterates over a copy, because removing a subview changes the list being walked.
  for (const std::shared_ptr<ui::View>& subview : std::vector(contentView()->subviews())) {
    subview->removeFromSuperview();
  }
  // A single record that layoutCharts cannot build, such as a lone spline, falls through to the
  // spline path. If that gives nothing either, the cell stays empty.
  if (records.size() == 1) {
    if (std::shared_ptr<ui::View> chart = layoutCharts(records.front(), host)) {
      contentView()->addSubview(std::move(chart));
      return;
    }
  }
  if (std::shared_ptr<ui::View> chart = layoutSplineCharts(records, host)) {
    contentView()->addSubview(std::move(chart));
  }
}

std::shared_ptr<ui::View> ChartTableViewCell::layoutCharts(const engine::ChartDataRef& record, ui::View& host) {
  if (!record) return nullptr;
  const std::optional<ui::Rect> frame = chartFrame(*record, host);
  if (!frame) return nullptr;
  // The builder of each kind joins here, in the order line, unit circle,
  // trigonometric, histogram, distribution (its formula view only with a
  // presentationValue), tree. Spline records are never built one by one:
  // they go through layoutSplineCharts.
  if (auto data = std::dynamic_pointer_cast<engine::LineChartData>(record))
    return LineChartManager::buildLineChart(*data, *frame);
  if (auto data = std::dynamic_pointer_cast<engine::UnitCircleChartData>(record)) {
    auto view = ui::View::make<UnitCircleChartView>(*frame);
    // The view is created first and receives its data afterwards; the cast pointer is moved in, so
    // the view shares ownership of the record.
    view->unitCircleChartData = std::move(data);
    return view;
  }
  if (auto data = std::dynamic_pointer_cast<engine::TrigonometricChartData>(record))
    return SplineChartManager::buildTrigonometricChart(*data, *frame);
  if (auto data = std::dynamic_pointer_cast<engine::HistogramChartData>(record))
    return AreaChartManager::buildAreaChart(*data, *frame);
  if (auto data = std::dynamic_pointer_cast<engine::DistributionFunctionChartData>(record)) {
    if (!data->isPresentationView) return LineChartManager::buildDistributionChart(*data, *frame);
    // Without a value there is no formula to show, and null is returned rather than drawing the
    // step chart instead.
    const std::optional<double> value = presentationValue(*data);
    if (!value) return nullptr;
    return ui::View::make<DistributionFunctionPresentationView>(*frame, *value);
  }
  if (auto data = std::dynamic_pointer_cast<engine::BernoulliDistributionTreeChartData>(record))
    return TreeChartManager::buildTreeChart(*data, *frame);
  return nullptr;
}

std::shared_ptr<ui::View> ChartTableViewCell::layoutSplineCharts(const std::vector<engine::ChartDataRef>& records,
                                                                 ui::View& host) {
  if (records.empty()) return nullptr;
  const auto splines = engine::allOfKind<engine::CommonSplineChartData>(records);
  if (!splines) return nullptr;
  // One frame serves the whole group, so the ratios of later records have no influence.
  const std::optional<ui::Rect> frame = chartFrame(*splines->front(), host);
  if (!frame) return nullptr;
  return SplineChartManager::buildSplineChart(*splines, *frame);
}

// Relies on configure having stored the records and added the chart; an empty cell returns at
// once.
void ChartTableViewCell::animateCharts() {
  if (contentView()->subviews().empty()) return;
  if (engine::allOfKind<engine::LineChartData>(chartData)) return;
  // Only the unit circle animates.
  if (!engine::allOfKind<engine::UnitCircleChartData>(chartData)) return;
  // The cast checks the view itself, since the stored records alone do not prove that a circle was
  // built from them.
  if (auto circle = ui::viewCast<UnitCircleChartView>(contentView()->subviews().front())) circle->startAnimation();
}

}  // namespace screens
