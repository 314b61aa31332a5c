#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) { return nullptr; }
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewDidZoom(ScrollView&) {}
};

// A view whose bounds origin is the scrolled content offset.
class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = {}) : View(frame) { setClipsToBounds(true); }
  std::string className() const override { return "UIScrollView"; }

  Size contentSize;
  EdgeInsets contentInset;
  bool isScrollEnabled = true;
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  bool bounces = true;
  double minimumZoomScale = 1;
  double maximumZoomScale = 1;
  std::weak_ptr<ScrollViewDelegate> delegate;

  Point contentOffset() const { return bounds().origin; }
  // Animated or not, the offset is set at once.
  virtual void setContentOffset(Point offset, bool animated = false);
  // Scrolls the least distance that shows the rectangle (content coordinates).
  void scrollRectToVisible(const Rect& rect, bool animated = false);
  // The largest offset that still shows content (never below the smallest).
  Point maximumContentOffset() const;

  double zoomScale() const { return zoomScale_; }
  // Clamped to the zoom limits; scales the delegate's zooming view.
  void setZoomScale(double scale, bool animated = false);
  // A pinch gesture: multiplies the zoom scale.
  void pinch(double factor) { setZoomScale(zoomScale_ * factor); }

  std::string describeState() const override;

 private:
  double zoomScale_ = 1;
};

}  // namespace platform::ui
