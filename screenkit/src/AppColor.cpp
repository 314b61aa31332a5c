/*
 * Maps the screens' colour roles onto the toolkit's system colours or fixed greys, and converts
 * engine colours channel by channel.
 */
#include "screenkit/AppColor.h"

#include "platform/ui/InterfaceStyle.h"
#include "screenkit/ScreensState.h"

namespace screens {

using platform::ui::Color;

Color AppColor::groupedBackground() { return Color::tertiarySystemGroupedBackground(); }
Color AppColor::gray() { return Color::systemGray(); }
Color AppColor::label() { return Color::label(); }
Color AppColor::darkText() { return Color::white(0.1, 1.0); }
Color AppColor::lightText() { return Color::white(0.9, 1.0); }
Color AppColor::secondaryGray() { return Color::systemGray(); }
Color AppColor::secondaryLabel() { return Color::label(); }
Color AppColor::background() { return Color::systemBackground(); }
Color AppColor::enabledFieldBackground() { return Color::systemBackground(); }
Color AppColor::disabledFieldBackground() { return Color::systemFill(); }

Color AppColor::fieldMarking() {
  // A reference, so the assignment below stores the choice in the process state. Only the choice
  // is kept: systemGray4 picked in the light style still resolves to its dark shade after a
  // switch.
  std::optional<Color>& marking = ScreensState::current().fieldMarking;
  if (!marking) marking = platform::ui::isDarkStyle() ? Color::systemGray() : Color::systemGray4();
  return *marking;
}

Color uiColor(const engine::Color& color) { return Color::rgb(color.red, color.green, color.blue, color.alpha); }

}  // namespace screens
