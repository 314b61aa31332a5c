/*
 * Maps window points to taps, scrolling and the view or controller that a touch would reach. Taps
 * go in a fixed order: a point outside the frontmost popover belongs to that popover, otherwise
 * the hit view is offered to the controllers and then passed up its superviews. reachablePoint and
 * controllerAt also check the popover first but do not act, while scrollInWindow relies on the hit
 * test alone. The window is laid out before points are tested, because hit testing reads the
 * current frames.
 */
#include "platform/ui/Touch.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<PopoverPresentationController> frontmostPopover(Window& window) {
  // Presentations lie in the window in the order they were shown.
  const auto& layers = window.subviews();
  // A popover counts just when its container is the last visible subview; one covered by a later
  // presentation gives null.
  const auto front = std::find_if(layers.rbegin(), layers.rend(), [](const auto& v) { return !v->isHidden(); });
  if (front == layers.rend()) return nullptr;
  for (const auto& controller : window.allViewControllers()) {
    if (controller->modalPresentationStyle != ModalPresentationStyle::Popover) continue;
    auto popover = controller->popoverPresentationController();
    if (popover->containerView() == *front) return popover;
  }
  return nullptr;
}

namespace {

bool isShown(const View& view) {
  for (const View* v = &view; v; v = v->superviewPointer()) {
    if (v->isHidden() || v->alpha() <= 0) return false;
  }
  return true;
}

// Sets popover even when the answer is false; after true it is certain to be non-null, which
// controllerAt relies on.
bool outsidePopover(Window& window, Point point, std::shared_ptr<PopoverPresentationController>& popover) {
  popover = frontmostPopover(window);
  if (!popover) return false;
  const auto container = popover->containerView();
  return !container->convertRect(container->bounds(), nullptr).contains(point);
}

}  // namespace

std::optional<Point> reachablePoint(View& view, Point local) {
  const std::shared_ptr<Window> window = view.window();
  if (!window || !isShown(view)) return std::nullopt;
  window->layoutIfNeeded();
  const Point point = view.convertPoint(local, nullptr);
  std::shared_ptr<PopoverPresentationController> popover;
  if (!window->bounds().contains(point) || outsidePopover(*window, point, popover)) return std::nullopt;
  const std::shared_ptr<View> hit = window->hitTest(point);
  // A hit on a descendant still counts, but another view lying on top makes this one unreachable.
  if (!hit || !hit->isDescendantOf(view)) return std::nullopt;
  for (const auto& controller : window->allViewControllers()) {
    // A non-null cover means that a controller answers for this point in place of the view, as in
    // controllerAt.
    if (controller->tapCover(*hit)) return std::nullopt;
  }
  return point;
}

std::shared_ptr<ViewController> controllerAt(Window& window, Point point) {
  window.layoutIfNeeded();
  std::shared_ptr<PopoverPresentationController> popover;
  if (outsidePopover(window, point, popover)) return popover->presentedViewController();
  const std::shared_ptr<View> hit = window.hitTest(point);
  if (!hit) return nullptr;
  const auto controllers = window.allViewControllers();
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    if (auto cover = (*it)->tapCover(*hit)) return cover;
  }
  // With no cover, the last controller in the list whose loaded view contains the hit wins.
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    const auto view = (*it)->viewIfLoaded();
    if (view && hit->isDescendantOf(*view)) return *it;
  }
  return nullptr;
}

bool tapInWindow(Window& window, Point point) {
  window.layoutIfNeeded();
  if (auto popover = frontmostPopover(window)) {
    const auto container = popover->containerView();
    // A tap outside ends here with the popover's own answer; the views beneath are not offered it.
    if (!container->convertRect(container->bounds(), nullptr).contains(point)) return popover->tapOutside();
  }
  const std::shared_ptr<View> hit = window.hitTest(point);
  if (!hit) return false;
  // Front first: later controllers lie over earlier ones.
  const auto controllers = window.allViewControllers();
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    if ((*it)->interceptTap(*hit, point)) return true;
  }
  for (std::shared_ptr<View> view = hit; view; view = view->superview()) {
    if (view->tapAt(window.convertPoint(point, view.get()))) return true;
  }
  return false;
}

bool scrollInWindow(Window& window, Point point, Size delta) {
  window.layoutIfNeeded();
  const std::shared_ptr<View> hit = window.hitTest(point);
  if (!hit) return false;
  bool moved = false;
  // The axes are handled apart, so a diagonal scroll can move an inner view sideways and an outer
  // one vertically.
  for (const bool vertical : {false, true}) {
    const double step = vertical ? delta.height : delta.width;
    if (step == 0) continue;
    for (std::shared_ptr<View> view = hit; view; view = view->superview()) {
      auto scroll = viewCast<ScrollView>(view);
      if (!scroll || !scroll->isScrollEnabled) continue;
      const double low = vertical ? -scroll->contentInset.top : -scroll->contentInset.left;
      const Point most = scroll->maximumContentOffset();
      const double high = vertical ? most.y : most.x;
      if (high <= low) continue;  // nothing to scroll on this axis: the next one out may
      Point offset = scroll->contentOffset();
      double& along = vertical ? offset.y : offset.x;
      // With a range of -20 to 300, offset 290 and step 50 give 300; the remaining 40 is dropped.
      const double next = std::clamp(along + step, low, high);
      if (next != along) {
        along = next;
        scroll->setContentOffset(offset);
        moved = true;
      }
      // Stops at the first enabled view with a scroll range on this axis, even if it is already at
      // its limit, so outer views do not take over.
      break;
    }
  }
  return moved;
}

}  // namespace platform::ui
