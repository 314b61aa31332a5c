/*
 * Scrolls by moving the origin of its own bounds, so subviews keep their frames, and zooms by
 * transforming a view that the delegate names.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace platform::ui {

void ScrollView::setContentOffset(Point offset, bool) {
  setBounds({offset, bounds().size});
  if (auto d = delegate.lock()) d->scrollViewDidScroll(*this);
}

Point ScrollView::maximumContentOffset() const {
  // Content 500 wide with a right inset of 20 in bounds 300 wide gives 220. Content that fits
  // gives the negative left inset, so the maximum never falls below the minimum used for clamping.
  double x = std::max(-contentInset.left, contentSize.width + contentInset.right - bounds().width());
  double y = std::max(-contentInset.top, contentSize.height + contentInset.bottom - bounds().height());
  return {x, y};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
  Point o = contentOffset();
  Rect visible = bounds();
  // Moves only as far as needed. With 0 to 100 visible, a rect from 150 to 180 gives 80; one from
  // 150 to 300 cannot fit, so its near edge wins and gives 150.
  if (rect.minX() < visible.minX()) o.x = rect.minX();
  else if (rect.maxX() > visible.maxX()) o.x = std::min(rect.minX(), rect.maxX() - visible.width());
  if (rect.minY() < visible.minY()) o.y = rect.minY();
  else if (rect.maxY() > visible.maxY()) o.y = std::min(rect.minY(), rect.maxY() - visible.height());
  Point mx = maximumContentOffset();
  o.x = std::clamp(o.x, -contentInset.left, mx.x);
  o.y = std::clamp(o.y, -contentInset.top, mx.y);
  setContentOffset(o, animated);
}

void ScrollView::setZoomScale(double scale, bool) {
  double lo = std::min(minimumZoomScale, maximumZoomScale), hi = std::max(minimumZoomScale, maximumZoomScale);
  zoomScale_ = std::clamp(scale, lo, hi);
  auto d = delegate.lock();
  if (!d) return;
  if (auto v = d->viewForZoomingInScrollView(*this)) {
    v->setTransform(AffineTransform::scale(zoomScale_, zoomScale_));
    // Uses the view's bounds, which the transform leaves alone, so repeated zooms do not compound.
    contentSize = {v->bounds().width() * zoomScale_, v->bounds().height() * zoomScale_};
  }
  d->scrollViewDidZoom(*this);
}

std::string ScrollView::describeState() const {
  std::string s = " content=" + describe(contentSize);
  if (contentOffset() != Point{}) s += " offset=" + describe(contentOffset());
  if (zoomScale_ != 1) s += " zoom=" + formatNumber(zoomScale_);
  return s;
}

}  // namespace platform::ui
