#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Object.h"

namespace platform::ui {

class Window;

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right };

namespace autoresizing {
inline constexpr unsigned None = 0;
inline constexpr unsigned FlexibleLeftMargin = 1;
inline constexpr unsigned FlexibleWidth = 2;
inline constexpr unsigned FlexibleRightMargin = 4;
inline constexpr unsigned FlexibleTopMargin = 8;
inline constexpr unsigned FlexibleHeight = 16;
inline constexpr unsigned FlexibleBottomMargin = 32;
}  // namespace autoresizing

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// A rectangle of the interface: frame in its superview, subviews in back to
// front order, and the layer that draws it. Views are shared objects; a view
// owns its subviews and knows its superview through a back link that the
// superview clears. Main thread only.
class View : public Object, public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  template <class T = View, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }

  // The platform class name this view stands for ("UIView", "UILabel", ...).
  virtual std::string className() const { return "UIView"; }

  // Geometry
  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame);
  Rect bounds() const { return {boundsOrigin_, frame_.size}; }
  void setBounds(const Rect& bounds);
  Point center() const { return {frame_.midX(), frame_.midY()}; }
  void setCenter(Point c);
  AffineTransform transform() const { return layer_->transform; }
  void setTransform(const AffineTransform& t) { layer_->transform = t; }

  // Appearance
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return layer_->opacity; }
  void setAlpha(double alpha);
  std::optional<Color> backgroundColor() const { return layer_->backgroundColor; }
  void setBackgroundColor(std::optional<Color> color) { layer_->backgroundColor = std::move(color); }
  std::optional<Color> tintColor() const;  // inherited from the superview when unset
  void setTintColor(std::optional<Color> color) { tintColor_ = std::move(color); }
  bool clipsToBounds() const { return layer_->masksToBounds; }
  void setClipsToBounds(bool clips) { layer_->masksToBounds = clips; }
  ContentMode contentMode = ContentMode::ScaleToFill;
  bool isOpaque = false;

  Layer& layer() const { return *layer_; }
  std::shared_ptr<Layer> layerPtr() const { return layer_; }

  int tag = 0;
  std::string accessibilityIdentifier;
  bool userInteractionEnabled = true;
  unsigned autoresizingMask = autoresizing::None;
  bool translatesAutoresizingMaskIntoConstraints = true;

  // Tree
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const;
  View* superviewPointer() const { return superview_; }
  void addSubview(std::shared_ptr<View> view);
  void insertSubview(std::shared_ptr<View> view, std::size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  bool isDescendantOf(const View& ancestor) const;
  // This view or the first descendant (depth first, in order) with the tag.
  std::shared_ptr<View> viewWithTag(int tag);
  // The window this view is in, if any.
  std::shared_ptr<Window> window() const;
  Rect convertRect(const Rect& rect, const View* to) const;  // to nullptr: window/root coordinates
  Point convertPoint(Point p, const View* to) const;

  // Drawing: subclasses paint their content through the current graphics
  // context (see GraphicsContext.h) when the renderer asks.
  virtual void drawRect(const Rect& rect);
  bool overridesDrawRect = false;  // set by subclasses that draw
  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }
  void clearNeedsDisplay() { needsDisplay_ = false; }

  // Layout
  virtual void layoutSubviews();
  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  // Resolves constraints and runs layoutSubviews for this view's subtree.
  void layoutIfNeeded();
  virtual Size sizeThatFits(Size size) const;
  static constexpr double kNoIntrinsicMetric = -1;
  virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }

  // Constraints held by this view (see LayoutConstraint).
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }
  void addConstraint(const std::shared_ptr<LayoutConstraint>& c);
  void removeConstraint(const std::shared_ptr<LayoutConstraint>& c);
  LayoutAnchor leadingAnchor() { return {shared_from_this(), LayoutAttribute::Leading}; }
  LayoutAnchor trailingAnchor() { return {shared_from_this(), LayoutAttribute::Trailing}; }
  LayoutAnchor leftAnchor() { return {shared_from_this(), LayoutAttribute::Left}; }
  LayoutAnchor rightAnchor() { return {shared_from_this(), LayoutAttribute::Right}; }
  LayoutAnchor topAnchor() { return {shared_from_this(), LayoutAttribute::Top}; }
  LayoutAnchor bottomAnchor() { return {shared_from_this(), LayoutAttribute::Bottom}; }
  LayoutAnchor widthAnchor() { return {shared_from_this(), LayoutAttribute::Width}; }
  LayoutAnchor heightAnchor() { return {shared_from_this(), LayoutAttribute::Height}; }
  LayoutAnchor centerXAnchor() { return {shared_from_this(), LayoutAttribute::CenterX}; }
  LayoutAnchor centerYAnchor() { return {shared_from_this(), LayoutAttribute::CenterY}; }

  // Hooks
  // Called once after an interface file made this view and its subviews.
  virtual void awakeFromNib() {}
  virtual void willMoveToSuperview(View* newSuperview);
  virtual void didMoveToSuperview();
  virtual void didMoveToWindow();

  // Touches. The deepest view under `point` (this view's bounds
  // coordinates) that takes touches, or none: hidden, nearly transparent and
  // non-interactive views are passed over with their subviews, as are points
  // outside a view's bounds; later subviews lie in front and are asked first.
  virtual std::shared_ptr<View> hitTest(Point point);
  // A tap at `point` (this view's bounds coordinates) on this view or on a
  // view inside it that did not act: true when this view acted on it. A plain
  // view does nothing; controls end in their own tap gestures.
  virtual bool tapAt(Point point);
  // A point of the superview's bounds coordinates in this view's.
  Point pointFromSuperview(Point point) const;

  // Responder: the one view that takes keyboard input. Process-wide.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static std::shared_ptr<View> currentFirstResponder();

  // Indented text of the subtree: class, frame and key state, one view a line.
  std::string dumpTree() const;
  // The state this class adds to its dump line (leading blank included).
  virtual std::string describeState() const;

  // Changes made inside `animations` take effect at once; alpha changes are
  // also recorded as animations of the layer, so a renderer shows the fade.
  // The completion runs on the main queue after delay + duration.
  static void animate(double duration, double delay, AnimationCurve curve, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = nullptr);
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool finished)> completion = nullptr) {
    animate(duration, 0, AnimationCurve::EaseInOut, animations, std::move(completion));
  }

 // A view whose alpha masks this one (the popover container has one).
  std::shared_ptr<View> maskView;

 protected:
  // For views drawn by a special layer (a shape layer, say).
  View(Rect frame, std::shared_ptr<Layer> layer);
  // Hook for views whose superview change must update the window link.
  void notifyWindowChange();

 private:
  void dumpInto(std::string& out, int depth) const;
  void resolveConstraintsOfSubviews();
  void applyAutoresizing(Size oldSize);

  Rect frame_;
  Point boundsOrigin_;
  bool hidden_ = false;
  std::optional<Color> tintColor_;
  std::shared_ptr<Layer> layer_;
  std::vector<std::shared_ptr<View>> subviews_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  bool needsLayout_ = true;
  bool needsDisplay_ = true;
};

// A view's shared pointer cast to a subclass when it is one (or derives).
template <class T>
std::shared_ptr<T> viewCast(const std::shared_ptr<View>& v) {
  return std::dynamic_pointer_cast<T>(v);
}

// True when the object's dynamic class is exactly T (no subclass).
template <class T, class U>
bool isExactly(const U& object) {
  return typeid(object) == typeid(T);
}

}  // namespace platform::ui
