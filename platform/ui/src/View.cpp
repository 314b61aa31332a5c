/*
 * Keeps a tree of views in which parents own their children and children point back with a raw
 * pointer, and mirrors frame, hiding and opacity into each view's layer. Layout runs from the top
 * down: a view solves the constraints of its subviews, calls layoutSubviews, then recurses. A size
 * change also adjusts subviews that use autoresizing masks. Activating a constraint stores it on
 * the nearest common ancestor of its views, where the solver looks for it. The first responder and
 * the stack of open animation blocks are shared by all views.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "MainLoop.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

struct AnimationContext {
  double duration;
  double delay;
  TimingFunction timing;
};
// One entry per animate call in progress, innermost last. An empty stack tells setAlpha to change
// the value without animating.
std::vector<AnimationContext>& animationContexts() {
  static std::vector<AnimationContext> stack;
  return stack;
}

// Weak, so focus does not keep a view alive and a destroyed responder reads as none.
std::weak_ptr<View>& firstResponderSlot() {
  static std::weak_ptr<View> responder;
  return responder;
}

TimingFunction timingOf(AnimationCurve c) {
  switch (c) {
    case AnimationCurve::EaseIn: return TimingFunction::EaseIn;
    case AnimationCurve::EaseOut: return TimingFunction::EaseOut;
    case AnimationCurve::Linear: return TimingFunction::Linear;
    case AnimationCurve::EaseInOut: return TimingFunction::EaseInEaseOut;
  }
  return TimingFunction::EaseInEaseOut;
}

}  // namespace

View::View(Rect frame) : View(frame, std::make_shared<Layer>()) {}

View::View(Rect frame, std::shared_ptr<Layer> layer) : frame_(frame), layer_(std::move(layer)) {
  layer_->frame = frame;
  // A raw back pointer, which the destructor has to clear because the layer is shared and may
  // outlive the view.
  layer_->view_ = this;
}

View::~View() {
  // Subviews and constraints may have other owners, so their raw pointers to this view are cleared
  // before it goes.
  for (auto& v : subviews_) v->superview_ = nullptr;
  layer_->view_ = nullptr;
  for (auto& c : constraints_) c->holder_ = nullptr, c->active_ = false;
}

void View::setFrame(const Rect& frame) {
  Size old = frame_.size;
  frame_ = frame;
  layer_->frame = frame;
  // Moving without resizing leaves subviews alone, as their frames are relative to this view. The
  // old size was saved above because applyAutoresizing needs the difference.
  if (old != frame.size) {
    applyAutoresizing(old);
    needsLayout_ = true;
  }
}

void View::setBounds(const Rect& bounds) {
  boundsOrigin_ = bounds.origin;
  if (bounds.size != frame_.size) {
    // The size changes about the centre, as the platform does.
    Point c = center();
    // A frame of 10,10 100x50 has its centre at 60,35, so bounds of 60x30 give a frame of 30,20
    // 60x30.
    setFrame({c.x - bounds.width() / 2, c.y - bounds.height() / 2, bounds.width(), bounds.height()});
  }
}

void View::setCenter(Point c) { setFrame({c.x - frame_.width() / 2, c.y - frame_.height() / 2, frame_.width(), frame_.height()}); }

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  layer_->hidden = hidden;
}

void View::setAlpha(double alpha) {
  double old = layer_->opacity;
  layer_->opacity = alpha;
  auto& ctx = animationContexts();
  // The layer already has the final opacity; the animation just covers the way there, and is
  // pointless when the value did not change.
  if (!ctx.empty() && old != alpha) {
    BasicAnimation a;
    a.keyPath = "opacity";
    a.fromValue = old;
    a.toValue = alpha;
    a.duration = ctx.back().duration;
    a.delay = ctx.back().delay;
    a.timing = ctx.back().timing;
    // Shows the old opacity during the delay; without it the view would jump to the final value
    // before the animation starts.
    a.fillMode = FillMode::Backwards;
    layer_->addAnimation(std::move(a), "opacity");
  }
}

std::optional<Color> View::tintColor() const {
  // The nearest tint wins, starting with the view's own, so setting one recolours descendants that
  // have none.
  for (const View* v = this; v; v = v->superview_)
    if (v->tintColor_) return v->tintColor_;
  return Color::systemBlue();
}

// Goes through the weak pointer, so a parent that is being destroyed gives null instead of a dead
// pointer.
std::shared_ptr<View> View::superview() const { return superview_ ? superview_->weak_from_this().lock() : nullptr; }

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
  // Inserting an ancestor would close a loop, and the walks along superview_ would never end.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // The index counts positions before the removal: moving A to 2 in A,B,C erases it, lowers the
    // index to 1 and gives B,A,C.
    if (index > from) --index;
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    return;
  }
  // Read before the move, so that didMoveToWindow is sent just when the window really differs
  // afterwards.
  auto hadWindow = view->window();
  view->willMoveToSuperview(this);
  if (view->superview_) {
    auto& siblings = view->superview_->subviews_;
    // The by-value pointer keeps the view alive while its old parent lets go of it.
    std::erase(siblings, view);
  }
  view->superview_ = this;
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
  view->didMoveToSuperview();
  if (view->window() != hadWindow) view->notifyWindowChange();
  needsLayout_ = true;
}

void View::removeFromSuperview() {
  if (!superview_) return;
  // The parent may hold the last reference, and erasing it would destroy this view in the middle
  // of the method.
  auto keep = shared_from_this();
  bool hadWindow = window() != nullptr;
  willMoveToSuperview(nullptr);
  std::erase(superview_->subviews_, keep);
  superview_ = nullptr;
  // Constraints that name this view and live above it go with it.
  didMoveToSuperview();
  if (hadWindow) notifyWindowChange();
  // Focus inside the removed subtree is dropped directly: resignFirstResponder is not called, so
  // the responder cannot refuse.
  if (isFirstResponder() || (currentFirstResponder() && currentFirstResponder()->isDescendantOf(*this)))
    firstResponderSlot().reset();
}

// The end of subviews_ is the front, the end from which hitTest starts searching.
void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.push_back(view);
}

bool View::isDescendantOf(const View& ancestor) const {
  for (const View* v = this; v; v = v->superview_)
    if (v == &ancestor) return true;
  return false;
}

std::shared_ptr<View> View::viewWithTag(int wanted) {
  // Depth first, with the view itself before its subviews, so among duplicate tags the first in
  // that order is returned.
  if (tag == wanted) return shared_from_this();
  for (auto& v : subviews_)
    if (auto found = v->viewWithTag(wanted)) return found;
  return nullptr;
}

std::shared_ptr<Window> View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // The root counts just when it is a Window; a detached tree gives null, and a window returns
  // itself.
  if (auto* w = dynamic_cast<const Window*>(v)) return std::const_pointer_cast<Window>(
      std::static_pointer_cast<const Window>(w->shared_from_this()));
  return nullptr;
}

Point View::convertPoint(Point p, const View* to) const {
  // Up to the root, then down to `to`.
  auto toRoot = [](const View* v, Point q) {
    for (; v; v = v->superview_) {
      // One step outwards: take off the scroll origin, then add the position in the parent. The
      // root's own frame is included too.
      q = {q.x - v->boundsOrigin_.x + v->frame_.x(), q.y - v->boundsOrigin_.y + v->frame_.y()};
    }
    return q;
  };
  Point r = toRoot(this, p);
  if (!to) return r;
  // Since each step is a plain shift, subtracting the target's origin converts the point: 15,25 at
  // the root is 3,5 in a view whose origin lies at 12,20.
  Point origin = toRoot(to, {0, 0});
  return {r.x - origin.x, r.y - origin.y};
}

Rect View::convertRect(const Rect& rect, const View* to) const {
  // The size carries over unchanged because conversion shifts and does not scale.
  return {convertPoint(rect.origin, to), rect.size};
}

std::shared_ptr<View> View::hitTest(Point point) {
  // Below this opacity a view lets touches through, as the platform does.
  constexpr double kMinimumHitAlpha = 0.01;
  // The point is in this view's own coordinates. Failing here rules out the whole subtree, so
  // children that stick out of their parent cannot be hit there.
  if (hidden_ || !userInteractionEnabled || alpha() < kMinimumHitAlpha || !bounds().contains(point)) return nullptr;
  // A copy: nothing here changes the tree, but a subclass's hit test might.
  const auto subviews = subviews_;
  // Last subview first, since it lies in front; with no hit among them, the view itself is the
  // answer.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (auto hit = (*it)->hitTest((*it)->pointFromSuperview(point))) return hit;
  }
  return shared_from_this();
}

bool View::tapAt(Point) { return false; }

Point View::pointFromSuperview(Point point) const {
  // Undoes one step of convertPoint: with frame y 50 and bounds origin y 100, a parent y of 60
  // becomes 110.
  return {point.x - frame_.x() + boundsOrigin_.x, point.y - frame_.y() + boundsOrigin_.y};
}

void View::drawRect(const Rect&) {}

void View::layoutSubviews() {}

// Does not consult needsLayout_, so a call lays out the whole subtree. Constraints come first so
// that layoutSubviews sees the solved frames and may override them.
void View::layoutIfNeeded() {
  resolveConstraintsOfSubviews();
  layoutSubviews();
  needsLayout_ = false;
  // Iterates over a copy, because a child's layout may add or remove subviews here.
  for (auto& v : std::vector<std::shared_ptr<View>>(subviews_)) v->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const {
  Size s = intrinsicContentSize();
  // A negative intrinsic size means there is none; if either dimension lacks one, the current size
  // is returned whole.
  if (s.width < 0 || s.height < 0) return frame_.size;
  return s;
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& c) {
  if (!c || std::find(constraints_.begin(), constraints_.end(), c) != constraints_.end()) return;
  // A constraint has one holder at a time. The old one must let go first, as its removal clears
  // holder_ and active_, which are set below.
  if (c->holder_ && c->holder_ != this) c->holder_->removeConstraint(c);
  constraints_.push_back(c);
  c->holder_ = this;
  c->active_ = true;
  needsLayout_ = true;
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& c) {
  std::erase(constraints_, c);
  // A view that is not the holder must not deactivate a constraint that lives elsewhere.
  if (c && c->holder_ == this) {
    c->holder_ = nullptr;
    c->active_ = false;
  }
}

namespace {

double attributeValue(const Rect& r, LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::Left:
    // Leading is read as left and trailing as right, whatever the writing direction.
    case LayoutAttribute::Leading: return r.minX();
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing: return r.maxX();
    case LayoutAttribute::Top: return r.minY();
    case LayoutAttribute::Bottom: return r.maxY();
    case LayoutAttribute::Width: return r.width();
    case LayoutAttribute::Height: return r.height();
    case LayoutAttribute::CenterX: return r.midX();
    case LayoutAttribute::CenterY: return r.midY();
    case LayoutAttribute::NotAnAttribute: return 0;
  }
  return 0;
}

// Slots per axis: 0 min, 1 max, 2 centre, 3 size; -1 for the other axis.
int slotOf(LayoutAttribute a, bool horizontal) {
  switch (a) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading: return horizontal ? 0 : -1;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing: return horizontal ? 1 : -1;
    case LayoutAttribute::CenterX: return horizontal ? 2 : -1;
    case LayoutAttribute::Width: return horizontal ? 3 : -1;
    case LayoutAttribute::Top: return horizontal ? -1 : 0;
    case LayoutAttribute::Bottom: return horizontal ? -1 : 1;
    case LayoutAttribute::CenterY: return horizontal ? -1 : 2;
    case LayoutAttribute::Height: return horizontal ? -1 : 3;
    case LayoutAttribute::NotAnAttribute: return -1;
  }
  return -1;
}

}  // namespace

// Solves each child's two axes separately from the constraints that name it, then sets its frame.
// This is direct substitution from the current frames of other views, not a general equation
// solver.
void View::resolveConstraintsOfSubviews() {
  // Constraints that can touch our subviews: ours, our ancestors', and each
  // subview's own size constraints.
  std::vector<std::shared_ptr<LayoutConstraint>> pool;
  for (const View* v = this; v; v = v->superview_) pool.insert(pool.end(), v->constraints_.begin(), v->constraints_.end());
  // Child frames are relative to this view, so its own rectangle starts at 0,0 and not at its
  // position in the parent.
  const Rect own{0, 0, frame_.width(), frame_.height()};

  // A child solved early may have read a sibling that had not been placed yet; the second pass
  // lets it use the new frame.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& child : subviews_) {
      // Such children are placed by their frame and applyAutoresizing, which skips the ones
      // handled here.
      if (child->translatesAutoresizingMaskIntoConstraints) continue;
      std::vector<std::shared_ptr<LayoutConstraint>> mine = pool;
      mine.insert(mine.end(), child->constraints_.begin(), child->constraints_.end());
      // A constraint between two siblings is read from either side, but where
      // the child is its second item the reading only fills in what the
      // child's other constraints and intrinsic size leave open: otherwise a
      // sibling's stale frame would squeeze the child, e.g. a label that a
      // view below it is pinned to.
      std::array<std::optional<double>, 4> h, vert, hFallback, vertFallback;
      for (const auto& c : mine) {
        // Inequalities can be held and active, but they have no effect on the frames computed
        // here.
        if (!c->active_ || c->relation_ != LayoutRelation::Equal) continue;
        auto first = c->first_.lock();
        auto second = c->second_.lock();
        bool childFirst = first.get() == child.get();
        bool childSecond = second.get() == child.get();
        if (childFirst == childSecond) continue;  // unrelated, or relating the child to itself
        LayoutAttribute childAttr = childFirst ? c->firstAttribute_ : c->secondAttribute_;
        double value;
        bool primary = true;
        if (childFirst && !second) {
          // With no second item the constant is the value itself, as for a fixed width.
          value = c->constant;
        } else {
          const auto& other = childFirst ? second : first;
          // Our subviews' constraints place them inside us, not us around them.
          if (other->isDescendantOf(*child)) continue;
          primary = childFirst || other.get() == this;
          LayoutAttribute otherAttr = childFirst ? c->secondAttribute_ : c->firstAttribute_;
          // Brings the other view's rectangle into this view's coordinates: a sibling's frame is
          // there already, a view elsewhere needs converting.
          Rect otherRect = other.get() == this ? own
                           : other->superview_ == this ? other->frame_
                                                        : other->convertRect(other->bounds(), this);
          double ov = attributeValue(otherRect, otherAttr);
          // Read from the second item the equation is turned round: for button.top = label.bottom
          // + 8, a button top of 108 puts the label's bottom at 100. A zero multiplier cannot be
          // divided out.
          if (childFirst) value = c->multiplier_ * ov + c->constant;
          else if (c->multiplier_ != 0) value = (ov - c->constant) / c->multiplier_;
          else continue;
        }
        auto& hTarget = primary ? h : hFallback;
        auto& vTarget = primary ? vert : vertFallback;
        // An attribute has a slot on one axis and -1 on the other. A later constraint for the same
        // slot replaces an earlier one, so the child's own, added last, win over the pool.
        if (int s = slotOf(childAttr, true); s >= 0) hTarget[static_cast<std::size_t>(s)] = value;
        if (int s = slotOf(childAttr, false); s >= 0) vTarget[static_cast<std::size_t>(s)] = value;
      }
      Size intrinsic = child->intrinsicContentSize();
      auto fillIn = [](std::array<std::optional<double>, 4>& k, const std::array<std::optional<double>, 4>& fallback,
                       double intrinsicSize) {
        // Two positions fix an axis, and so does one position with a size. A label with left 10
        // and intrinsic width 40 is settled, so a fallback right edge is ignored.
        auto settled = [&k, intrinsicSize] {
          int positions = (k[0] ? 1 : 0) + (k[1] ? 1 : 0) + (k[2] ? 1 : 0);
          bool sized = k[3] || intrinsicSize >= 0;
          return positions >= 2 || (positions >= 1 && sized);
        };
        // Tested again after each slot, so no more fallbacks are taken than needed, in the order
        // min, max, centre, size.
        for (std::size_t s = 0; s < k.size() && !settled(); ++s)
          if (!k[s] && fallback[s]) k[s] = fallback[s];
      };
      fillIn(h, hFallback, intrinsic.width);
      fillIn(vert, vertFallback, intrinsic.height);
      auto solve = [](const std::array<std::optional<double>, 4>& k, double curPos, double curSize,
                      double intrinsicSize) -> std::pair<double, double> {
        double size;
        // An explicit size beats one derived from two positions, and intrinsic and current size
        // come last. Left 10 with centre 60 gives 2 * 50 = 100.
        if (k[3]) size = *k[3];
        else if (k[0] && k[1]) size = *k[1] - *k[0];
        else if (k[0] && k[2]) size = 2 * (*k[2] - *k[0]);
        else if (k[2] && k[1]) size = 2 * (*k[1] - *k[2]);
        else size = intrinsicSize >= 0 ? intrinsicSize : curSize;
        double pos;
        // The position uses the size just found: centre 60 with size 40 starts at 40. If size and
        // both edges are given, the min edge holds and the max edge gives way.
        if (k[0]) pos = *k[0];
        else if (k[1]) pos = *k[1] - size;
        else if (k[2]) pos = *k[2] - size / 2;
        else pos = curPos;
        return {pos, std::max(0.0, size)};
      };
      auto [x, w] = solve(h, child->frame_.x(), child->frame_.width(), intrinsic.width);
      auto [y, hh] = solve(vert, child->frame_.y(), child->frame_.height(), intrinsic.height);
      // Goes through setFrame so that the layer follows and a new size reaches the child's own
      // autoresizing subviews.
      child->setFrame({x, y, w, hh});
    }
  }
}

void View::applyAutoresizing(Size old) {
  double dw = frame_.width() - old.width, dh = frame_.height() - old.height;
  for (auto& v : subviews_) {
    if (!v->translatesAutoresizingMaskIntoConstraints || v->autoresizingMask == autoresizing::None) continue;
    unsigned m = v->autoresizingMask;
    Rect f = v->frame_;
    auto adjust = [](double& pos, double& size, double delta, bool flexLow, bool flexSize, bool flexHigh) {
      int parts = int(flexLow) + int(flexSize) + int(flexHigh);
      if (parts == 0) return;
      // The change is split evenly between the flexible parts: with both margins and the width
      // flexible, 90 more moves the view by 30 and widens it by 30. The far margin takes its 30
      // without any assignment.
      double share = delta / parts;
      if (flexLow) pos += share;
      if (flexSize) size += share;
    };
    adjust(f.origin.x, f.size.width, dw, m & autoresizing::FlexibleLeftMargin, m & autoresizing::FlexibleWidth,
           m & autoresizing::FlexibleRightMargin);
    adjust(f.origin.y, f.size.height, dh, m & autoresizing::FlexibleTopMargin, m & autoresizing::FlexibleHeight,
           m & autoresizing::FlexibleBottomMargin);
    // A changed size makes setFrame call this method on the subview, which carries the resize down
    // the tree.
    v->setFrame(f);
  }
}

void View::willMoveToSuperview(View*) {}
void View::didMoveToSuperview() {}
void View::didMoveToWindow() {}

void View::notifyWindowChange() {
  // Parents hear of the window change before their subviews.
  didMoveToWindow();
  for (auto& v : subviews_) v->notifyWindowChange();
}

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  if (isFirstResponder()) return true;
  // The current responder must give way first and can refuse, as a TextField does when its
  // delegate says no; focus then stays where it is.
  if (auto current = currentFirstResponder(); current && !current->resignFirstResponder()) return false;
  firstResponderSlot() = weak_from_this();
  return true;
}

bool View::resignFirstResponder() {
  // Resigning a view that has no focus succeeds and leaves another view's focus alone.
  if (isFirstResponder()) firstResponderSlot().reset();
  return true;
}

bool View::isFirstResponder() const {
  auto current = firstResponderSlot().lock();
  return current.get() == this;
}

std::shared_ptr<View> View::currentFirstResponder() { return firstResponderSlot().lock(); }

std::string View::describeState() const { return {}; }

std::string View::dumpTree() const {
  std::string out;
  dumpInto(out, 0);
  return out;
}

void View::dumpInto(std::string& out, int depth) const {
  // Two spaces per level. Default values are left out, so a line shows just what differs, followed
  // by the subviews and then the layer's sublayers.
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + className() + " " + describe(frame_);
  if (hidden_) out += " hidden";
  if (alpha() != 1) out += " alpha=" + formatNumber(alpha());
  if (tag != 0) out += " tag=" + std::to_string(tag);
  if (!accessibilityIdentifier.empty()) out += " id=" + accessibilityIdentifier;
  if (layer_->backgroundColor) out += " bg=" + layer_->backgroundColor->describe();
  out += describeState();
  out += layer_->describeState();
  out += "\n";
  for (const auto& v : subviews_) v->dumpInto(out, depth + 1);
  for (const auto& l : layer_->sublayers()) out += indent + "  layer " + l->className() + " " + describe(l->frame) + l->describeState() + "\n";
}

void View::animate(double duration, double delay, AnimationCurve curve, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
  animationContexts().push_back({duration, delay, timingOf(curve)});
  // The block runs right away, and the context is open just for that time: changes made after it
  // returns are not animated by this call.
  if (animations) animations();
  animationContexts().pop_back();
  // Timed by the clock, not by the animations: delay 0.1 and duration 0.3 call back after 0.4
  // seconds with true, even if nothing was animated.
  if (completion) detail::mainAfter(delay + duration, [completion = std::move(completion)] { completion(true); });
}

// Constraints

LayoutConstraint::LayoutConstraint(std::shared_ptr<View> first, LayoutAttribute firstAttribute,
                                   LayoutRelation relation, std::shared_ptr<View> second,
                                   LayoutAttribute secondAttribute, double multiplier, double constant)
    : constant(constant),
      first_(first),
      second_(second),
      firstAttribute_(firstAttribute),
      secondAttribute_(secondAttribute),
      relation_(relation),
      multiplier_(multiplier) {}

void LayoutConstraint::setActive(bool active) {
  if (active == active_) return;
  if (!active) {
    if (holder_) holder_->removeConstraint(shared_from_this());
    active_ = false;
    return;
  }
  auto first = first_.lock();
  auto second = second_.lock();
  if (!first) return;
  // With one item, the view itself holds the constraint, and its parent's solver reads it from
  // there.
  View* holder = first.get();
  if (second) {
    // Nearest common ancestor (a view counts as its own ancestor).
    holder = nullptr;
    // Climbs from the first view, so the first match is the nearest; if the second view lies
    // inside the first, the first is the holder.
    for (View* a = first.get(); a && !holder; a = a->superviewPointer())
      if (second->isDescendantOf(*a)) holder = a;
    if (!holder) return;  // no common ancestor: the platform raises here; we refuse quietly
  }
  holder->addConstraint(shared_from_this());
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  // Takes them one by one, so one that cannot be activated does not stop the rest; entries must
  // not be null.
  for (const auto& c : constraints) c->setActive(true);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& other, double constant) const {
  return constraintEqualTo(other, 1, constant);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualTo(const LayoutAnchor& other, double multiplier,
                                                                  double constant) const {
  // Just builds the constraint; it does not affect layout until setActive or addConstraint gives
  // it a holder.
  return std::make_shared<LayoutConstraint>(view_, attribute_, LayoutRelation::Equal, other.view_, other.attribute_,
                                            multiplier, constant);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintGreaterThanOrEqualTo(const LayoutAnchor& other,
                                                                               double constant) const {
  return std::make_shared<LayoutConstraint>(view_, attribute_, LayoutRelation::GreaterThanOrEqual, other.view_,
                                            other.attribute_, 1, constant);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::constraintEqualToConstant(double constant) const {
  // Without a second view the solver uses the constant alone, so the multiplier of 0 plays no
  // part.
  return std::make_shared<LayoutConstraint>(view_, attribute_, LayoutRelation::Equal, nullptr,
                                            LayoutAttribute::NotAnAttribute, 0, constant);
}

}  // namespace platform::ui
