#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class View;

enum class LayoutAttribute { Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY, NotAnAttribute };
enum class LayoutRelation { LessThanOrEqual, Equal, GreaterThanOrEqual };

// first.attribute = multiplier × second.attribute + constant. Without a
// second item the constraint fixes a size. Active constraints live in the
// nearest common ancestor of their items (the item itself for a fixed size).
// The resolver honours equalities; inequalities are kept but not enforced.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  LayoutConstraint(std::shared_ptr<View> first, LayoutAttribute firstAttribute, LayoutRelation relation,
                   std::shared_ptr<View> second, LayoutAttribute secondAttribute, double multiplier, double constant);

  std::shared_ptr<View> firstItem() const { return first_.lock(); }
  std::shared_ptr<View> secondItem() const { return second_.lock(); }
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  LayoutRelation relation() const { return relation_; }
  double multiplier() const { return multiplier_; }

  double constant = 0;
  float priority = 1000;
  std::string identifier;

  bool isActive() const { return active_; }
  void setActive(bool active);
  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

 private:
  friend class View;
  std::weak_ptr<View> first_;
  std::weak_ptr<View> second_;
  LayoutAttribute firstAttribute_;
  LayoutAttribute secondAttribute_;
  LayoutRelation relation_;
  double multiplier_;
  bool active_ = false;
  View* holder_ = nullptr;
};

// One attribute of one view, for building constraints.
class LayoutAnchor {
 public:
  LayoutAnchor(std::shared_ptr<View> view, LayoutAttribute attribute) : view_(std::move(view)), attribute_(attribute) {}
  std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double constant = 0) const;
  std::shared_ptr<LayoutConstraint> constraintEqualTo(const LayoutAnchor& other, double multiplier,
                                                      double constant) const;
  std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualTo(const LayoutAnchor& other,
                                                                   double constant = 0) const;
  // Size anchors only.
  std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const;

 private:
  std::shared_ptr<View> view_;
  LayoutAttribute attribute_;
};

}  // namespace platform::ui
