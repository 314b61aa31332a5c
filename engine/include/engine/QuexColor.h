#pragma once

#include <functional>
#include <mutex>
#include <optional>

namespace engine {

// An RGBA colour with components in 0...1.
struct Color {
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  bool operator==(const Color&) const = default;
};

enum class InterfaceStyle { unspecified, light, dark };

// The colour with its HSB brightness multiplied by `factor` (0 when the
// product is not above 0); hue, saturation and alpha are kept.
Color scaledBrightness(const Color& color, double factor);

// The five theme colours. Each is made on first read, adjusted for the dark
// interface style in force at that moment, and then stays the same.
// Thread-safe.
class QuexColor {
 public:
  static constexpr double kDarkStyleFactor = 0.7;

  // `currentStyle` answers the interface style at the moment of a first read.
  explicit QuexColor(std::function<InterfaceStyle()> currentStyle);

  // The application's palette (light style until a style source is set up).
  static QuexColor& shared();

  // Replaces the style source and forgets the colours made so far, so each
  // is made anew at its next read (at start-up, in a test, after a simulated
  // restart). References handed out earlier become invalid.
  void setStyleSource(std::function<InterfaceStyle()> currentStyle);

  const Color& amber();      // theme tag 103
  const Color& yellow();     // theme tag 102
  const Color& darkAmber();  // theme tag 101
  const Color& pink();       // theme tag 104
  const Color& crimson();    // theme tag 105

 private:
  const Color& make(std::optional<Color>& slot, double red, double green, double blue);

  std::function<InterfaceStyle()> currentStyle_;
  std::mutex mutex_;
  std::optional<Color> amber_, yellow_, darkAmber_, pink_, crimson_;
};

}  // namespace engine
