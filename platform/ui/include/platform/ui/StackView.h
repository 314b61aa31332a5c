/*
 * Declares a container view that keeps its own ordered list of views and overrides the layout and
 * intrinsic size hooks of View, with public fields as its settings.
 */
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

enum class LayoutAxis { Horizontal, Vertical };
enum class StackDistribution { Fill, FillEqually, FillProportionally, EqualSpacing, EqualCentering };
enum class StackAlignment { Fill, Leading, Center, Trailing };

// Lays out its arranged subviews in a row or column; hidden ones take no space.
class StackView : public View {
 public:
  explicit StackView(std::vector<std::shared_ptr<View>> arranged = {}, Rect frame = {});
  std::string className() const override { return "UIStackView"; }

  // Plain fields: assigning one does not itself call setNeedsLayout().
  LayoutAxis axis = LayoutAxis::Horizontal;
  StackDistribution distribution = StackDistribution::Fill;
  StackAlignment alignment = StackAlignment::Fill;
  double spacing = 0;

  // A reference to the live list, so adding or inserting a view can invalidate iterators held over
  // it.
  const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<View> view);
  void insertArrangedSubview(std::shared_ptr<View> view, std::size_t index);

  void layoutSubviews() override;
  Size intrinsicContentSize() const override;
  std::string describeState() const override;

 private:
  // Separate from subviews(), with strong references of its own: a view stays alive while it is
  // listed here.
  std::vector<std::shared_ptr<View>> arranged_;
};

}  // namespace platform::ui
