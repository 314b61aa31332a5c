/*
 * Holds one process-wide interface style; Unspecified is stored as Light, so readers never get
 * Unspecified back.
 */
#include "platform/ui/InterfaceStyle.h"

namespace platform::ui {

namespace {
InterfaceStyle gStyle = InterfaceStyle::Light;
}

InterfaceStyle currentInterfaceStyle() { return gStyle; }

void setCurrentInterfaceStyle(InterfaceStyle style) {
  gStyle = style == InterfaceStyle::Unspecified ? InterfaceStyle::Light : style;
}

}  // namespace platform::ui
