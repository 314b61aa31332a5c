/*
 * Derives a control's state from its flags and delivers events to registered actions.
 */
#include "platform/ui/Control.h"

namespace platform::ui {

// The order sets the priority: a disabled control reports Disabled even when selected.
ControlState Control::state() const {
  if (!enabled_) return ControlState::Disabled;
  if (highlighted_) return ControlState::Highlighted;
  if (selected_) return ControlState::Selected;
  return ControlState::Normal;
}

void Control::addAction(Action action, ControlEvent event) { actions_.emplace_back(event, std::move(action)); }

void Control::sendActions(ControlEvent event) {
  auto keep = weak_from_this().lock();  // an action may drop the last owner
  // Iterating over a copy lets an action add others, which first run at the next event.
  auto snapshot = actions_;
  for (auto& [e, a] : snapshot)
    if (e == event && a) a(*this);
}

bool Control::acceptsTouches() const {
  if (!enabled_) return false;
  // One hidden, non-interactive or nearly transparent ancestor blocks touches.
  for (const View* v = this; v; v = v->superviewPointer())
    if (v->isHidden() || !v->userInteractionEnabled || v->alpha() < 0.01) return false;
  return true;
}

std::string Control::describeState() const {
  std::string s;
  if (!enabled_) s += " disabled";
  if (selected_) s += " selected";
  return s;
}

}  // namespace platform::ui
