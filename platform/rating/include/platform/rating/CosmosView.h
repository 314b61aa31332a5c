#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace platform::rating {

using ui::Color;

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
  double minTouchRating = 1;
};

// Stand-in for the imported star-rating view: one shape sublayer per star.
class CosmosView : public ui::View {
 public:
  explicit CosmosView(ui::Rect frame = {});
  std::string className() const override { return "CosmosView"; }

  double rating() const { return rating_; }
  void setRating(double rating);
  const CosmosSettings& settings() const { return settings_; }
  void setSettings(const CosmosSettings& settings);
  std::function<void(double)> didFinishTouchingCosmos;

  // A finger tap on star `n` (1-based): sets the rating when touches update it.
  bool tapStar(int n);

  ui::Size intrinsicContentSize() const override;
  std::string describeState() const override;

 private:
  void update();
  double rating_ = 0;
  CosmosSettings settings_;
};

}  // namespace platform::rating
