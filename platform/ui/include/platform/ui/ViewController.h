#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Object.h"
#include "platform/ui/View.h"

namespace platform::ui {

class PopoverPresentationController;

// Platform raw values where the application relies on them (over full
// screen is 5, none is -1, form sheet 2).
enum class ModalPresentationStyle {
  FullScreen = 0, PageSheet = 1, FormSheet = 2, CurrentContext = 3, Custom = 4, OverFullScreen = 5,
  OverCurrentContext = 6, Popover = 7, None = -1, Automatic = -2
};
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

struct TraitCollection {
  InterfaceStyle userInterfaceStyle = InterfaceStyle::Light;
  bool compactWidth = true;
};

// Manages one view and its life cycle. The view loads lazily on first use
// (loadView, then viewDidLoad); appearance calls come from the window, from
// containers and from presentation. Main thread only.
class ViewController : public Object, public std::enable_shared_from_this<ViewController> {
 public:
  explicit ViewController(std::string nibName = {});
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  template <class T = ViewController, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }
  virtual std::string className() const { return "UIViewController"; }
  // False for a class that a framework brings rather than the application.
  virtual bool isClassFromMainBundle() const { return true; }
  // The name of the class this one derives from.
  virtual std::string superclassName() const;

  // What a container controller shows: its kind and the child it shows now.
  enum class ContainerKind { None, Navigation, TabBar, Page };
  struct ShownChild {
    ContainerKind kind = ContainerKind::None;
    std::shared_ptr<ViewController> child;
  };
  virtual ShownChild shownChild() const { return {}; }

  // Process-wide observers of every controller's appearance, told by the
  // base viewDidAppear / viewDidDisappear after their own work (so an
  // override that calls the base first has run up to there). Any thread may
  // add or remove; the calls come on the main thread.
  using AppearanceObserver = std::function<void(ViewController& controller, bool appeared)>;
  static std::uint64_t addAppearanceObserver(AppearanceObserver observer);
  static void removeAppearanceObserver(std::uint64_t token);

  // View
  const std::shared_ptr<View>& view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // The loaded view or none, without loading.
  std::shared_ptr<View> viewIfLoaded() const { return view_; }
  const std::string& nibName() const { return nibName_; }
  std::string title;

  // Life cycle hooks; overrides call the base first.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated);
  virtual void viewDidAppear(bool animated);
  virtual void viewWillDisappear(bool animated);
  virtual void viewDidDisappear(bool animated);
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Runs a layout pass of the view (the hooks around the view's own layout).
  void layoutView();
  bool isVisible() const { return visible_; }
  // Sends the appearance calls to this controller and its children.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance(bool appearing, bool animated);

  // Containment
  std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  void addChild(std::shared_ptr<ViewController> child);
  void removeFromParent();
  // The first controller of type T among this one and its ancestors
  // (parents, then the presenting controller).
  template <class T>
  std::shared_ptr<T> findAncestor() {
    for (auto vc = shared_from_this(); vc; vc = vc->parent() ? vc->parent() : vc->presentingViewController())
      if (auto t = std::dynamic_pointer_cast<T>(vc)) return t;
    return nullptr;
  }

  // A tap in the window that hit `hit`, offered to the controllers on
  // screen, frontmost first, before any view: a container whose content is
  // covered (a drawer with its panel open) takes it here. False lets it go on.
  virtual bool interceptTap(View& hit, Point windowPoint) {
    (void)hit, (void)windowPoint;
    return false;
  }
  // What a tap that hit `hit` would meet before the view, when this
  // controller takes it (the drawer's open side, over the content it
  // covers); null when the tap goes on to the view.
  virtual std::shared_ptr<ViewController> tapCover(const View& hit) const {
    (void)hit;
    return nullptr;
  }

  // Traits
  std::optional<InterfaceStyle> overrideUserInterfaceStyle;
  TraitCollection traitCollection() const;

  // Presentation
  ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::Automatic;
  ModalTransitionStyle modalTransitionStyle = ModalTransitionStyle::CoverVertical;
  // The size a popover of this controller asks for; a subclass may compute it.
  virtual Size preferredContentSize() const { return preferredContentSize_; }
  virtual void setPreferredContentSize(Size size) { preferredContentSize_ = size; }
  // Presents over this controller. Refused (and logged, as the platform does)
  // while this controller already presents one, or when the other is already
  // shown. The completion runs on the main queue once it is on screen.
  void present(std::shared_ptr<ViewController> controller, bool animated, std::function<void()> completion = nullptr);
  // Dismisses what this controller presents (or, when it presents nothing,
  // itself from its presenter). Completion on the main queue.
  void dismiss(bool animated, std::function<void()> completion = nullptr);
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  bool isBeingPresented() const { return !presenting_.expired(); }
  // Set when the style is popover (created on first use).
  std::shared_ptr<PopoverPresentationController> popoverPresentationController();
  // The style actually used for the last presentation (after adaptation).
  ModalPresentationStyle effectiveStyle() const { return effectiveStyle_; }

  std::string describeState() const;

 protected:
  void setView(std::shared_ptr<View> view);

 private:
  friend class Window;
  std::shared_ptr<View> view_;
  std::string nibName_;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::shared_ptr<PopoverPresentationController> popover_;
  std::shared_ptr<View> presentationContainer_;
  ModalPresentationStyle effectiveStyle_ = ModalPresentationStyle::FullScreen;
  Size preferredContentSize_;
  bool visible_ = false;
  bool loading_ = false;
};

class PopoverPresentationControllerDelegate {
 public:
  virtual ~PopoverPresentationControllerDelegate() = default;
  // The style a popover adapts to on a compact screen; Automatic keeps the default (full screen).
  virtual ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController&, const TraitCollection&) {
    return ModalPresentationStyle::Automatic;
  }
  virtual void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) {}
};

namespace arrow {
inline constexpr unsigned Up = 1, Down = 2, Left = 4, Right = 8, Any = 15, Unknown = 0;
}

class PopoverPresentationController {
 public:
  std::weak_ptr<View> sourceView;
  Rect sourceRect;
  unsigned permittedArrowDirections = arrow::Any;
  std::weak_ptr<PopoverPresentationControllerDelegate> delegate;
  // The popover's container while shown: it holds a mask view whose layer is
  // a shape layer with the popover's outline.
  std::shared_ptr<View> containerView() const { return container_.lock(); }
  // The controller the popover shows, while it is shown.
  std::shared_ptr<ViewController> presentedViewController() const { return presented_.lock(); }

  // Test gesture: a tap outside the shown popover. Its presenter dismisses
  // it, animated, and once it is gone the delegate is told on the main
  // queue; nothing of the popover's own runs. False when no popover is
  // shown (also when it was adapted to another style).
  bool tapOutside();

 private:
  friend class ViewController;
  std::weak_ptr<View> container_;
  std::weak_ptr<ViewController> presented_;
};

}  // namespace platform::ui
