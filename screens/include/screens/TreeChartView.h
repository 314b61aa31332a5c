#pragma once

#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"
#include "screens/TreeNode.h"

namespace screens {

// Draws a probability tree: a ring per node with its value, edges down to
// the children, and under each leaf its path's probability and the path,
// turned by 40°. Paths that can still reach the wanted number of successes
// are drawn in the accent colour, the rest faintly. Everything is placed in
// the view's own bounds, however large; the renderer paints only what the
// enclosing views show. Main thread only.
class TreeChartView : public platform::ui::View {
 public:
  explicit TreeChartView(platform::ui::Rect frame = {});
  std::string className() const override { return "TreeChartView"; }

  std::optional<TreeNode> rootNode;
  std::optional<std::string> chartTitle;
  // The two probabilities as the leaves read them ("%g" texts).
  std::optional<std::string> probabilitySuccess;
  std::optional<std::string> probabilityFailure;

  void drawRect(const platform::ui::Rect& rect) override;
  // Draws the node with its ring's top at y, then its subtree spread over
  // `spread` points; nothing without a context.
  void drawNode(const TreeNode& node, platform::ui::GraphicsContext* context, double x, double y,
                double spread) const;

  // Under a leaf: its path's probability in percent (two places), three
  // blanks and the path ("12.5%   001"). A probability text that does not
  // read as a number counts as 0.
  std::string leafText(const TreeNode& leaf) const;

  static platform::ui::Color accentColor();
  static platform::ui::Color faintColor();
};

}  // namespace screens
