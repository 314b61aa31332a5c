#pragma once

#include <optional>

#include "platform/ui/Color.h"

namespace shell {
class ProcessContext;
}

namespace screens {

// What the screens keep for the life of the process, held in the process
// context so a test or a simulated restart starts without it.
struct ScreensState {
  // Ties the engine's theme colours to the interface style and lets them be
  // made anew, as this context's first uses decide.
  explicit ScreensState(shell::ProcessContext& context);

  // The current process context's state, made on first use.
  static ScreensState& current();

  // Set while the calculate action runs.
  bool isCalculating = false;
  // Set while the result is captured as one long image.
  bool isTakingScreenshot = false;
  // The field marking colour, decided at its first use.
  std::optional<platform::ui::Color> fieldMarking;
};

}  // namespace screens
