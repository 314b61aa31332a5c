#pragma once

#include <memory>

#include "engine/ChartData.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "screens/TreeNode.h"

namespace screens {

// Builds the probability tree of a Bernoulli record. Main thread only.
class TreeChartManager {
 public:
  // The deepest tree drawn: 1,024 leaves, 33,992 points wide.
  static constexpr int kMaxTrials = 10;

  // Gives the node its two children and their subtrees, `levels` deep, the
  // "0" child first; a child is highlighted when its path can still reach
  // exactly `hits` successes in the levels left. Nothing when `levels` is 0
  // or less. The probabilities ride along unused: the tree holds no numbers.
  static void buildChildren(TreeNode& node, int hits, int levels, double success, double failure);

  // The tree in a horizontally and vertically scrolling view inside a
  // container with the chart frame, the record's title over it and the
  // card's shadow. None for fewer than 0 or more than kMaxTrials trials.
  static std::shared_ptr<platform::ui::View> buildTreeChart(
      const engine::BernoulliDistributionTreeChartData& data, platform::ui::Rect frame);
};

}  // namespace screens
