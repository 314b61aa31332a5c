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
  const auto front = std::find_if(layers.rbegin(), layers.rend(), [](const auto& v) { return !v->isHidden(); });
  if (front == layers.rend()) return nullptr;
  for (const auto& controller : window.allViewControllers()) {
    if (controller->modalPresentationStyle != ModalPresentationStyle::Popover) continue;
    auto popover = controller->popoverPresentationController();
    if (popover->containerView() == *front) return popover;
  }
  return nullptr;
}

bool tapInWindow(Window& window, Point point) {
  window.layoutIfNeeded();
  if (auto popover = frontmostPopover(window)) {
    const auto container = popover->containerView();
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
      const double next = std::clamp(along + step, low, high);
      if (next != along) {
        along = next;
        scroll->setContentOffset(offset);
        moved = true;
      }
      break;
    }
  }
  return moved;
}

}  // namespace platform::ui
