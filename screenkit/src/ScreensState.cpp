/*
 * Ties the engine's shared colours to the platform's interface style: making the state for a
 * process context hands the engine a mapping function that it can call whenever it needs the
 * style.
 */
#include "screenkit/ScreensState.h"

#include "content/ProcessContext.h"
#include "engine/QuexColor.h"
#include "platform/ui/InterfaceStyle.h"

namespace screens {

namespace {

engine::InterfaceStyle currentEngineStyle() {
  switch (platform::ui::currentInterfaceStyle()) {
    case platform::ui::InterfaceStyle::Dark:
      return engine::InterfaceStyle::dark;
    case platform::ui::InterfaceStyle::Light:
      return engine::InterfaceStyle::light;
    case platform::ui::InterfaceStyle::Unspecified:
      break;
  }
  return engine::InterfaceStyle::unspecified;
}

}  // namespace

// The function itself is passed, not its present answer.
ScreensState::ScreensState(shell::ProcessContext&) { engine::QuexColor::shared().setStyleSource(currentEngineStyle); }

ScreensState& ScreensState::current() { return shell::ProcessContext::current().shared<ScreensState>(); }

}  // namespace screens
