/*
 * Lays out toolbars and tab bars and runs the containers that replace a root page, switch between
 * tabs or slide a side panel over the root. TransitionController::viewDidLoad sets the order of
 * setup: the container view, then the virtual prepare(), where subclasses add their own views,
 * then the root, sized by the virtual containerFrame(). State such as the selected index or the
 * drawer's open flag changes at once, and viewDidLayoutSubviews derives the frames from it. Work
 * that belongs to the end of a transition goes through afterTransition and checks there what still
 * holds.
 */
#include "platform/material/Material.h"

#include <algorithm>
#include <map>

#include "platform/ui/ImageView.h"

namespace platform::material {

namespace {
// tabItem() both stores and looks up a page's item under this key, so a change here must serve
// both sides.
constexpr const char* kTabItemKey = "material.tabItem";

// Started from the toolkit's main queue link.
void afterTransition(std::function<void()> work) {
  // The animation changes nothing; it serves as a timer whose completion runs the work once the
  // transition time is over. The finished flag is dropped, so the work runs whatever it says.
  ui::View::animate(TransitionController::kTransitionDuration, [] {}, [work = std::move(work)](bool) { work(); });
}
}  // namespace

std::shared_ptr<const ui::Image> Icon::named(const std::string& name) {
  static const std::map<std::string, std::string> glyphs = {
      {"menu", "\xE2\x98\xB0"},       {"edit", "\xE2\x9C\x8E"},  {"clear", "\xE2\x9C\x95"},
      {"arrowBack", "\xE2\x86\x90"},  {"check", "\xE2\x9C\x93"}, {"close", "\xE2\x9C\x95"},
      {"add", "+"},                   {"share", "\xE2\x86\x97"},
  };
  auto it = glyphs.find(name);
  // An unknown name gives null rather than a placeholder image, so callers have to check the
  // result.
  if (it == glyphs.end()) return nullptr;
  return ui::Image::symbol(name, it->second, 24);
}

Button::Button(std::shared_ptr<const ui::Image> image, std::optional<Color> tint) : Button(Rect{0, 0, 44, 44}) {
  setImage(std::move(image));
  if (tint) {
    setTintColor(tint);
    // The tint goes to the image view as well as to the button itself; without a tint both keep
    // what they had.
    imageView()->setTintColor(tint);
  }
}

FABButton::FABButton(Rect frame) : Button(frame) {
  setBackgroundColor(Color::systemBlue());
  layer().shadowOpacity = 0.3;
}

FABButton::FABButton(std::shared_ptr<const ui::Image> image, std::optional<Color> tint) : FABButton(Rect{0, 0, 56, 56}) {
  setImage(std::move(image));
  if (tint) imageView()->setTintColor(tint);
}

void FABButton::layoutSubviews() {
  Button::layoutSubviews();
  // Half the shorter side makes a square button a circle: 56 by 56 gives a radius of 28. It is
  // worked out at layout so that it follows a change of size.
  layer().cornerRadius = std::min(bounds().width(), bounds().height()) / 2;
}

Toolbar::Toolbar() : titleLabel_(std::make_shared<ui::Label>()), detailLabel_(std::make_shared<ui::Label>()) {
  titleLabel_->textAlignment = ui::TextAlignment::Center;
  titleLabel_->font = ui::Font::systemFont(17, ui::FontWeight::Medium);
  detailLabel_->textAlignment = ui::TextAlignment::Center;
  detailLabel_->font = ui::Font::systemFont(12);
  addSubview(titleLabel_);
  addSubview(detailLabel_);
}

void Toolbar::setLeftViews(std::vector<std::shared_ptr<ui::View>> views) {
  // The old views have to leave before the list is overwritten, since left_ is the record of which
  // ones to remove. A view in both lists is taken out and added again.
  for (auto& v : left_) v->removeFromSuperview();
  left_ = std::move(views);
  for (auto& v : left_) addSubview(v);
  setNeedsLayout();
}

void Toolbar::setRightViews(std::vector<std::shared_ptr<ui::View>> views) {
  for (auto& v : right_) v->removeFromSuperview();
  right_ = std::move(views);
  for (auto& v : right_) addSubview(v);
  setNeedsLayout();
}

// Places the left views from the left edge inwards and the right views from the right edge
// inwards, then gives the labels what remains. With no insets and a width of 390 the area runs
// from 8 to 382; one 44-wide view on each side leaves x = 60 and right = 330, so the title is 270
// wide. It is centred in that gap, not in the whole bar.
void Toolbar::layoutSubviews() {
  ui::Rect area{insets.left + 8, insets.top, bounds().width() - insets.left - insets.right - 16,
                bounds().height() - insets.top - insets.bottom};
  double x = area.minX();
  for (auto& v : left_) {
    ui::Size s = v->intrinsicContentSize();
    // A view without an intrinsic width gets 44, and a narrower one is widened to 44.
    double w = s.width > 0 ? std::max(s.width, 44.0) : 44;
    v->setFrame({x, area.midY() - 22, w, 44});
    x += w + 8;
  }
  double right = area.maxX();
  // Walking backwards puts the last view at the outer edge, so the views read from left to right
  // in the order they were given.
  for (auto it = right_.rbegin(); it != right_.rend(); ++it) {
    ui::Size s = (*it)->intrinsicContentSize();
    double w = s.width > 0 ? std::max(s.width, 44.0) : 44;
    right -= w;
    (*it)->setFrame({right, area.midY() - 22, w, 44});
    right -= 8;
  }
  // Views that fill the bar or overlap would make the gap negative; the labels then get zero
  // width.
  double w = std::max(0.0, right - x);
  bool hasDetail = !detailLabel_->text().empty();
  double th = titleLabel_->intrinsicContentSize().height;
  if (hasDetail) {
    double dh = detailLabel_->intrinsicContentSize().height;
    // Title and detail are centred as one block: heights of 20 and 14 start 17 above the middle.
    double top = area.midY() - (th + dh) / 2;
    titleLabel_->setFrame({x, top, w, th});
    detailLabel_->setFrame({x, top + th, w, dh});
  } else {
    titleLabel_->setFrame({x, area.midY() - th / 2, w, th});
    // With no detail text the label collapses to zero height at the lower edge, and the title
    // alone is centred.
    detailLabel_->setFrame({x, area.maxY(), w, 0});
  }
}

TransitionController::TransitionController(std::shared_ptr<ui::ViewController> root)
    : root_(std::move(root)), container_(std::make_shared<ui::View>()) {}

void TransitionController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  container_->setClipsToBounds(true);
  view()->addSubview(container_);
  // Runs before install() because containerFrame() may depend on views that a subclass sets up in
  // prepare(), such as the toolbar and its height.
  prepare();
  if (root_) install(root_);
}

void TransitionController::prepare() { view()->setBackgroundColor(Color::systemBackground()); }

Rect TransitionController::containerFrame() const { return viewIfLoaded() ? viewIfLoaded()->bounds() : Rect{}; }

// Makes the controller a child before its view is loaded and placed. The container is sized first,
// since the page takes its frame from the container's bounds.
void TransitionController::install(const std::shared_ptr<ui::ViewController>& vc) {
  addChild(vc);
  auto& v = vc->view();
  container_->setFrame(containerFrame());
  v->setFrame(container_->bounds());
  v->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  container_->addSubview(v);
}

void TransitionController::viewDidLayoutSubviews() {
  container_->setFrame(containerFrame());
  // Checking isViewLoaded() first keeps a layout pass from loading the root's view.
  if (root_ && root_->isViewLoaded()) root_->view()->setFrame(container_->bounds());
}

// Swaps the root at once, while the end of the appearance calls and the completion wait for the
// transition time. A null target is ignored, and its completion is not called.
void TransitionController::transition(std::shared_ptr<ui::ViewController> to, std::function<void(bool)> completion) {
  if (!to) return;
  // Loading the view now lets viewDidLoad install the old root first. If it loaded after root_ had
  // changed, the new root would be installed twice.
  view();
  auto old = root_;
  // Visibility is read once and captured, so each begin call is matched by its end call even if
  // the container is hidden or shown in the meantime.
  bool shown = isVisible();
  if (old) {
    if (shown) old->beginAppearance(false, true);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->removeFromParent();
  }
  root_ = to;
  install(to);
  if (shown) to->beginAppearance(true, true);
  // The old root is held weakly, so a pending transition does not keep it alive; if it is gone,
  // its end call is skipped. The new root is held until the work has run.
  std::weak_ptr<ui::ViewController> weakOld = old;
  afterTransition([weakOld, to, shown, completion = std::move(completion)] {
    if (shown) {
      if (auto o = weakOld.lock()) o->endAppearance(false, true);
      to->endAppearance(true, true);
    }
    if (completion) completion(true);
  });
}

ToolbarController::ToolbarController(std::shared_ptr<ui::ViewController> root)
    : TransitionController(std::move(root)), toolbar_(std::make_shared<Toolbar>()),
      statusBar_(std::make_shared<ui::View>()) {}

void ToolbarController::prepare() {
  TransitionController::prepare();
  view()->addSubview(statusBar_);
  view()->addSubview(toolbar_);
  toolbar_->setBackgroundColor(Color::whiteColor());
  // Gives the toolbar its height now, because the root is installed right after prepare() and
  // containerFrame() reads that height.
  viewDidLayoutSubviews();
}

Rect ToolbarController::containerFrame() const {
  auto v = viewIfLoaded();
  if (!v) return {};
  double top = (statusBar_->isHidden() ? 0 : kStatusBarHeight) + toolbar_->frame().height();
  // A view shorter than the bars leaves the page zero height instead of a negative one.
  return {0, top, v->bounds().width(), std::max(0.0, v->bounds().height() - top)};
}

void ToolbarController::viewDidLayoutSubviews() {
  auto v = viewIfLoaded();
  if (!v) return;
  double w = v->bounds().width();
  statusBar_->setFrame({0, 0, w, kStatusBarHeight});
  double y = statusBar_->isHidden() ? 0 : kStatusBarHeight;
  // A height already set on the toolbar survives layout; kToolbarHeight only fills in when there
  // is none.
  double h = toolbar_->frame().height() > 0 ? toolbar_->frame().height() : kToolbarHeight;
  toolbar_->setFrame({0, y, w, h});
  // Comes last because the base class asks containerFrame(), which reads the toolbar frame set
  // just above.
  TransitionController::viewDidLayoutSubviews();
}

// Splits the width evenly and takes in items not yet in the bar, so pushing to tabItems is enough
// to add a tab. With two tabs in a 390-wide bar each is 195 wide, and the line for index 1 starts
// at x = 195.
void TabBar::layoutSubviews() {
  // Leaving early also avoids dividing by zero below.
  if (tabItems.empty()) return;
  double w = bounds().width() / static_cast<double>(tabItems.size());
  for (std::size_t i = 0; i < tabItems.size(); ++i) {
    if (tabItems[i]->superviewPointer() != this) addSubview(tabItems[i]);
    tabItems[i]->setFrame({w * static_cast<double>(i), 0, w, bounds().height()});
  }
  if (!line_) {
    line_ = std::make_shared<ui::View>();
    addSubview(line_);
  }
  // Items added in a later pass would otherwise cover the line.
  bringSubviewToFront(line_);
  line_->setBackgroundColor(lineColor);
  const bool selected = selectedIndex >= 0 && selectedIndex < static_cast<int>(tabItems.size());
  line_->setHidden(!selected);
  const double y = lineAlignment == TabBarLineAlignment::Bottom ? bounds().height() - kLineHeight : 0;
  line_->setFrame({w * static_cast<double>(selected ? selectedIndex : 0), y, w, kLineHeight});
}

TabsController::TabsController(std::vector<std::shared_ptr<ui::ViewController>> pages, int selectedIndex)
    : pages_(std::move(pages)), selected_(selectedIndex), tabBar_(std::make_shared<TabBar>()) {
  // A bad index falls back to 0. With no pages that is still not a valid position, which is why
  // pages_.empty() is checked before pages_ is indexed.
  if (selected_ < 0 || selected_ >= static_cast<int>(pages_.size())) selected_ = 0;
}

void TabsController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->addSubview(tabBar_);
  prepare();
  // Every page becomes a child and gets a tab, but only the selected page has its view loaded
  // here; the others wait until select() needs them.
  for (auto& p : pages_) {
    addChild(p);
    tabBar_->tabItems.push_back(tabItem(*p));
    auto item = tabBar_->tabItems.back();
    // A strong pointer would form a cycle: the controller owns the bar, the bar its items, and the
    // items this action. The controller must be owned by a shared_ptr for the tap to reach it.
    std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
    std::size_t index = tabBar_->tabItems.size() - 1;
    item->addAction(
        [weakSelf, index](ui::Control&) {
          if (auto self = std::static_pointer_cast<TabsController>(weakSelf.lock())) self->select(static_cast<int>(index));
        },
        ui::ControlEvent::TouchUpInside);
  }
  if (!pages_.empty()) {
    auto& v = pages_[static_cast<std::size_t>(selected_)]->view();
    view()->insertSubview(v, 0);
  }
  tabBar_->selectedIndex = selected_;
  viewDidLayoutSubviews();
}

ui::ViewController::ShownChild TabsController::shownChild() const {
  if (pages_.empty()) return {ContainerKind::TabBar, nullptr};
  return {ContainerKind::TabBar, pages_[static_cast<std::size_t>(selected_)]};
}

void TabsController::prepare() { view()->setBackgroundColor(Color::systemBackground()); }

void TabsController::viewDidLayoutSubviews() {
  auto v = viewIfLoaded();
  if (!v) return;
  ui::Rect b = v->bounds();
  bool top = tabBarAlignment == TabBarAlignment::Top;
  tabBar_->setFrame({0, top ? 0 : b.height() - kTabBarHeight, b.width(), kTabBarHeight});
  ui::Rect content{0, top ? kTabBarHeight : 0, b.width(), std::max(0.0, b.height() - kTabBarHeight)};
  if (!pages_.empty() && pages_[static_cast<std::size_t>(selected_)]->isViewLoaded())
    pages_[static_cast<std::size_t>(selected_)]->view()->setFrame(content);
}

// Leaves the selection alone for an index out of range, the current tab or a delegate that
// refuses. A visible container reports the change unanimated, and the new page's appearance begins
// only once its view is in place and sized.
void TabsController::select(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  view();
  if (index == selected_) return;
  auto from = pages_[static_cast<std::size_t>(selected_)];
  auto to = pages_[static_cast<std::size_t>(index)];
  auto d = delegate.lock();
  if (d && !d->shouldSelect(*this, *to)) return;
  bool shown = isVisible();
  if (shown) from->beginAppearance(false, false);
  if (from->isViewLoaded()) from->view()->removeFromSuperview();
  selected_ = index;
  tabBar_->selectedIndex = index;
  // Index 0 puts the page behind the tab bar.
  view()->insertSubview(to->view(), 0);
  viewDidLayoutSubviews();
  tabBar_->layoutIfNeeded();
  if (shown) {
    to->beginAppearance(true, false);
    from->endAppearance(false, false);
    to->endAppearance(true, false);
  }
  if (d) d->didSelect(*this, *to);
}

bool TabsController::tapTab(int index) {
  view();
  if (index < 0 || index >= static_cast<int>(tabBar_->tabItems.size())) return false;
  // Goes through the item's own tap, so a disabled tab refuses it, and the action added in
  // viewDidLoad does the selecting.
  return tabBar_->tabItems[static_cast<std::size_t>(index)]->tap();
}

NavigationDrawerController::NavigationDrawerController(std::shared_ptr<ui::ViewController> root,
                                                       std::shared_ptr<ui::ViewController> left,
                                                       std::shared_ptr<ui::ViewController> right)
    : TransitionController(std::move(root)), left_(std::move(left)), right_(std::move(right)) {}

void NavigationDrawerController::prepare() {
  TransitionController::prepare();
  if (left_) {
    addChild(left_);
    auto& v = left_->view();
    v->setHidden(true);
    view()->addSubview(v);
  }
}

// Places the panel from leftOpen_ alone, so the open and close methods set the flag and then call
// this to move it. Closed, the panel lies just beyond the left edge.
void NavigationDrawerController::viewDidLayoutSubviews() {
  TransitionController::viewDidLayoutSubviews();
  if (left_ && left_->isViewLoaded()) {
    double h = view()->bounds().height();
    left_->view()->setFrame({leftOpen_ ? 0 : -leftViewWidth, 0, leftViewWidth, h});
    view()->bringSubviewToFront(left_->view());
  }
}

// Does nothing without a panel or when already open. The delegate hears willOpen while the drawer
// still counts as closed, and didOpen after the transition time.
void NavigationDrawerController::openLeftView(double) {
  if (!left_ || leftOpen_) return;
  view();
  auto d = delegate.lock();
  if (d) d->willOpen(*this);
  leftOpen_ = true;
  left_->view()->setHidden(false);
  if (d) d->statusBar(*this, true);
  viewDidLayoutSubviews();
  std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
  afterTransition([weakSelf] {
    auto self = std::static_pointer_cast<NavigationDrawerController>(weakSelf.lock());
    // If the drawer was closed before the time ran out, didOpen is not sent.
    if (!self || !self->leftOpen_) return;
    if (auto dd = self->delegate.lock()) dd->didOpen(*self);
  });
}

void NavigationDrawerController::closeLeftView(double) {
  if (!left_ || !leftOpen_) return;
  auto d = delegate.lock();
  if (d) d->willClose(*this);
  leftOpen_ = false;
  viewDidLayoutSubviews();
  std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
  afterTransition([weakSelf] {
    auto self = std::static_pointer_cast<NavigationDrawerController>(weakSelf.lock());
    // A drawer reopened in the meantime must keep its panel visible, so nothing is hidden or
    // reported.
    if (!self || self->leftOpen_) return;
    self->left_->view()->setHidden(true);
    auto dd = self->delegate.lock();
    if (dd) dd->statusBar(*self, false);
    if (dd) dd->didClose(*self);
  });
}

// Plays a whole gesture: the first position begins it, the later ones move the panel and the last
// ends it. The panel's right edge follows the finger, so a 300-wide panel with the finger at x =
// 100 sits at x = -200. Ending past half opens it; exactly half does not.
bool NavigationDrawerController::pan(const std::vector<ui::Point>& positions) {
  if (!left_ || positions.empty()) return false;
  view();
  auto d = delegate.lock();
  if (d) d->didBeginPan(*this, positions.front());
  auto& panel = left_->view();
  panel->setHidden(false);
  for (std::size_t i = 1; i < positions.size(); ++i) {
    const double shown = std::clamp(positions[i].x, 0.0, leftViewWidth);
    panel->setFrame({shown - leftViewWidth, 0, leftViewWidth, view()->bounds().height()});
    if (d) d->didChangePan(*this, positions[i]);
  }
  if (d) d->didEndPan(*this, positions.back());
  if (positions.back().x > leftViewWidth / 2) {
    openLeftView();
  } else if (leftOpen_) {
    closeLeftView();
  } else {
    panel->setHidden(true);
  }
  // Snaps the panel from where the finger left it to its resting place, also when openLeftView()
  // returned early because the drawer was open already.
  viewDidLayoutSubviews();
  return true;
}

bool NavigationDrawerController::tapRoot(ui::Point position) {
  if (!leftOpen_) return false;
  if (auto d = delegate.lock()) d->didTap(*this, position);
  closeLeftView();
  return true;
}

// Names the panel's controller as the one that takes a tap beside the open panel. Null means the
// drawer has no claim: it is closed, or the hit lies in the panel or outside the drawer.
std::shared_ptr<ui::ViewController> NavigationDrawerController::tapCover(const ui::View& hit) const {
  if (!leftOpen_ || !left_ || !isViewLoaded()) return nullptr;
  const auto& drawer = viewIfLoaded();
  if (!hit.isDescendantOf(*drawer) || (left_->isViewLoaded() && hit.isDescendantOf(*left_->view()))) return nullptr;
  return left_;
}

bool NavigationDrawerController::interceptTap(ui::View& hit, ui::Point windowPoint) {
  if (!tapCover(hit)) return false;
  const auto& drawer = viewIfLoaded();
  // tapRoot() expects the drawer's own coordinates. With the drawer's origin at (0, 20) in the
  // window, a tap at (330, 150) becomes (330, 130).
  const ui::Point origin = drawer->convertPoint({0, 0}, nullptr);
  return tapRoot({windowPoint.x - origin.x, windowPoint.y - origin.y});
}

void NavigationDrawerController::toggleLeftView(double velocity) {
  if (leftOpen_) closeLeftView(velocity);
  else openLeftView(velocity);
}

// Gives the same item on each call for a page, creating it on the first, so a title set through
// here shows on the tab that the bar holds.
std::shared_ptr<TabItem> tabItem(ui::ViewController& page) {
  if (const auto* any = page.associated(kTabItemKey))
    if (const auto* item = std::any_cast<std::shared_ptr<TabItem>>(any)) return *item;
  auto item = std::make_shared<TabItem>();
  // The stored type has to be exactly shared_ptr<TabItem>, or the any_cast above finds nothing on
  // the next call.
  page.setAssociated(kTabItemKey, item);
  return item;
}

std::shared_ptr<ToolbarController> toolbarController(ui::ViewController& vc) {
  return vc.findAncestor<ToolbarController>();
}
std::shared_ptr<TabsController> tabsController(ui::ViewController& vc) { return vc.findAncestor<TabsController>(); }
std::shared_ptr<NavigationDrawerController> navigationDrawerController(ui::ViewController& vc) {
  return vc.findAncestor<NavigationDrawerController>();
}

}  // namespace platform::material
