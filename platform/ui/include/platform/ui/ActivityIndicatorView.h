/*
 * Adds a style, a color and an animating flag to View; the style is readable but has no setter
 * here, while the color can be changed freely.
 */
#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

enum class ActivityIndicatorStyle { Medium, Large };

// The spinning wait indicator.
class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::Medium);
  std::string className() const override { return "UIActivityIndicatorView"; }

  ActivityIndicatorStyle style() const { return style_; }
  Color color = Color::systemGray();
  void startAnimating();
  bool isAnimating() const { return animating_; }

  Size intrinsicContentSize() const override;
  std::string describeState() const override;

 private:
  ActivityIndicatorStyle style_;
  // A new indicator reports that it is not animating.
  bool animating_ = false;
};

}  // namespace platform::ui
