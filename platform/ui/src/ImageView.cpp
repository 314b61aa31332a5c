/*
 * Shows one shared, read-only image, or nothing when it has none, and ignores touches by default.
 */
#include "platform/ui/ImageView.h"

namespace platform::ui {

// The base class is built before the image member, so img is still set when its size is read.
ImageView::ImageView(std::shared_ptr<const Image> img) : View(Rect{{0, 0}, img ? img->size() : Size{}}), image(std::move(img)) {
  userInteractionEnabled = false;
}

Size ImageView::intrinsicContentSize() const {
  if (!image) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
  return image->size();
}

std::string ImageView::describeState() const {
  if (!image) return " image=none";
  return " image=" + (image->name().empty() ? std::string("<drawn>") : image->name());
}

}  // namespace platform::ui
