#include "platform/rating/CosmosView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/Layer.h"

namespace platform::rating {

namespace {
ui::BezierPath starPath(double x0, double size) {
  ui::BezierPath p;
  double cx = x0 + size / 2, cy = size / 2, outer = size / 2, inner = outer * 0.382;
  for (int i = 0; i < 10; ++i) {
    double r = i % 2 == 0 ? outer : inner;
    double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    ui::Point pt{cx + r * std::cos(a), cy + r * std::sin(a)};
    if (i == 0) p.moveTo(pt);
    else p.lineTo(pt);
  }
  p.close();
  return p;
}
}  // namespace

CosmosView::CosmosView(ui::Rect frame) : ui::View(frame) { update(); }

void CosmosView::setRating(double rating) {
  rating_ = std::clamp(rating, 0.0, static_cast<double>(settings_.totalStars));
  update();
}

void CosmosView::setSettings(const CosmosSettings& settings) {
  settings_ = settings;
  settings_.totalStars = std::max(0, settings_.totalStars);
  rating_ = std::min(rating_, static_cast<double>(settings_.totalStars));
  update();
}

void CosmosView::update() {
  while (!layer().sublayers().empty()) layer().sublayers().back()->removeFromSuperlayer();
  for (int i = 0; i < settings_.totalStars; ++i) {
    double fill = std::clamp(rating_ - i, 0.0, 1.0);
    if (settings_.fillMode == StarFillMode::Full) fill = std::round(fill);
    else if (settings_.fillMode == StarFillMode::Half) fill = std::round(fill * 2) / 2;
    auto star = ui::ShapeLayer::make();
    double x = i * (settings_.starSize + settings_.starMargin);
    star->frame = {0, 0, settings_.starSize, settings_.starSize};
    star->path = starPath(x, settings_.starSize);
    star->fillColor = fill >= 0.5 ? settings_.filledColor : settings_.emptyColor;
    star->strokeColor = fill >= 0.5 ? settings_.filledBorderColor : settings_.emptyBorderColor;
    star->lineWidth = fill >= 0.5 ? settings_.filledBorderWidth : settings_.emptyBorderWidth;
    layer().addSublayer(star);
  }
}

bool CosmosView::tapStar(int n) {
  if (!settings_.updateOnTouch || !userInteractionEnabled || isHidden() || n < 1 || n > settings_.totalStars)
    return false;
  setRating(std::max(static_cast<double>(n), settings_.minTouchRating));
  if (didFinishTouchingCosmos) didFinishTouchingCosmos(rating_);
  return true;
}

ui::Size CosmosView::intrinsicContentSize() const {
  int n = settings_.totalStars;
  return {n * settings_.starSize + std::max(0, n - 1) * settings_.starMargin, settings_.starSize};
}

std::string CosmosView::describeState() const { return " rating=" + ui::formatNumber(rating_); }

}  // namespace platform::rating
