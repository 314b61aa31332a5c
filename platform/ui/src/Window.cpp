/*
 * Connects windows to their root controllers and scenes. Setting a root or showing a hidden window
 * sends the "will" call at once and queues the "did" call, which is dropped if the root has
 * changed meanwhile. The root is also where the searches for the top controller and for the whole
 * controller tree begin.
 */
#include "platform/ui/Window.h"

#include "MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  // Setting the same root again sends no appearance calls.
  if (controller == root_) return;
  bool shown = !isHidden();
  auto old = root_;
  if (old && old->isViewLoaded()) {
    if (shown) old->beginAppearance(false, false);
    old->view_->removeFromSuperview();
    // The outgoing root gets both calls here, without waiting for the queue, so it is finished
    // before the new one starts.
    if (shown) old->endAppearance(false, false);
  }
  root_ = std::move(controller);
  if (!root_) return;
  auto& v = root_->view();
  v->setFrame(bounds());
  v->autoresizingMask = autoresizing::FlexibleWidth | autoresizing::FlexibleHeight;
  // Index 0 keeps the root view beneath other subviews, such as the containers of presented
  // controllers.
  insertSubview(v, 0);
  if (shown) {
    root_->beginAppearance(true, false);
    auto r = root_;
    detail::mainAsync([r, self = std::static_pointer_cast<Window>(shared_from_this())] {
      // Another root may have been set before this block runs.
      if (self->root_ == r) r->endAppearance(true, false);
    });
  }
}

void Window::makeKeyAndVisible() {
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  auto& app = Application::shared();
  if (!windowScene() && !app.connectedScenes().empty()) app.connectedScenes().front()->addWindow(self);
  app.setKeyWindow(self);
  // Appearance calls go out only on the change from hidden to shown; a later call just makes the
  // window key again.
  if (isHidden()) {
    setHidden(false);
    if (root_) {
      root_->beginAppearance(true, false);
      auto r = root_;
      detail::mainAsync([r, self] {
        if (self->root_ == r) r->endAppearance(true, false);
      });
    }
  }
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// Follows presentations from the root and does not look into children. Null without a root.
std::shared_ptr<ViewController> Window::topViewController() const {
  auto vc = root_;
  while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
  return vc;
}

namespace {
// Lists a controller first, then its children's subtrees, then what it presents.
void collectControllers(const std::shared_ptr<ViewController>& controller,
                        std::vector<std::shared_ptr<ViewController>>& into) {
  if (!controller) return;
  into.push_back(controller);
  for (const auto& child : controller->children()) collectControllers(child, into);
  collectControllers(controller->presentedViewController(), into);
}
}  // namespace

std::vector<std::shared_ptr<ViewController>> Window::allViewControllers() const {
  std::vector<std::shared_ptr<ViewController>> all;
  collectControllers(root_, all);
  return all;
}

void Window::layoutSubviews() {
  if (root_ && root_->isViewLoaded()) root_->view_->setFrame(bounds());
}

void WindowScene::addWindow(const std::shared_ptr<Window>& window) {
  if (!window || window->windowScene().get() == this) return;
  // Leaves the old scene first, so that two scenes do not both list the window.
  if (auto old = window->windowScene()) old->removeWindow(window);
  windows_.push_back(window);
  window->scene_ = weak_from_this();
}

void WindowScene::removeWindow(const std::shared_ptr<Window>& window) {
  std::erase(windows_, window);
  if (window && window->windowScene().get() == this) window->scene_.reset();
}

}  // namespace platform::ui
