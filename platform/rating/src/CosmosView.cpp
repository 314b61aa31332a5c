/*
 * Shows a rating as a row of star-shaped layers and turns touches into ratings. Writing the
 * settings discards the star layers and builds new ones, while a new rating only runs refill,
 * which asks shownFill for each star's share and sets its colours, border and clipped path. A
 * touch passes acceptsTouch, becomes a rating from its x position, and goes to finishTouch, which
 * holds it to range, stores it and reports it. The rating is stored as given and brought into
 * range only for display. refill finds the two sublayers of a star by name, so both must stay in
 * place.
 */
#include "platform/rating/CosmosView.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::rating {

namespace {

constexpr const char* kFillLayer = "fill";
constexpr const char* kOutlineLayer = "outline";

// The five-pointed star in a square of side `size` at the origin.
std::vector<ui::Point> starPoints(double size) {
  std::vector<ui::Point> points;
  const double c = size / 2, outer = size / 2, inner = outer * 0.382;
  // Corners alternate between the outer and the inner radius, 36 degrees apart, from -90 degrees
  // on. For size 20 the first one is (10, 0).
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : inner;
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    points.push_back({c + r * std::cos(a), c + r * std::sin(a)});
  }
  return points;
}

// The part of a polygon left of `cut` (one Sutherland-Hodgman step against a
// vertical edge); it holds for the star, which is not convex, since only
// one half-plane clips it.
std::vector<ui::Point> clipLeftOf(const std::vector<ui::Point>& polygon, double cut) {
  std::vector<ui::Point> out;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const ui::Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const bool aIn = a.x <= cut, bIn = b.x <= cut;
    if (aIn) out.push_back(a);
    if (aIn != bIn) {
      // The ends lie on different sides of the cut, so b.x - a.x cannot be zero. From (0, 0) to
      // (10, 20) with the cut at 4, t is 0.4 and the new corner is (4, 8).
      const double t = (cut - a.x) / (b.x - a.x);
      out.push_back({cut, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

ui::BezierPath pathOf(const std::vector<ui::Point>& polygon) {
  ui::BezierPath path;
  // Fewer than three corners enclose nothing. This happens when the cut lies left of the whole
  // star, as with a share of 0.01.
  if (polygon.size() < 3) return path;
  path.moveTo(polygon.front());
  for (std::size_t i = 1; i < polygon.size(); ++i) path.lineTo(polygon[i]);
  path.close();
  return path;
}

// The rating the stars show: held to [0, total], NaN as none.
double shownRating(double rating, int total) {
  // Must come before the clamp, which would pass NaN through because comparisons with it are
  // false.
  if (std::isnan(rating)) return 0;
  return std::clamp(rating, 0.0, static_cast<double>(total));
}

// Rounds to the nearest step, with ties going up: 0.5 becomes 1 in Full, and 0.25 becomes 0.5 in
// Half. A share of 0.3 gives 0, 0.5 and 0.3 in the three modes.
double byFillMode(double fill, StarFillMode mode) {
  switch (mode) {
    case StarFillMode::Full:
      return std::round(fill);
    case StarFillMode::Half:
      return std::round(fill * 2) / 2;
    case StarFillMode::Precise:
      break;
  }
  return fill;
}

}  // namespace

CosmosView::CosmosView(ui::Rect frame) : ui::View(frame) {
  rebuildStars();
}

void CosmosView::setRating(double rating) {
  rating_ = rating;
  refill();
}

void CosmosView::setSettings(const CosmosSettings& settings) {
  settings_ = settings;
  // Also keeps the upper bound of the later clamps from falling below their lower bound, 0.
  settings_.totalStars = std::max(0, settings_.totalStars);
  // Written as a negated >= so that NaN becomes 0 too; a test for < 0 would let it through.
  if (!(settings_.starSize >= 0)) settings_.starSize = 0;
  if (!(settings_.starMargin >= 0)) settings_.starMargin = 0;
  rebuildStars();
}

double CosmosView::shownFill(int index) const {
  if (index < 0 || index >= settings_.totalStars) return 0;
  // For a rating of 3.3, index 2 gets 1.3 held to 1, index 3 gets 0.3, and index 4 gets -0.7 held
  // to 0.
  const double fill = std::clamp(shownRating(rating_, settings_.totalStars) - index, 0.0, 1.0);
  return byFillMode(fill, settings_.fillMode);
}

void CosmosView::rebuildStars() {
  for (const std::shared_ptr<ui::ShapeLayer>& star : stars_) star->removeFromSuperlayer();
  stars_.clear();
  const double size = settings_.starSize;
  const ui::BezierPath outline = pathOf(starPoints(size));
  for (int i = 0; i < settings_.totalStars; ++i) {
    // The star layer paints the whole star, filled or empty, with its
    // border, so a shadow set on it follows the star's shape. A partly
    // filled star's filled part is a sublayer, with the border repainted
    // above it.
    auto star = ui::ShapeLayer::make();
    star->frame = {i * (size + settings_.starMargin), 0, size, size};
    star->path = outline;
    auto part = ui::ShapeLayer::make();
    part->name = kFillLayer;
    part->frame = {0, 0, size, size};
    part->strokeColor.reset();
    star->addSublayer(part);
    auto border = ui::ShapeLayer::make();
    border->name = kOutlineLayer;
    border->frame = {0, 0, size, size};
    border->path = outline;
    // A fill here would cover the filled part that lies beneath the outline.
    border->fillColor.reset();
    star->addSublayer(border);
    layer().addSublayer(star);
    stars_.push_back(std::move(star));
  }
  refill();
}

void CosmosView::refill() {
  const double size = settings_.starSize;
  const std::vector<ui::Point> points = starPoints(size);
  for (int i = 0; i < static_cast<int>(stars_.size()); ++i) {
    ui::ShapeLayer& star = *stars_[i];
    const double fill = shownFill(i);
    const bool filled = fill > 0;
    const Color border = filled ? settings_.filledBorderColor : settings_.emptyBorderColor;
    const double borderWidth = filled ? settings_.filledBorderWidth : settings_.emptyBorderWidth;
    // Only a whole star takes the filled colour itself. A partly filled one is painted as empty,
    // and its share comes from the sublayer.
    star.fillColor = fill >= 1 ? settings_.filledColor : settings_.emptyColor;
    star.strokeColor = border;
    star.lineWidth = borderWidth;
    auto part = std::static_pointer_cast<ui::ShapeLayer>(star.sublayerNamed(kFillLayer));
    part->fillColor = settings_.filledColor;
    // The cut is a share of the star's square: 0.5 of size 20 cuts at x = 10. Whole and empty
    // stars get an empty path, which clears a part left by an earlier rating.
    part->path = filled && fill < 1 ? pathOf(clipLeftOf(points, fill * size)) : ui::BezierPath();
    auto outline = std::static_pointer_cast<ui::ShapeLayer>(star.sublayerNamed(kOutlineLayer));
    outline->strokeColor = border;
    outline->lineWidth = borderWidth;
  }
  setNeedsDisplay();
}

bool CosmosView::acceptsTouch() const {
  return settings_.updateOnTouch && userInteractionEnabled && !isHidden() &&
         settings_.totalStars > 0;
}

void CosmosView::finishTouch(double rating) {
  const double total = settings_.totalStars;
  // The minimum is itself held to the range, so the next clamp has its bounds in order: a minimum
  // of 7 with five stars acts as 5.
  const double least = std::clamp(settings_.minTouchRating, 0.0, total);
  setRating(std::clamp(rating, least, total));
  if (didFinishTouchingCosmos) didFinishTouchingCosmos(rating_);
}

bool CosmosView::touch(double x) {
  if (!acceptsTouch() || std::isnan(x)) return false;
  const double size = settings_.starSize, pitch = size + settings_.starMargin;
  double rating = 0;
  // At or left of 0 the rating stays 0, and finishTouch raises it to the minimum. A pitch of 0,
  // from zero size and margin, must not reach the division.
  if (x > 0 && pitch > 0) {
    // With size 20 and margin 5, x = 55 gives index 2 and 5 points into the star, a share of 0.25:
    // 2.25 in Precise, 2.5 in Half, 3 in Full.
    const double index = std::floor(x / pitch);
    const double into = x - index * pitch;
    // Within a star: the part of it up to the touch; in the margin after
    // it: the whole star.
    const double part = size > 0 && into < size ? into / size : 1;
    double fill = part;
    if (settings_.fillMode == StarFillMode::Full)
      fill = 1;
    else if (settings_.fillMode == StarFillMode::Half)
      fill = part <= 0.5 ? 0.5 : 1;
    rating = index + fill;
  }
  finishTouch(rating);
  return true;
}

bool CosmosView::tapStar(int n) {
  if (!acceptsTouch() || n < 1 || n > settings_.totalStars) return false;
  finishTouch(n);
  return true;
}

ui::Size CosmosView::intrinsicContentSize() const {
  const int n = settings_.totalStars;
  // Margins lie only between stars: five stars of 20 with margins of 5 need 100 + 20 = 120. The
  // max keeps a view without stars from getting a negative width.
  return {n * settings_.starSize + std::max(0, n - 1) * settings_.starMargin, settings_.starSize};
}

std::string CosmosView::describeState() const {
  return " rating=" + ui::formatNumber(rating_);
}

}  // namespace platform::rating
