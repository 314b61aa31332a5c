#pragma once

#include <memory>

#include "platform/ui/Control.h"

namespace screens {

// Sends the control's event to `method` of `target`, which the control holds
// weakly: a view must not keep the controller that owns it alive.
template <class T>
void connect(platform::ui::Control& control, const std::shared_ptr<T>& target, void (T::*method)(),
             platform::ui::ControlEvent event = platform::ui::ControlEvent::TouchUpInside) {
  std::weak_ptr<T> weak = target;
  control.addAction(
      [weak, method](platform::ui::Control&) {
        if (std::shared_ptr<T> self = weak.lock()) ((*self).*method)();
      },
      event);
}

}  // namespace screens
