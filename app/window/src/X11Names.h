#pragma once

#include <gdk/gdk.h>

namespace app {

// Makes `name` the class of the display's windows (WM_CLASS) under X11,
// where it would otherwise be the program's name capitalised; nothing
// elsewhere.
void nameX11Class(GdkDisplay* display, const char* name);

}  // namespace app
