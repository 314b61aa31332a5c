/*
 * Colours view trees by tag and class. themeSubviews() walks the tree and hands each view it knows
 * to styleButton() or styleView(), which take their colour from themeColor() and add a shadow in
 * the light style. The interface style is read again at each call and nothing here watches it, so
 * a change of style shows only once the theming is run again.
 */
#include "screenkit/ColorManager.h"

#include <cmath>
#include <cstdio>

#include "content/Names.h"
#include "engine/QuexColor.h"
#include "platform/material/Material.h"
#include "platform/rating/CosmosView.h"
#include "platform/textfield/DTTextField.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/StackView.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"

namespace screens {

namespace ui = platform::ui;

namespace {

// A component as a byte: truncated toward zero, then held to 0...255, so a
// component outside 0...1 cannot spill into its neighbour's digits.
unsigned channel(double component) {
  // Truncated, not rounded: 0.5 gives 127.5 and so 127, or 7f.
  const double scaled = std::trunc(component * 255.0);
  // Written as a negation so that NaN also ends here; converting NaN or a negative number to
  // unsigned would be undefined.
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<unsigned>(scaled);
}

void castSmallShadow(ui::Layer& layer) {
  // A layer that clips to its bounds would cut off its own shadow.
  layer.masksToBounds = false;
  layer.shadowColor = AppColor::secondaryGray();
  layer.shadowOpacity = 0.7;
  layer.shadowOffset = {0, 1};
  layer.shadowRadius = 1;
}

}  // namespace

std::optional<std::string> ColorManager::hexString(const ui::Color& color) {
  const ui::Rgba rgba = color.rgba();
  // Red 1, green 0.5 and blue 0 give 0xff7f00, written "#ff7f00". As no channel exceeds 255, the
  // text always has six digits.
  const unsigned value = channel(rgba.r) << 16 | channel(rgba.g) << 8 | channel(rgba.b);
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", value);
  return std::string(text);
}

ui::Color ColorManager::darkModeVariant(const ui::Color& color, double factor) {
  if (!ui::isDarkStyle()) return color;
  const ui::Hsba hsba = color.hsba();
  double brightness = hsba.b * factor;
  // Catches NaN as well as negative products. There is no upper limit here: a factor above 1 can
  // take the brightness past 1.
  if (!(brightness > 0)) brightness = 0;
  return ui::Color::hsb(hsba.h, hsba.s, brightness, hsba.a);
}

std::optional<ui::Color> ColorManager::themeColor(int tag) {
  ScreensState::current();  // the engine's palette follows this context's interface style
  engine::QuexColor& palette = engine::QuexColor::shared();
  switch (tag) {
    case shell::tags::kThemeFirst:
      return uiColor(palette.darkAmber());
    case shell::tags::kThemeFirst + 1:
      return uiColor(palette.yellow());
    case shell::tags::kThemeFirst + 2:
      return uiColor(palette.amber());
    case shell::tags::kThemeFirst + 3:
      return uiColor(palette.pink());
    case shell::tags::kThemeLast:
      return uiColor(palette.crimson());
    default:
      return std::nullopt;
  }
}

void ColorManager::styleButton(ui::View& view) {
  if (std::optional<ui::Color> theme = themeColor(view.tag)) {
    view.setBackgroundColor(*theme);
  } else if (view.tag == shell::tags::kDimming) {
    view.setAlpha(ui::isDarkStyle() ? 0.3 : 0.5);
  }
  // Unlike the exact class tests in themeSubviews(), these casts accept subclasses too, which
  // matters when a view is passed in directly.
  if (auto* button = dynamic_cast<ui::Button*>(&view)) {
    button->setTitleColor(AppColor::darkText(), ui::ControlState::Normal);
    button->setTintColor(AppColor::darkText());
  }
  // The image view can be null, so it is tested before its tint is set.
  if (auto* flat = dynamic_cast<platform::material::FlatButton*>(&view); flat && flat->imageView()) {
    flat->imageView()->setTintColor(AppColor::darkText());
  }
  // In the dark style the layer's shadow settings are left as they are.
  if (!ui::isDarkStyle()) castSmallShadow(view.layer());
}

void ColorManager::styleView(platform::rating::CosmosView& view) {
  if (std::optional<ui::Color> theme = themeColor(view.tag)) {
    // Changes one field in a copy and sets the whole back, so the view's other settings survive.
    platform::rating::CosmosSettings settings = view.settings();
    settings.filledColor = *theme;
    view.setSettings(settings);
  }
  if (ui::isDarkStyle()) return;
  for (const std::shared_ptr<ui::Layer>& star : view.layer().sublayers()) castSmallShadow(*star);
}

void ColorManager::themeSubviews(ui::View& view) {
  // Only what lies below is themed; the view passed in is not styled itself.
  for (const std::shared_ptr<ui::View>& subview : view.subviews()) {
    ui::View& child = *subview;
    // The exact test matters because every view is a ui::View: a cast would also match labels and
    // other subclasses, which must fall through untouched.
    if (ui::isExactly<ui::View>(child)) {
      if (child.subviews().empty()) {
        styleButton(child);
      } else {
        // A plain view with children is only walked, so its own tag has no effect; the same holds
        // for stack views.
        themeSubviews(child);
      }
    } else if (ui::isExactly<ui::StackView>(child)) {
      themeSubviews(child);
    } else if (ui::isExactly<ui::Button>(child) || ui::isExactly<platform::material::FlatButton>(child) ||
               ui::isExactly<platform::material::FABButton>(child) || ui::isExactly<ui::ImageView>(child)) {
      styleButton(child);
    } else if (ui::isExactly<platform::rating::CosmosView>(child)) {
      // The exact class was just tested, so the static cast is valid.
      styleView(static_cast<platform::rating::CosmosView&>(child));
    } else if (ui::isExactly<platform::textfield::DTTextField>(child)) {
      static_cast<platform::textfield::DTTextField&>(child).dtLayer()->backgroundColor = ui::Color::systemBackground();
    }
  }
}

void ColorManager::applyShadow(ui::Layer& layer) {
  const bool dark = ui::isDarkStyle();
  layer.masksToBounds = false;
  // This is the label colour, black in the light style and white in the dark one, where the shadow
  // becomes a faint even glow without offset.
  layer.shadowColor = AppColor::secondaryLabel();
  layer.shadowOpacity = 0.5;
  layer.shadowOffset = dark ? ui::Size{0, 0} : ui::Size{0, 1.5};
  layer.shadowRadius = dark ? 1 : 2;
}

}  // namespace screens
