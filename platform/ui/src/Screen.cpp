/*
 * Holds one process-wide screen; setMain overwrites it in place, so references from main() see the
 * change.
 */
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {
Screen& mainScreen() {
  static Screen screen;
  return screen;
}
}  // namespace

const Screen& Screen::main() { return mainScreen(); }
void Screen::setMain(const Screen& screen) { mainScreen() = screen; }

}  // namespace platform::ui
