#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace platform::rating {

using ui::Color;

// How much of a star a rating fills: whole stars, halves, or exactly.
enum class StarFillMode { Full, Half, Precise };

// The look and behaviour of a star-rating view, set as a whole.
struct CosmosSettings {
  int totalStars = 5;
  double starSize = 20;
  double starMargin = 5;
  Color filledColor = Color::rgb(1, 0.58, 0);
  Color emptyColor = Color::clear();
  Color filledBorderColor = Color::rgb(1, 0.58, 0);
  Color emptyBorderColor = Color::rgb(1, 0.58, 0);
  double filledBorderWidth = 1;
  double emptyBorderWidth = 1;
  StarFillMode fillMode = StarFillMode::Full;
  bool updateOnTouch = true;
  // The least rating a touch can give.
  double minTouchRating = 1;
};

// Stand-in for the imported star-rating view. Each star is one shape
// sublayer of the view's layer, placed at its own position, holding the
// filled part and the outline as sublayers of its own. The star layers are
// made anew only when the settings are written; a new rating refills the
// existing ones, so styling put on them (shadows) stays.
class CosmosView : public ui::View {
 public:
  explicit CosmosView(ui::Rect frame = {});
  std::string className() const override { return "CosmosView"; }

  // The rating as it was set, also outside [0, totalStars] or NaN; the
  // stars show it held to that range, NaN as no stars.
  double rating() const { return rating_; }
  void setRating(double rating);
  const CosmosSettings& settings() const { return settings_; }
  void setSettings(const CosmosSettings& settings);
  // Called with the new rating when a touch has set it.
  std::function<void(double)> didFinishTouchingCosmos;

  // A touch lifted at `x` (view coordinates): the rating at that place by
  // the fill mode, held to [minTouchRating, totalStars]; before the first
  // star that is the minimum, past the last star the total. False, and
  // nothing changes, when touches do not update the rating, the view takes
  // no touches or `x` is not a number.
  bool touch(double x);
  // A tap on star `n` (1-based): the whole-star form of a touch.
  bool tapStar(int n);
  bool tapAt(ui::Point point) override { return touch(point.x); }

  // The star layers, first to last (the sublayers of the view's layer).
  const std::vector<std::shared_ptr<ui::ShapeLayer>>& starLayers() const { return stars_; }
  // The part of star `index` (0-based) that is shown filled, 0...1.
  double shownFill(int index) const;

  ui::Size intrinsicContentSize() const override;
  std::string describeState() const override;

 private:
  bool acceptsTouch() const;
  void finishTouch(double rating);
  void rebuildStars();
  void refill();

  double rating_ = 0;
  CosmosSettings settings_;
  std::vector<std::shared_ptr<ui::ShapeLayer>> stars_;
};

}  // namespace platform::rating
