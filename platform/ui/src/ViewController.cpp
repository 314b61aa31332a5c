/*
 * Runs a view controller's life: lazy view loading, appearance calls, child containment and modal
 * presentation, popovers included. Presenting picks a style, works out a frame, hangs the view in
 * a container and sends the "will" calls at once; the "did" calls and the completion wait in a
 * block on the main queue, and dismissing mirrors this. A presenter owns what it presents through
 * presented_, while presenting_ and parent_ point back weakly so that no ownership cycle forms.
 * Appearance observers are shared by the whole process and sit behind a mutex.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The popover's outline: a view drawn by a shape layer.
class ShapeMaskView final : public View {
 public:
  // The shape layer handed to the base constructor is what makes the static_cast below valid.
  explicit ShapeMaskView(Rect frame) : View(frame, std::make_shared<ShapeLayer>()) {
    auto& shape = static_cast<ShapeLayer&>(layer());
    shape.path = BezierPath::roundedRect(bounds(), 13);
  }
  std::string className() const override { return "_UIPopoverMaskView"; }
};

std::string describeController(const ViewController& vc) { return "<" + vc.className() + ">"; }

// Tokens only grow and the map is ordered by them, so observers are called in the order they were
// added. Each callback sits behind a shared_ptr, so a round of calls can keep it alive after its
// removal.
struct AppearanceObservers {
  std::mutex mutex;
  std::uint64_t lastToken = 0;
  std::map<std::uint64_t, std::shared_ptr<const ViewController::AppearanceObserver>> observers;
};

AppearanceObservers& appearanceObservers() {
  // Allocated once and never destroyed, so code that runs during static destruction can still
  // reach it.
  static auto* observers = new AppearanceObservers();
  return *observers;
}

// Works on a snapshot: an observer removed during the round may still get this call, and one added
// during it first hears the next.
void tellAppearanceObservers(ViewController& controller, bool appeared) {
  std::vector<std::shared_ptr<const ViewController::AppearanceObserver>> told;
  {
    auto& all = appearanceObservers();
    std::lock_guard lock(all.mutex);
    for (const auto& [token, observer] : all.observers) told.push_back(observer);
  }
  // Outside the lock: an observer may add or remove observers.
  for (const auto& observer : told) (*observer)(controller, appeared);
}

}  // namespace

std::uint64_t ViewController::addAppearanceObserver(AppearanceObserver observer) {
  auto& all = appearanceObservers();
  std::lock_guard lock(all.mutex);
  // The token is incremented before use, so the first one is 1 and 0 is not handed out. Removed
  // tokens are not given to later observers.
  all.observers[++all.lastToken] = std::make_shared<const AppearanceObserver>(std::move(observer));
  return all.lastToken;
}

void ViewController::removeAppearanceObserver(std::uint64_t token) {
  auto& all = appearanceObservers();
  std::lock_guard lock(all.mutex);
  // Erasing by key does nothing for an unknown token or one already removed.
  all.observers.erase(token);
}

std::string ViewController::superclassName() const {
  // A className() other than the base name yields UIViewController here, however deep the subclass
  // is.
  return className() == "UIViewController" ? "UIResponder" : "UIViewController";
}

ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {}

ViewController::~ViewController() = default;

const std::shared_ptr<View>& ViewController::view() {
  // loading_ stops recursion: if loadView() itself asks for view() before setting one, it gets the
  // null pointer back instead of starting a second load.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // Covers a loadView() that set nothing, so that viewDidLoad() and callers find a view.
    if (!view_) setView(std::make_shared<View>(Screen::main().bounds));
    loading_ = false;
    // Runs after view_ is set, so viewDidLoad() may use view() freely. Clearing the view later
    // makes the next view() load again and call this again.
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) { view_ = std::move(view); }

void ViewController::loadView() {
  if (!nibName_.empty()) {
    // Passing this as the owner lets the nib fill in the controller's outlets. A nib that yields
    // nothing falls through to the plain full-screen view below.
    if (auto v = Nib::instantiate(nibName_, this)) {
      setView(v);
      return;
    }
  }
  auto v = std::make_shared<View>(Screen::main().bounds);
  v->setBackgroundColor(Color::systemBackground());
  setView(v);
}

void ViewController::viewWillAppear(bool) {}
// Observers are told by the base implementation, so an override that does not call it keeps them
// from hearing about that controller.
void ViewController::viewDidAppear(bool) { tellAppearanceObservers(*this, true); }
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) { tellAppearanceObservers(*this, false); }

void ViewController::layoutView() {
  // Loads the view first, because view_ is dereferenced directly below.
  view();
  viewWillLayoutSubviews();
  view_->layoutIfNeeded();
  viewDidLayoutSubviews();
}

void ViewController::beginAppearance(bool appearing, bool animated) {
  view();
  if (appearing) viewWillAppear(animated);
  else viewWillDisappear(animated);
  // Iterates over a copy, since the callbacks may add or remove children. Children whose view is
  // not loaded or has no superview are skipped, so this step does not load their views.
  for (auto& c : std::vector(children_))
    if (c->isViewLoaded() && c->view_->superviewPointer()) c->beginAppearance(appearing, animated);
}

void ViewController::endAppearance(bool appearing, bool animated) {
  // Set before the callbacks run, so they already see the new state. On appearing, layout comes
  // before viewDidAppear(), which therefore finds a laid-out view.
  visible_ = appearing;
  if (appearing) {
    layoutView();
    viewDidAppear(animated);
  } else {
    viewDidDisappear(animated);
  }
  for (auto& c : std::vector(children_))
    if (c->isViewLoaded() && c->view_->superviewPointer()) c->endAppearance(appearing, animated);
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
  if (!child || child.get() == this) return;
  // Leaving the old parent first keeps a child in one list only. Adding an existing child again
  // moves it to the end.
  child->removeFromParent();
  child->parent_ = weak_from_this();
  children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
  auto p = parent_.lock();
  if (!p) return;
  // The parent's list may hold the last reference. Without this one, the erase could destroy the
  // object before parent_ is reset.
  auto keep = shared_from_this();
  std::erase(p->children_, keep);
  parent_.reset();
}

TraitCollection ViewController::traitCollection() const {
  TraitCollection t;
  // The controller's own override wins, then the parent's result, found by walking up recursively,
  // and the current interface style serves only at the top of the chain.
  t.userInterfaceStyle = overrideUserInterfaceStyle.value_or(currentInterfaceStyle());
  if (!overrideUserInterfaceStyle)
    if (auto p = parent_.lock()) t.userInterfaceStyle = p->traitCollection().userInterfaceStyle;
  t.compactWidth = Screen::main().idiom == UserInterfaceIdiom::Phone;
  return t;
}

std::shared_ptr<PopoverPresentationController> ViewController::popoverPresentationController() {
  // The style must be set to Popover before this is called, or the caller gets null. The object is
  // made on first use and then kept, so settings made before presenting are the ones present()
  // reads.
  if (modalPresentationStyle != ModalPresentationStyle::Popover) return nullptr;
  if (!popover_) popover_ = std::make_shared<PopoverPresentationController>();
  return popover_;
}

void ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             std::function<void()> completion) {
  if (!controller) return;
  // A refused presentation returns before anything changes, and its completion is not called.
  if (presented_) {
    detail::log("Attempt to present " + describeController(*controller) + " on " + describeController(*this) +
                " which is already presenting " + describeController(*presented_) + ".");
    return;
  }
  if (controller.get() == this || controller->isBeingPresented() || controller->parent()) {
    detail::log("Application tried to present modally a view controller " + describeController(*controller) +
                " that is already being presented or is a child.");
    return;
  }

  ModalPresentationStyle style = controller->modalPresentationStyle;
  if (style == ModalPresentationStyle::Automatic) style = ModalPresentationStyle::PageSheet;
  TraitCollection traits = traitCollection();
  // With compact width a popover turns full screen unless its delegate objects: None keeps the
  // popover, Automatic or no delegate leaves FullScreen, and another answer is used as given.
  if (style == ModalPresentationStyle::Popover && traits.compactWidth) {
    ModalPresentationStyle adapted = ModalPresentationStyle::FullScreen;
    auto popover = controller->popoverPresentationController();
    if (auto d = popover->delegate.lock()) {
      auto answer = d->adaptivePresentationStyle(*popover, traits);
      if (answer == ModalPresentationStyle::None) adapted = ModalPresentationStyle::Popover;
      else if (answer != ModalPresentationStyle::Automatic) adapted = answer;
    }
    style = adapted;
  }
  // Stored apart from modalPresentationStyle, because dismiss() must know the style really used,
  // while the popover object stays reachable through the requested one.
  controller->effectiveStyle_ = style;
  // Linked before any callback runs, so a nested present() on this controller is refused.
  presented_ = controller;
  controller->presenting_ = weak_from_this();

  // Place the controller's view in the presenter's window (or in a
  // free-standing container when the presenter is not on screen).
  auto window = view()->window();
  Rect area = window ? window->bounds() : Screen::main().bounds;
  bool pad = Screen::main().idiom == UserInterfaceIdiom::Pad;
  Rect frame = area;
  switch (style) {
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
      if (pad) {
        // Centred on a pad: a page sheet in a 1024 by 1366 area is 704 by 620 and starts at x 160,
        // y 373.
        double w = style == ModalPresentationStyle::FormSheet ? 540 : std::min(704.0, area.width());
        double h = std::min(620.0, area.height() - 80);
        frame = {area.midX() - w / 2, area.midY() - h / 2, w, h};
      } else {
        // Leaves 50 points free at the top; an area 844 high gives a sheet 794 high.
        frame = {0, 50, area.width(), area.height() - 50};
      }
      break;
    case ModalPresentationStyle::CurrentContext:
    case ModalPresentationStyle::OverCurrentContext:
      frame = view_->convertRect(view_->bounds(), window.get());
      break;
    case ModalPresentationStyle::Popover: {
      auto popover = controller->popoverPresentationController();
      Size size = controller->preferredContentSize();
      if (size.width <= 0 || size.height <= 0) size = {320, 480};
      Rect anchor = popover->sourceRect;
      if (auto src = popover->sourceView.lock()) anchor = src->convertRect(anchor, window.get());
      // Centres on the anchor but keeps 8 points from the sides: width 320, anchor centre 120 and
      // area 0 to 390 give -40, clamped to 8. The inner max keeps the upper bound from falling
      // below the lower, which std::clamp requires.
      double x = std::clamp(anchor.midX() - size.width / 2, area.minX() + 8, std::max(area.minX() + 8, area.maxX() - 8 - size.width));
      double y = anchor.maxY() + 8;
      // Flips above the anchor when there is no room below: anchor 600 to 640, height 480 and area
      // height 844 give 648, whose bottom is 1128, so y becomes 112.
      if (y + size.height > area.maxY()) y = std::max(area.minY() + 8, anchor.minY() - 8 - size.height);
      frame = {x, y, size.width, size.height};
      break;
    }
    default:
      break;
  }

  auto container = std::make_shared<View>(frame);
  // The first use loads the view, so viewDidLoad() runs here, ahead of the appearance calls.
  auto content = controller->view();
  if (style == ModalPresentationStyle::Popover) {
    // container > wrapper > controller view, with the outline as mask.
    auto wrapper = std::make_shared<View>(Rect{0, 0, frame.width(), frame.height()});
    container->maskView = std::make_shared<ShapeMaskView>(Rect{0, 0, frame.width(), frame.height()});
    container->addSubview(wrapper);
    wrapper->addSubview(content);
    // The container link marks the popover as really shown as one; tapOutside() refuses without
    // it.
    controller->popoverPresentationController()->container_ = container;
    controller->popoverPresentationController()->presented_ = controller;
  } else {
    container->addSubview(content);
  }
  content->setFrame({0, 0, frame.width(), frame.height()});
  // Keeps the container alive even when there is no window to hold it.
  controller->presentationContainer_ = container;
  if (window) window->addSubview(container);

  // Other styles send the presenter no appearance calls; dismiss() applies the same test so that
  // the calls pair up.
  bool coversPresenter = style == ModalPresentationStyle::FullScreen;
  if (coversPresenter) beginAppearance(false, animated);
  controller->beginAppearance(true, animated);
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  detail::mainAsync([weakSelf, controller, animated, coversPresenter, completion = std::move(completion)] {
    // A dismissal before this block runs has cleared the link, and then the controller is not told
    // that it appeared.
    if (controller->presentingViewController()) controller->endAppearance(true, animated);
    if (auto self = weakSelf.lock(); self && coversPresenter) self->endAppearance(false, animated);
    if (completion) completion();
  });
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  // A controller that presents something dismisses that; otherwise it asks its presenter to
  // dismiss it. With neither, the call returns without running the completion.
  std::shared_ptr<ViewController> presenter = presented_ ? shared_from_this() : presentingViewController();
  if (!presenter || !presenter->presented_) return;
  auto gone = presenter->presented_;
  // Anything the dismissed controller presents goes with it.
  if (gone->presented_) gone->dismiss(false);
  bool coveredPresenter = gone->effectiveStyle_ == ModalPresentationStyle::FullScreen;
  gone->beginAppearance(false, animated);
  if (coveredPresenter) presenter->beginAppearance(true, animated);
  if (gone->presentationContainer_) gone->presentationContainer_->removeFromSuperview();
  // Detached from its container too, so the view can be placed in a new one at the next
  // presentation.
  if (gone->view_) gone->view_->removeFromSuperview();
  gone->presentationContainer_.reset();
  if (gone->popover_) gone->popover_->container_.reset();
  // Cleared at once, so the presenter can present again as soon as this returns, before the "did"
  // calls. The copy in gone keeps the controller alive for the block below.
  presenter->presented_.reset();
  gone->presenting_.reset();
  detail::mainAsync([gone, presenter, animated, coveredPresenter, completion = std::move(completion)] {
    gone->endAppearance(false, animated);
    if (coveredPresenter) presenter->endAppearance(true, animated);
    if (completion) completion();
  });
}

bool PopoverPresentationController::tapOutside() {
  std::shared_ptr<ViewController> controller = presented_.lock();
  if (!controller || !container_.lock()) return false;
  // The presenter is asked because dismiss() on the popover's controller would close whatever that
  // controller itself presents.
  std::shared_ptr<ViewController> presenter = controller->presentingViewController();
  if (!presenter) return false;
  // The controller owns this object and is kept until the delegate is told.
  presenter->dismiss(true, [this, controller] {
    if (auto told = delegate.lock()) told->popoverPresentationControllerDidDismissPopover(*this);
  });
  return true;
}

std::string ViewController::describeState() const {
  std::string s = className();
  if (presented_) s += " presenting " + presented_->className();
  return s;
}

}  // namespace platform::ui
