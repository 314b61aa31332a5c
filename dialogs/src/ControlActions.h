#pragma once

#include <memory>

#include "platform/ui/Control.h"

namespace shell {

// Sends the control's taps to `method` of `target`, which the control holds
// weakly: a view must not keep the controller that owns it alive.
template <class T>
void connectTap(platform::ui::Control& control, const std::shared_ptr<T>& target,
                void (T::*method)()) {
  std::weak_ptr<T> weak = target;
  control.addAction(
      [weak, method](platform::ui::Control&) {
        if (std::shared_ptr<T> self = weak.lock()) ((*self).*method)();
      },
      platform::ui::ControlEvent::TouchUpInside);
}

}  // namespace shell
