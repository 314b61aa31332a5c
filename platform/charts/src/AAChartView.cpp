/*
 * Keeps the latest chart options and paints them whenever the view is drawn. Setting options only
 * requests a redraw; the geometry is never stored.
 */
#include "platform/charts/AAChartView.h"

#include "platform/ui/GraphicsContext.h"

namespace platform::charts {

AAChartView::AAChartView(ui::Rect frame) : ui::View(frame) {
  overridesDrawRect = true;
}

void AAChartView::aa_drawChartWithChartOptions(AAOptions options) {
  options_ = std::move(options);
  setNeedsDisplay();
}

std::optional<AAChartGeometry> AAChartView::chartGeometry() const {
  if (!options_) return std::nullopt;
  // Uses the same options and size as drawRect, so callers get the positions that a draw at the
  // current bounds would use.
  return layoutChart(*options_, bounds().size);
}

void AAChartView::drawRect(const ui::Rect& rect) {
  ui::View::drawRect(rect);
  ui::GraphicsContext* context = ui::GraphicsContext::current();
  if (!options_ || !context) return;
  paintChart(layoutChart(*options_, bounds().size), *context, drawsChartBackground);
}

std::string AAChartView::describeState() const {
  if (!options_) return " chart=none";
  return " chart=" + std::to_string(static_cast<int>(options_->chart().type())) +
         " series=" + std::to_string(options_->series().size());
}

}  // namespace platform::charts
