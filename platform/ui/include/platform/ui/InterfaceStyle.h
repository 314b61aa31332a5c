#pragma once

namespace platform::ui {

enum class InterfaceStyle { Unspecified, Light, Dark };

// The style the whole process currently shows (the user's light/dark setting).
// Main thread only. Unspecified reads as Light.
InterfaceStyle currentInterfaceStyle();
void setCurrentInterfaceStyle(InterfaceStyle style);
inline bool isDarkStyle() { return currentInterfaceStyle() == InterfaceStyle::Dark; }

}  // namespace platform::ui
