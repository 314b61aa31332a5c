#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace screens {

// One pixel of a rendered image, unpremultiplied only where it is opaque.
struct Argb {
  int a, r, g, b;
};

// The pixel under a point given in the image's points.
inline Argb pixelAt(const platform::ui::Image& image, platform::ui::Point p) {
  const platform::ui::Pixels& px = *image.pixels();
  const double scale = px.width / image.size().width;
  const std::uint32_t v = px.at(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
  return {int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

inline void expectNear(Argb c, platform::ui::Rgba want, int tolerance = 12) {
  EXPECT_NEAR(c.r, want.r * 255, tolerance);
  EXPECT_NEAR(c.g, want.g * 255, tolerance);
  EXPECT_NEAR(c.b, want.b * 255, tolerance);
}

}  // namespace screens
