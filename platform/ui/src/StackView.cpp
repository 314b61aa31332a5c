/*
 * Lays out its arranged views in one row or column, skipping hidden ones. Layout first picks a
 * size along the axis for each view according to the distribution, then walks the views once,
 * placing each across the axis by the alignment. A negative natural size means the view has none,
 * and both layout and intrinsicContentSize rely on that sign.
 */
#include "platform/ui/StackView.h"

#include <algorithm>

namespace platform::ui {

StackView::StackView(std::vector<std::shared_ptr<View>> arranged, Rect frame) : View(frame) {
  for (auto& v : arranged) addArrangedSubview(std::move(v));
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) { insertArrangedSubview(std::move(view), arranged_.size()); }

void StackView::insertArrangedSubview(std::shared_ptr<View> view, std::size_t index) {
  if (!view) return;
  // Removing an earlier entry first makes a second insert a move, and the index counts the list
  // without it: A put at 2 in [A, B, C] gives [B, C, A].
  std::erase(arranged_, view);
  arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(std::min(index, arranged_.size())), view);
  // A view that is already a child keeps its place among the subviews, so arranged order and
  // subview order can differ.
  if (view->superviewPointer() != this) addSubview(view);
  setNeedsLayout();
}

void StackView::layoutSubviews() {
  std::vector<std::shared_ptr<View>> shown;
  for (auto& v : arranged_)
    if (!v->isHidden()) shown.push_back(v);
  if (shown.empty()) return;
  bool horizontal = axis == LayoutAxis::Horizontal;
  double length = horizontal ? bounds().width() : bounds().height();
  double cross = horizontal ? bounds().height() : bounds().width();
  double n = static_cast<double>(shown.size());
  // In a column, a view with a natural size gets the height it needs at
  // the column's width, so wrapping text keeps all its lines.
  auto natural = [&](const std::shared_ptr<View>& v) {
    Size s = v->intrinsicContentSize();
    if (horizontal) return s.width;
    // The negative height is passed on as it is, so that Fill can tell a flexible view from one of
    // zero height.
    if (s.height < 0) return s.height;
    return v->sizeThatFits({cross, 0}).height;
  };
  std::vector<double> sizes(shown.size());
  double gap = spacing;
  switch (distribution) {
    case StackDistribution::FillEqually:
      // A length of 320 with spacing 10 and three views gives (320 - 20) / 3 = 100 each.
      std::fill(sizes.begin(), sizes.end(), std::max(0.0, (length - spacing * (n - 1)) / n));
      break;
    case StackDistribution::EqualSpacing:
    case StackDistribution::EqualCentering: {
      double used = 0;
      for (std::size_t i = 0; i < shown.size(); ++i) used += sizes[i] = std::max(0.0, natural(shown[i]));
      // Views keep their natural size and the gaps take the rest: 50, 50 and 100 in a length of
      // 320 leave two gaps of 60. The spacing is a minimum, so content that is too long runs past
      // the end.
      gap = n > 1 ? std::max(spacing, (length - used) / (n - 1)) : 0;
      break;
    }
    case StackDistribution::FillProportionally: {
      double total = 0;
      for (std::size_t i = 0; i < shown.size(); ++i) total += sizes[i] = std::max(0.0, natural(shown[i]));
      double avail = length - spacing * (n - 1);
      // Natural sizes 50 and 150 sharing 400 become 100 and 300. When none has a natural size, the
      // shares are equal, which also avoids dividing by zero.
      for (auto& s : sizes) s = total > 0 ? s / total * avail : avail / n;
      break;
    }
    case StackDistribution::Fill: {
      // Views with a natural size keep it; the rest share what is left (the
      // last view takes it when every view has a natural size).
      double used = spacing * (n - 1);
      int flexible = 0;
      for (std::size_t i = 0; i < shown.size(); ++i) {
        double s = natural(shown[i]);
        sizes[i] = s;
        if (s < 0) ++flexible;
        else used += s;
      }
      // With length 250, spacing 10, one view of 50 and two flexible ones, 70 is used and each
      // flexible view gets 90. When nothing is left they get 0, and the others still keep their
      // size.
      double left = std::max(0.0, length - used);
      if (flexible > 0) {
        for (auto& s : sizes)
          if (s < 0) s = left / flexible;
      } else {
        sizes.back() += left;
      }
      break;
    }
  }
  double pos = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    Size intrinsic = shown[i]->intrinsicContentSize();
    double naturalCross = horizontal ? intrinsic.height : intrinsic.width;
    // A view with no natural size across the axis fills it, and no view is made larger than the
    // stack.
    double c = alignment == StackAlignment::Fill || naturalCross < 0 ? cross : std::min(naturalCross, cross);
    // A view 40 wide in a column 100 wide is offset by 30 when centred and by 60 when trailing.
    double offset = alignment == StackAlignment::Center     ? (cross - c) / 2
                    : alignment == StackAlignment::Trailing ? cross - c
                                                            : 0;
    Rect f = horizontal ? Rect{pos, offset, sizes[i], c} : Rect{offset, pos, c, sizes[i]};
    shown[i]->setFrame(f);
    pos += sizes[i] + gap;
  }
}

Size StackView::intrinsicContentSize() const {
  bool horizontal = axis == LayoutAxis::Horizontal;
  double along = 0, cross = 0;
  int count = 0;
  for (const auto& v : arranged_) {
    if (v->isHidden()) continue;
    Size s = v->intrinsicContentSize();
    // One shown view lacking either natural size leaves the whole stack without one, since a sum
    // that left it out would be too small.
    if (s.width < 0 || s.height < 0) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
    along += horizontal ? s.width : s.height;
    cross = std::max(cross, horizontal ? s.height : s.width);
    ++count;
  }
  // The floor keeps an empty stack at 0 instead of minus one spacing.
  along += spacing * std::max(0, count - 1);
  return horizontal ? Size{along, cross} : Size{cross, along};
}

std::string StackView::describeState() const {
  return std::string(axis == LayoutAxis::Horizontal ? " axis=h" : " axis=v") +
         " arranged=" + std::to_string(arranged_.size());
}

}  // namespace platform::ui
