#pragma once

#include "engine/QuexColor.h"
#include "platform/ui/Color.h"

namespace screens {

// The screens' palette. The system colours follow the interface style by
// themselves; darkText and lightText are fixed. fieldMarking is chosen once
// per process from the style at its first use and then kept.
class AppColor {
 public:
  static platform::ui::Color groupedBackground();
  static platform::ui::Color gray();
  static platform::ui::Color label();
  static platform::ui::Color darkText();
  static platform::ui::Color lightText();
  static platform::ui::Color secondaryGray();
  static platform::ui::Color secondaryLabel();
  static platform::ui::Color background();
  static platform::ui::Color fieldMarking();
  static platform::ui::Color enabledFieldBackground();
  static platform::ui::Color disabledFieldBackground();
};

// An engine colour (QuexColor) as the toolkit's.
platform::ui::Color uiColor(const engine::Color& color);

}  // namespace screens
