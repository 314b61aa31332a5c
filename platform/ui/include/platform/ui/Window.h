#pragma once

#include "platform/ui/View.h"

namespace platform::ui {

// The root of a view tree shown on screen.
class Window : public View {
 public:
  explicit Window(Rect frame = {}) : View(frame) {}
  std::string className() const override { return "UIWindow"; }
};

}  // namespace platform::ui
