#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChartData.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

namespace screens {

// The nib and reuse identifier of a chart row on the result page.
inline constexpr const char* kChartTableViewCellNib = "ChartTableViewCell";
inline constexpr const char* kChartCellId = "chartCell";

// One chart row of the result page: turns the row's list of chart records
// into one chart view in its content view, sized from the host view's width
// and the first record's frame ratio. A reused cell clears what it showed
// before. Main thread.
class ChartTableViewCell : public platform::ui::TableViewCell {
 public:
  explicit ChartTableViewCell(std::string reuseIdentifier = {}) : TableViewCell(std::move(reuseIdentifier)) {}
  std::string className() const override { return "ChartTableViewCell"; }

  // Puts the cell's interface file in the kit's registry when it is missing.
  static void registerNib();

  // The records of the row shown; entries may be absent.
  std::vector<engine::ChartDataRef> chartData;

  // Keeps the list, empties the content view, then adds the chart of a
  // single record or, failing that, the spline chart of the whole list.
  void configure(const std::vector<engine::ChartDataRef>& records, platform::ui::View& host);
  // The chart of one record, or none for a record no builder takes.
  virtual std::shared_ptr<platform::ui::View> layoutCharts(const engine::ChartDataRef& record,
                                                           platform::ui::View& host);
  // One chart over a list made only of spline records; none for an empty
  // list or one with any other entry.
  virtual std::shared_ptr<platform::ui::View> layoutSplineCharts(const std::vector<engine::ChartDataRef>& records,
                                                                 platform::ui::View& host);
  // Starts the animation of an animated chart; the result page calls it
  // half a second after the row is shown.
  virtual void animateCharts();

  // The chart's frame in the content view: 5 % of the host's width as the
  // margin, 90 % as the width, the height from the ratio. None when the
  // ratio is not a finite number above 0, which no chart can be drawn at.
  static std::optional<platform::ui::Rect> chartFrame(const engine::ChartData& record,
                                                      const platform::ui::View& host);
  // The value a distribution's formula view shows: the last number of the
  // first row of its data; none when there is no such number.
  static std::optional<double> presentationValue(const engine::DistributionFunctionChartData& record);
  // The height of a chart row for a root view `width` wide: the width over
  // the first record's ratio; none when the list is empty, its first entry
  // absent or its ratio unusable.
  static std::optional<double> rowHeight(const std::vector<engine::ChartDataRef>& records, double width);
};

// The owner of the chart builders; it holds nothing.
class ChartManager {
 public:
  ChartManager() = default;
};

}  // namespace screens
