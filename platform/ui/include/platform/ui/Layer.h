#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;

// A layer: the drawn surface of a view (background, corners, border, shadow,
// transform) and the holder of extra sublayers and running animations.
// Main thread only. A layer owns its sublayers; `superlayer` is a back link.
class Layer : public std::enable_shared_from_this<Layer> {
 public:
  Layer() = default;
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }

  virtual std::string className() const { return "Layer"; }

  Rect frame;  // in the superlayer's (or owning view's) coordinates
  Rect bounds() const { return {0, 0, frame.width(), frame.height()}; }
  std::string name;
  std::optional<Color> backgroundColor;
  double cornerRadius = 0;
  bool masksToBounds = false;
  double borderWidth = 0;
  Color borderColor = Color::black();
  std::optional<Color> shadowColor;  // none: black
  double shadowOpacity = 0;
  Size shadowOffset{0, -3};
  double shadowRadius = 3;
  double opacity = 1;
  bool hidden = false;
  AffineTransform transform;
  std::shared_ptr<Layer> mask;

  // The view whose layer this is, if any.
  View* owningView() const { return view_; }

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return superlayer_; }
  void addSublayer(std::shared_ptr<Layer> layer);
  void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
  void removeFromSuperlayer();
  // The first sublayer with that name.
  std::shared_ptr<Layer> sublayerNamed(const std::string& name) const;

  void addAnimation(BasicAnimation animation, const std::string& key);
  void removeAnimation(const std::string& key);
  const BasicAnimation* animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

  // Numeric properties by key path, as animations address them.
  virtual std::optional<double> modelValue(const std::string& keyPath) const;
  // The value shown at `now` (main queue clock): the newest animation of the
  // key path that is in effect, else the model value.
  std::optional<double> presentationValue(const std::string& keyPath, double now) const;
  double presentationValue(const std::string& keyPath) const;

  virtual std::string describeState() const;

 private:
  friend class View;
  void finishAnimation(const std::shared_ptr<BasicAnimation>& animation);
  std::vector<std::shared_ptr<Layer>> sublayers_;
  Layer* superlayer_ = nullptr;
  View* view_ = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<BasicAnimation>>> animations_;
};

enum class LineJoin { Miter, Round, Bevel };
enum class LineCap { Butt, Round, Square };

// A layer that draws a path: fill, then stroke from strokeStart to strokeEnd
// (fractions of the path's length).
class ShapeLayer : public Layer {
 public:
  static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
  std::string className() const override { return "ShapeLayer"; }

  BezierPath path;
  std::optional<Color> fillColor = Color::black();
  std::optional<Color> strokeColor;
  double lineWidth = 1;
  LineJoin lineJoin = LineJoin::Miter;
  LineCap lineCap = LineCap::Butt;
  double strokeStart = 0;
  double strokeEnd = 1;

  std::optional<double> modelValue(const std::string& keyPath) const override;
  std::string describeState() const override;
};

}  // namespace platform::ui
