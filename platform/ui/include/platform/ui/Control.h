#pragma once

#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class ControlEvent { TouchDown, TouchUpInside, ValueChanged, EditingDidBegin, EditingChanged, EditingDidEnd, PrimaryActionTriggered };

enum class ControlState { Normal, Highlighted, Disabled, Selected };

// A view that sends actions for events. Target-action is a callback; a
// target that must not be kept alive is captured weakly by the caller.
class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  explicit Control(Rect frame = {}) : View(frame) {}
  std::string className() const override { return "UIControl"; }

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }
  bool isHighlighted() const { return highlighted_; }
  ControlState state() const;

  void addAction(Action action, ControlEvent event);
  void removeAllActions() { actions_.clear(); }
  // Runs the actions registered for the event, in the order they were added.
  void sendActions(ControlEvent event);

  // Whether a touch would reach this control: enabled, interactive, shown
  // (also every ancestor) and not fully transparent.
  bool acceptsTouches() const;

  std::string describeState() const override;

 private:
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  std::vector<std::pair<ControlEvent, Action>> actions_;
};

}  // namespace platform::ui
