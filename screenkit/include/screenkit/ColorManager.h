#pragma once

#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace platform::rating {
class CosmosView;
}

namespace screens {

// Colour formatting and the theming of view trees by tag. Reads the
// interface style at each call. Main thread only.
class ColorManager {
 public:
  // "#rrggbb" in lower-case hexadecimal: each component times 255, truncated
  // toward zero and held to 0...255; alpha is left out.
  static std::optional<std::string> hexString(const platform::ui::Color& color);

  // In the dark style the colour with its brightness times `factor` (0 when
  // not above 0); in any other style the colour itself.
  static platform::ui::Color darkModeVariant(const platform::ui::Color& color, double factor);

  // The theme colour of a tag from 101 to 105 (engine::QuexColor, made once
  // per process and dimmed when first made in the dark style); none for
  // other tags.
  static std::optional<platform::ui::Color> themeColor(int tag);

  // Themes one view by its tag: a theme tag colours its background, the
  // dimming tag lowers its alpha; buttons get dark text and tint; in the
  // light style its layer casts the small grey shadow.
  static void styleButton(platform::ui::View& view);
  // A star-rating view: a theme tag colours its filled stars; in the light
  // style every star layer casts the small grey shadow.
  static void styleView(platform::rating::CosmosView& view);
  // Themes the tree under `view` by the exact class of each subview: plain
  // views with subviews and stack views are walked, plain views without
  // subviews, buttons, flat and floating buttons and image views are styled
  // as buttons, star-rating views as such, input fields get the system
  // background; any other view, subclasses included, is left alone with
  // everything inside it.
  static void themeSubviews(platform::ui::View& view);
  // The shadow of cards and charts, softer in the dark style.
  static void applyShadow(platform::ui::Layer& layer);
};

}  // namespace screens
