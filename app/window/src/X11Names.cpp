// Apart from the window's code: Xlib's headers define macros (None, Bool,
// Status) that clash with the toolkit's names.
#include "X11Names.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace app {

void nameX11Class(GdkDisplay* display, const char* name) {
#ifdef GDK_WINDOWING_X11
  if (display && GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_program_class(display, name);
#else
  (void)display, (void)name;
#endif
}

}  // namespace app
