/*
 * Shows a shared, immutable image as a view that, when built from a frame, starts with user
 * interaction off.
 */
#pragma once

#include <memory>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::ui {

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {}) : View(frame) { userInteractionEnabled = false; }
  explicit ImageView(std::shared_ptr<const Image> image);
  std::string className() const override { return "UIImageView"; }

  // Null after construction from a frame alone.
  std::shared_ptr<const Image> image;
  Size intrinsicContentSize() const override;
  std::string describeState() const override;
};

}  // namespace platform::ui
