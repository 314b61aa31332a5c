#pragma once

#include <optional>

#include "platform/charts/AAChartGeometry.h"
#include "platform/charts/AAOptions.h"
#include "platform/ui/View.h"

namespace platform::charts {

// A view that draws a chart from its options, laid out anew for its bounds
// at every draw. Main thread only.
class AAChartView : public ui::View {
 public:
  explicit AAChartView(ui::Rect frame = {});
  std::string className() const override { return "AAChartView"; }

  // Keeps the options and asks for a redraw.
  void aa_drawChartWithChartOptions(AAOptions options);
  const std::optional<AAOptions>& chartOptions() const { return options_; }

  // Whether the chart may scroll inside the view (kept: it always fits).
  bool scrollEnabled = true;
  // Off: the view's own background shows through instead of the chart's.
  bool drawsChartBackground = true;

  // What a draw at the current bounds shows; none before any options.
  std::optional<AAChartGeometry> chartGeometry() const;

  void drawRect(const ui::Rect& rect) override;
  std::string describeState() const override;

 private:
  std::optional<AAOptions> options_;
};

}  // namespace platform::charts
