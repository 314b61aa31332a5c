#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class PopoverPresentationController;
class View;
class ViewController;
class Window;

// Pointer input at a point of the window, in its coordinates; what a desktop
// front end turns clicks, drags and the wheel into. Main thread only.

// A tap: outside a shown popover it dismisses the popover and goes no
// further; otherwise the controllers on screen may take it, else the view
// hit and then its superviews are asked in turn until one acts. Answers
// whether something acted.
bool tapInWindow(Window& window, Point point);

// Where a tap at `local` (the view's coordinates) lands in the view's
// window, when it would reach the view: the view is shown in a window, the
// point lies in the window, and nothing takes the tap first (another view
// over it, the outside of an open popover, a controller such as a drawer
// with its side open).
std::optional<Point> reachablePoint(View& view, Point local);

// What a tap at the point would meet first: the controller that takes it
// before any view, the popover whose outside it is, else the frontmost
// controller whose view holds the view hit there; null where no
// controller's view is hit.
std::shared_ptr<ViewController> controllerAt(Window& window, Point point);

// The popover in front of everything else in the window, if one is shown
// there, whoever presented it.
std::shared_ptr<PopoverPresentationController> frontmostPopover(Window& window);

// Scrolls by `delta` points: on each axis the innermost scroll view under
// the point that can move on that axis, clamped to its content. Answers
// whether anything moved.
bool scrollInWindow(Window& window, Point point, Size delta);

}  // namespace platform::ui
