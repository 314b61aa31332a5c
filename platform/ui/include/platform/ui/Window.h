#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class ViewController;
class WindowScene;

// The root of a view tree shown on screen. Its root view controller's view
// fills it; presented controllers' views are added above.
class Window : public View {
 public:
  explicit Window(Rect frame = {}) : View(frame) { setHidden(true); }
  std::string className() const override { return "UIWindow"; }

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Replaces the root; a visible window sends the appearance calls.
  void setRootViewController(std::shared_ptr<ViewController> controller);
  // Shows the window, makes it the application's key window and joins the
  // application's first scene when it is in none.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  std::shared_ptr<WindowScene> windowScene() const { return scene_.lock(); }

  EdgeInsets safeAreaInsets;

  // The frontmost presented controller, or the root.
  std::shared_ptr<ViewController> topViewController() const;
  // Every controller of the window: the root, then each controller's
  // children and then what it presents, depth first.
  std::vector<std::shared_ptr<ViewController>> allViewControllers() const;

  void layoutSubviews() override;

 private:
  friend class WindowScene;
  std::shared_ptr<ViewController> root_;
  std::weak_ptr<WindowScene> scene_;
};

// A scene of the application with its windows (first is front-most to the
// application's lookups).
class WindowScene : public std::enable_shared_from_this<WindowScene> {
 public:
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  void addWindow(const std::shared_ptr<Window>& window);
  void removeWindow(const std::shared_ptr<Window>& window);

 private:
  std::vector<std::shared_ptr<Window>> windows_;
};

}  // namespace platform::ui
