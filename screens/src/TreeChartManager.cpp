/*
 * Turns a series of success-or-failure trials into a tree chart inside a scroll view.
 * buildChildren first grows the full tree, marking the nodes that can still lead to the wanted
 * number of hits; buildTreeChart then sizes a TreeChartView to the number of leaves, fills its
 * fields and places it in a container. The title is a label on the container, so it stays in place
 * while the tree scrolls beneath it.
 */
#include "screens/TreeChartManager.h"

#include <cmath>
#include <utility>

#include "engine/LatexFormat.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextMeasurer.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"
#include "screens/TreeChartView.h"

namespace screens {

namespace ui = platform::ui;

namespace {

// Each leaf gets this many points of width, each level this much height;
// the rest is room for the title, the probabilities and the leaf texts.
constexpr double kLeafWidth = 33;
constexpr double kLevelHeight = 60;
constexpr double kExtraWidth = 200;
constexpr double kExtraHeight = 140;
constexpr double kTitleFontSize = 18;

TreeNode child(const TreeNode& parent, const char* value, bool highlighted) {
  TreeNode node{value, {}, highlighted, parent.chainOfEvents};
  // The node holds the whole path from the root, which the view later reads to compute a leaf's
  // percentage.
  node.chainOfEvents.push_back(value);
  return node;
}

}  // namespace

// With 1 hit in 2 levels, both first children are marked, then only the leaves 01 and 10: after a
// 0 one hit is still needed in the last level, after a 1 none. Once a node is unmarked, so is
// everything below it.
void TreeChartManager::buildChildren(TreeNode& node, int hits, int levels, double success,
                                     double failure) {
  if (levels <= 0) return;
  // A child lies on a wanted path when the hits it still needs fit in the
  // levels below the node.
  TreeNode zero = child(node, "0", 0 <= hits && hits <= levels - 1);
  buildChildren(zero, hits, levels - 1, success, failure);
  TreeNode one = child(node, "1", 0 <= hits - 1 && hits - 1 <= levels - 1);
  buildChildren(one, hits - 1, levels - 1, success, failure);
  node.children = {std::move(zero), std::move(one)};
}

std::shared_ptr<ui::View> TreeChartManager::buildTreeChart(
    const engine::BernoulliDistributionTreeChartData& data, ui::Rect frame) {
  const int trials = data.trials;
  // The tree has 2^trials leaves, so the limit bounds both the memory and the view's width.
  if (trials < 0 || trials > kMaxTrials) return nullptr;
  const double p = data.probabilityOfSuccess;

  TreeNode root{"", {}, true, {}};
  buildChildren(root, data.hits, trials, p, 1 - p);

  // Three trials give 8 leaves: 33 * 8 + 200 = 464 wide and 60 * 3 + 140 = 320 high.
  const ui::Size size{kLeafWidth * std::ldexp(1.0, trials) + kExtraWidth,
                      kLevelHeight * trials + kExtraHeight};
  auto tree = ui::View::make<TreeChartView>(ui::Rect{{0, 0}, size});
  tree->chartTitle = data.chartTitle;
  // Passed as text, which the view both prints and reads back to work out the percentages.
  tree->probabilitySuccess = engine::printfG(p);
  tree->probabilityFailure = engine::printfG(1 - p);
  tree->rootNode = std::move(root);
  tree->setNeedsDisplay();

  auto scroll = ui::View::make<ui::ScrollView>();
  scroll->translatesAutoresizingMaskIntoConstraints = false;
  scroll->addSubview(tree);
  scroll->contentSize = size;

  auto container = ui::View::make(frame);
  container->setBackgroundColor(AppColor::background());
  container->addSubview(scroll);
  ui::LayoutConstraint::activate({
      scroll->topAnchor().constraintEqualTo(container->topAnchor()),
      scroll->leadingAnchor().constraintEqualTo(container->leadingAnchor()),
      scroll->trailingAnchor().constraintEqualTo(container->trailingAnchor()),
      scroll->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
  });
  container->setFrame(frame);

  auto title = ui::View::make<ui::Label>();
  title->font = ui::Font::systemFont(kTitleFontSize);
  const ui::Size titleSize = ui::textMeasurer().measure(data.chartTitle, title->font, 0, 1);
  title->setFrame({{20, 12}, titleSize});
  title->setText(data.chartTitle);
  title->textColor = AppColor::label();
  container->addSubview(title);

  ColorManager::applyShadow(container->layer());
  return container;
}

}  // namespace screens
