/*
 * Sizes the indicator from its style at construction, 37 by 37 points for the large style and 20
 * by 20 otherwise, and keeps it hidden until animation starts.
 */
#include "platform/ui/ActivityIndicatorView.h"

namespace platform::ui {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style) : style_(style) {
  Size s = intrinsicContentSize();
  setFrame({0, 0, s.width, s.height});
  setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

Size ActivityIndicatorView::intrinsicContentSize() const {
  return style_ == ActivityIndicatorStyle::Large ? Size{37, 37} : Size{20, 20};
}

std::string ActivityIndicatorView::describeState() const {
  return std::string(style_ == ActivityIndicatorStyle::Large ? " large" : " medium") + (animating_ ? " animating" : "");
}

}  // namespace platform::ui
