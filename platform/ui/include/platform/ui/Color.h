#pragma once

#include <optional>
#include <string>

#include "platform/ui/InterfaceStyle.h"

namespace platform::ui {

// Resolved red, green, blue, alpha, each nominally in 0...1.
struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Rgba&) const = default;
};

struct Hsba {
  double h = 0, s = 0, b = 0, a = 1;
};

// A colour: either fixed, or dynamic (one value per interface style), like the
// platform's system colours. Reading components resolves against the current
// interface style at the time of the read.
class Color {
 public:
  Color() = default;  // clear
  static Color rgb(double r, double g, double b, double a = 1) { return Color(Rgba{r, g, b, a}); }
  static Color white(double w, double a = 1) { return Color(Rgba{w, w, w, a}); }
  static Color hsb(double h, double s, double b, double a = 1);
  static Color dynamic(Rgba light, Rgba dark);

  static Color clear() { return rgb(0, 0, 0, 0); }
  static Color black() { return rgb(0, 0, 0); }
  static Color whiteColor() { return rgb(1, 1, 1); }
  static Color red() { return rgb(1, 0, 0); }
  static Color orange() { return rgb(1, 0.5, 0); }

  // The system palette; each follows the interface style.
  static Color systemGray();
  static Color systemGray4();
  static Color systemBlue();
  static Color systemRed();
  static Color label();
  static Color secondaryLabel();
  static Color systemBackground();
  static Color tertiarySystemGroupedBackground();
  static Color systemFill();

  bool isDynamic() const { return dynamic_; }
  Rgba resolved(InterfaceStyle style) const;
  Rgba rgba() const { return resolved(currentInterfaceStyle()); }
  Hsba hsba() const;
  Color withAlpha(double alpha) const;
  // The fixed colour this one shows in the given style.
  Color resolvedColor(InterfaceStyle style) const { return Color(resolved(style)); }

  // Same kind and same values in both styles.
  bool operator==(const Color& o) const;

  std::string describe() const;

 private:
  explicit Color(Rgba fixed) : light_(fixed), dark_(fixed) {}
  Rgba light_{0, 0, 0, 0};
  Rgba dark_{0, 0, 0, 0};
  bool dynamic_ = false;
};

Hsba toHsba(const Rgba& c);
Rgba fromHsba(const Hsba& c);

}  // namespace platform::ui
