/*
 * Holds a colour as a light and a dark RGBA value, and converts between RGB and HSB. The system
 * colours are pairs built by dynamic, and resolved picks one of the pair for an interface style.
 * Components run from 0 to 1, hue included, so a full turn of hue is 1.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Geometry.h"

namespace platform::ui {

namespace {
constexpr Rgba rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
}  // namespace

// For (0, 0.5, 1) blue is the largest and the spread is 1, so the hue is (-0.5 + 4) / 6, about
// 0.583. Greys keep hue 0 and black also saturation 0, which avoids dividing by zero.
Hsba toHsba(const Rgba& c) {
  double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  double delta = mx - mn;
  Hsba out{0, 0, mx, c.a};
  if (mx > 0) out.s = delta / mx;
  if (delta > 0) {
    double h;
    if (mx == c.r) h = std::fmod((c.g - c.b) / delta, 6.0);
    else if (mx == c.g) h = (c.b - c.r) / delta + 2;
    else h = (c.r - c.g) / delta + 4;
    h /= 6;
    // Red with more blue than green comes out negative: (1, 0, 0.5) gives -0.083, which wraps to
    // 0.917.
    if (h < 0) h += 1;
    out.h = h;
  }
  return out;
}

Rgba fromHsba(const Hsba& c) {
  // Hue wraps round, so 1.25 and 0.25 give the same colour, as do -0.25 and 0.75.
  double h = c.h - std::floor(c.h);
  if (c.h == 1.0) h = 0;
  double v = c.b, s = c.s;
  // i is the sixth of the colour wheel and f the position within it. Hue 0.583 with full
  // saturation and brightness gives i = 3, f = 0.5 and q = 0.5, so (0, 0.5, 1).
  double i = std::floor(h * 6), f = h * 6 - i;
  double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
  // The remainder catches a tiny negative hue that rounds up to exactly 1 and would give sector 6.
  switch (static_cast<int>(i) % 6) {
    case 0: return {v, t, p, c.a};
    case 1: return {q, v, p, c.a};
    case 2: return {p, v, t, c.a};
    case 3: return {p, q, v, c.a};
    case 4: return {t, p, v, c.a};
    default: return {v, p, q, c.a};
  }
}

Color Color::hsb(double h, double s, double b, double a) { return Color(fromHsba({h, s, b, a})); }

Color Color::dynamic(Rgba light, Rgba dark) {
  Color c;
  c.light_ = light;
  c.dark_ = dark;
  c.dynamic_ = true;
  return c;
}

Color Color::systemGray() { return dynamic(rgb255(142, 142, 147), rgb255(142, 142, 147)); }
Color Color::systemGray4() { return dynamic(rgb255(209, 209, 214), rgb255(58, 58, 60)); }
Color Color::systemBlue() { return dynamic(rgb255(0, 122, 255), rgb255(10, 132, 255)); }
Color Color::systemRed() { return dynamic(rgb255(255, 59, 48), rgb255(255, 69, 58)); }
Color Color::label() { return dynamic(rgb255(0, 0, 0), rgb255(255, 255, 255)); }
Color Color::secondaryLabel() { return dynamic(rgb255(60, 60, 67, 0.6), rgb255(235, 235, 245, 0.6)); }
Color Color::systemBackground() { return dynamic(rgb255(255, 255, 255), rgb255(0, 0, 0)); }
Color Color::tertiarySystemGroupedBackground() {
  return dynamic(rgb255(242, 242, 247), rgb255(44, 44, 46));
}
Color Color::systemFill() { return dynamic(rgb255(120, 120, 128, 0.2), rgb255(120, 120, 128, 0.36)); }

Rgba Color::resolved(InterfaceStyle style) const { return style == InterfaceStyle::Dark ? dark_ : light_; }

Hsba Color::hsba() const { return toHsba(rgba()); }

// Replaces the alpha of both variants and does not multiply it, so secondaryLabel loses its 0.6.
Color Color::withAlpha(double alpha) const {
  Color c = *this;
  c.light_.a = alpha;
  c.dark_.a = alpha;
  return c;
}

// A dynamic colour differs from a plain one even when its variants are the same.
bool Color::operator==(const Color& o) const {
  return dynamic_ == o.dynamic_ && light_ == o.light_ && dark_ == o.dark_;
}

std::string Color::describe() const {
  auto one = [](const Rgba& c) {
    return "rgba(" + formatNumber(c.r) + " " + formatNumber(c.g) + " " + formatNumber(c.b) + " " +
           formatNumber(c.a) + ")";
  };
  if (!dynamic_) return one(light_);
  return "dynamic{" + one(light_) + " | " + one(dark_) + "}";
}

}  // namespace platform::ui
