#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class PopoverPresentationController;
class Window;

// Pointer input at a point of the window, in its coordinates; what a desktop
// front end turns clicks, drags and the wheel into. Main thread only.

// A tap: outside a shown popover it dismisses the popover and goes no
// further; otherwise the controllers on screen may take it, else the view
// hit and then its superviews are asked in turn until one acts. Answers
// whether something acted.
bool tapInWindow(Window& window, Point point);

// The popover in front of everything else in the window, if one is shown
// there, whoever presented it.
std::shared_ptr<PopoverPresentationController> frontmostPopover(Window& window);

// Scrolls by `delta` points: on each axis the innermost scroll view under
// the point that can move on that axis, clamped to its content. Answers
// whether anything moved.
bool scrollInWindow(Window& window, Point point, Size delta);

}  // namespace platform::ui
