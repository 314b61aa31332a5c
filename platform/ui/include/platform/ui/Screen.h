#pragma once

#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class UserInterfaceIdiom { Phone, Pad };

// The device screen: its bounds in points, its pixel scale and whether the
// device is a phone or a pad.
struct Screen {
  Rect bounds{0, 0, 390, 844};
  double scale = 2;
  UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;

  // The process's main screen; tests and tools replace it. Main thread only.
  static const Screen& main();
  static void setMain(const Screen& screen);

  static Screen phone() { return {}; }
  static Screen pad() { return {{0, 0, 820, 1180}, 2, UserInterfaceIdiom::Pad}; }
};

}  // namespace platform::ui
