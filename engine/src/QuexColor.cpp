/*
 * Supplies the palette colours, each computed at first request and then kept. The named getters go
 * through make(), which darkens the light-style values with scaledBrightness() when the style
 * source reports dark. The style is asked for just while a slot is empty, so a later change of
 * style shows only after setStyleSource() has emptied the slots.
 */
#include "engine/QuexColor.h"

#include <algorithm>
#include <cmath>

namespace engine {

// Goes through hue, saturation and brightness and scales the last. For (1, 0.67, 0) and factor
// 0.5, hue is 0.67 and saturation 1, so chroma is 0.5, x is 0.335, m is 0, and the result is (0.5,
// 0.335, 0).
Color scaledBrightness(const Color& color, double factor) {
  const double r = color.red, g = color.green, b = color.blue;
  const double maxC = std::max({r, g, b});
  const double minC = std::min({r, g, b});
  const double delta = maxC - minC;
  double hue = 0.0;
  if (delta > 0) {
    if (maxC == r) {
      hue = std::fmod((g - b) / delta, 6.0);
    } else if (maxC == g) {
      hue = (b - r) / delta + 2.0;
    } else {
      hue = (r - g) / delta + 4.0;
    }
    // Reds that lean to blue come out negative and wrap into the range below 6.
    if (hue < 0) hue += 6.0;
  }
  const double saturation = maxC > 0 ? delta / maxC : 0.0;
  double brightness = maxC * factor;
  // Written as a negation so that NaN also becomes black.
  if (!(brightness > 0)) brightness = 0.0;

  // Back from hue, saturation and the new brightness.
  const double chroma = brightness * saturation;
  const double x = chroma * (1.0 - std::fabs(std::fmod(hue, 2.0) - 1.0));
  const double m = brightness - chroma;
  double r1 = 0, g1 = 0, b1 = 0;
  switch (static_cast<int>(hue) % 6) {
    case 0: r1 = chroma; g1 = x; break;
    case 1: r1 = x; g1 = chroma; break;
    case 2: g1 = chroma; b1 = x; break;
    case 3: g1 = x; b1 = chroma; break;
    case 4: r1 = x; b1 = chroma; break;
    default: r1 = chroma; b1 = x; break;
  }
  return {r1 + m, g1 + m, b1 + m, color.alpha};
}

QuexColor::QuexColor(std::function<InterfaceStyle()> currentStyle)
    : currentStyle_(std::move(currentStyle)) {}

QuexColor& QuexColor::shared() {
  static QuexColor palette([] { return InterfaceStyle::light; });
  return palette;
}

void QuexColor::setStyleSource(std::function<InterfaceStyle()> currentStyle) {
  std::lock_guard lock(mutex_);
  currentStyle_ = std::move(currentStyle);
  // Colours handed out earlier refer to these slots, so fetch them again afterwards.
  for (std::optional<Color>* slot : {&amber_, &yellow_, &darkAmber_, &pink_, &crimson_}) slot->reset();
}

const Color& QuexColor::make(std::optional<Color>& slot, double red, double green, double blue) {
  std::lock_guard lock(mutex_);
  if (!slot) {
    Color color{red, green, blue, 1.0};
    if (currentStyle_ && currentStyle_() == InterfaceStyle::dark) {
      color = scaledBrightness(color, kDarkStyleFactor);
    }
    slot = color;
  }
  return *slot;
}

const Color& QuexColor::amber() { return make(amber_, 1.0, 0.67, 0.0); }
const Color& QuexColor::yellow() { return make(yellow_, 1.0, 0.87, 0.29); }
const Color& QuexColor::darkAmber() { return make(darkAmber_, 0.78, 0.49, 0.0); }
const Color& QuexColor::pink() { return make(pink_, 0.93, 0.25, 0.48); }
const Color& QuexColor::crimson() { return make(crimson_, 0.71, 0.0, 0.31); }

}  // namespace engine
