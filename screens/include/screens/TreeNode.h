#pragma once

#include <string>
#include <vector>

namespace screens {

// One outcome in a probability tree of repeated yes/no trials.
struct TreeNode {
  // "0" (failure), "1" (success), or empty for the root.
  std::string value;
  // None for a leaf; otherwise the "0" child, then the "1" child.
  std::vector<TreeNode> children;
  // The node lies on a path that can still end with exactly the wanted
  // number of successes.
  bool isHighlighted = false;
  // The values from the root's child down to this node.
  std::vector<std::string> chainOfEvents;
};

}  // namespace screens
