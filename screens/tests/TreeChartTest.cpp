/*
 * Follows the Bernoulli probability tree and the distribution function formula from their records
 * to views, texts and pixels. TreeChartManager turns a record into a container with a scroll view
 * that holds the tree view; treeIn digs that view out again, and collectLeaves flattens its nodes
 * for checking. Leaf texts are worked out when asked for, from the node's path and two probability
 * strings kept on the view, so new strings change the text of an unchanged node. The rendering
 * tests install a global text measurer first and clear it at their end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderedPixels.h"
#include "ScreensFixture.h"
#include "platform/render/Renderer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextMeasurer.h"
#include "screens/ChartTableViewCell.h"
#include "screens/DistributionFunctionPresentationView.h"
#include "screens/TreeChartManager.h"
#include "screens/TreeChartView.h"

namespace screens {
namespace {

namespace ui = platform::ui;

// The container keeps this frame whatever the tree inside measures; with ten trials the tree is
// far wider and taller.
const ui::Rect kFrame{0, 0, 480, 340};

// {"0", "1"} becomes "01". The root has no events and becomes "", the path the case tables use for
// it.
std::string joined(const std::vector<std::string>& chain) {
  std::string out;
  for (const auto& event : chain) out += event;
  return out;
}

// Every leaf, left to right.
void collectLeaves(const TreeNode& node, std::vector<const TreeNode*>& out) {
  // A node without children counts as a leaf, so a lone root is collected itself. Going depth
  // first through the children in order yields 00, 01, 10, 11 for two trials. The pointers lead
  // into the tree and are good only while it lives unchanged.
  if (node.children.empty()) out.push_back(&node);
  for (const TreeNode& child : node.children) collectLeaves(child, out);
}

// Looks exactly two levels down, through a scroll view, and returns the first tree found. The
// result is null when there is none, so callers assert it before use.
std::shared_ptr<TreeChartView> treeIn(const ui::View& container) {
  for (const auto& view : container.subviews())
    if (auto scroll = ui::viewCast<ui::ScrollView>(view))
      for (const auto& inner : scroll->subviews())
        if (auto tree = ui::viewCast<TreeChartView>(inner)) return tree;
  return nullptr;
}

class TreeChartTest : public ScreensFixture {};

TEST_F(TreeChartTest, TreesBySizeHighlightAndLeafTexts) {
  struct Case {
    int trials, hits;
    double p;
    // The expected sizes follow 200 + 33 * 2^trials by 140 + 60 * trials: three trials give 200 +
    // 264 = 464 by 320.
    ui::Size size;
    // The paths with exactly as many ones as there are hits, from left to right. Five hits in two
    // trials cannot happen, so that case expects none.
    std::vector<std::string> highlightedLeaves;
    // Leaf texts by path ("" for the root alone).
    std::vector<std::pair<std::string, std::string>> texts;
  };
  // A leaf's percentage is the product along its path: with p = 0.3, 001 gives 0.7 * 0.7 * 0.3 =
  // 14.7% and 111 gives 2.7%. At p = 1e-7 the two leaves read 0% and 100%.
  const Case kCases[] = {
      {0, 0, 0.5, {233, 140}, {""}, {{"", "100%   "}}},
      {2, 1, 0.5, {332, 260}, {"01", "10"}, {{"00", "25%   00"}, {"01", "25%   01"}, {"11", "25%   11"}}},
      {2, 5, 0.5, {332, 260}, {}, {}},
      {3, 1, 0.3, {464, 320}, {"001", "010", "100"},
       {{"000", "34.3%   000"}, {"001", "14.7%   001"}, {"111", "2.7%   111"}}},
      {1, 0, 1e-7, {266, 200}, {"0"}, {{"0", "100%   0"}, {"1", "0%   1"}}},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << test.trials << " " << test.hits << " " << test.p);
    engine::BernoulliDistributionTreeChartData record("Tree", "#ff0000", test.p, test.hits,
                                                      test.trials);
    auto container = TreeChartManager::buildTreeChart(record, kFrame);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->frame(), kFrame);
    auto tree = treeIn(*container);
    ASSERT_TRUE(tree && tree->rootNode);
    EXPECT_EQ(tree->frame().size, test.size);
    EXPECT_EQ(tree->chartTitle, "Tree");

    const TreeNode& root = *tree->rootNode;
    // The root is highlighted in each case, even where the hits exceed the trials and no leaf is.
    EXPECT_TRUE(root.isHighlighted);
    EXPECT_EQ(root.value, "");
    std::vector<const TreeNode*> leaves;
    collectLeaves(root, leaves);
    // Each trial splits every leaf in two, so there are 2^trials of them, and one for no trials.
    EXPECT_EQ(leaves.size(), std::size_t{1} << test.trials);
    std::vector<std::string> highlighted;
    for (const TreeNode* leaf : leaves)
      if (leaf->isHighlighted) highlighted.push_back(joined(leaf->chainOfEvents));
    EXPECT_EQ(highlighted, test.highlightedLeaves);
    for (const auto& [path, text] : test.texts) {
      for (const TreeNode* leaf : leaves) {
        if (joined(leaf->chainOfEvents) == path) {
          EXPECT_EQ(tree->leafText(*leaf), text) << path;
        }
      }
    }
  }
}

TEST_F(TreeChartTest, NodesKnowTheirPathsAndInnerHighlights) {
  TreeNode root{"", {}, true, {}};
  // Fills the given root in place: 1 is the number of hits wanted, 2 the number of levels to build
  // below it.
  TreeChartManager::buildChildren(root, 1, 2, 0.5, 0.5);
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].value, "0");
  EXPECT_EQ(root.children[1].value, "1");
  // A node carries the whole path from the root, not just its own value.
  EXPECT_EQ(root.children[1].children[0].chainOfEvents, (std::vector<std::string>{"1", "0"}));
  // Both first-level nodes can still end with one hit; "11" cannot.
  EXPECT_TRUE(root.children[0].isHighlighted);
  EXPECT_TRUE(root.children[1].isHighlighted);
  EXPECT_FALSE(root.children[1].children[1].isHighlighted);

  // Hits beyond the trials: nothing below the root is highlighted.
  TreeNode unreachable{"", {}, true, {}};
  TreeChartManager::buildChildren(unreachable, 5, 2, 0.5, 0.5);
  // A std::function, because the lambda has to call itself by name. It looks at children only, as
  // the root was handed in already highlighted.
  std::function<bool(const TreeNode&)> anyHighlighted = [&](const TreeNode& node) {
    for (const TreeNode& child : node.children)
      if (child.isHighlighted || anyHighlighted(child)) return true;
    return false;
  };
  EXPECT_FALSE(anyHighlighted(unreachable));

  // A negative level count ends at once.
  TreeNode leaf{"", {}, true, {}};
  // A recursion that stopped only at exactly zero would count on downwards from -3 without
  // reaching its end.
  TreeChartManager::buildChildren(leaf, 0, -3, 0.5, 0.5);
  EXPECT_TRUE(leaf.children.empty());
}

TEST_F(TreeChartTest, ProbabilityTextsAndTheirReading) {
  engine::BernoulliDistributionTreeChartData record("Tree", "#ff0000", 0.3, 1, 3);
  // The container is a temporary and is gone after this statement; the shared pointer keeps the
  // tree view alive for the checks.
  auto tree = treeIn(*TreeChartManager::buildTreeChart(record, kFrame));
  ASSERT_TRUE(tree);
  // Both probabilities are kept as text, the failure being the complement, 1 - 0.3.
  EXPECT_EQ(tree->probabilitySuccess, "0.3");
  EXPECT_EQ(tree->probabilityFailure, "0.7");

  // Built by hand, outside any tree. Its path 0, 1 multiplies one failure by one success, and the
  // text shows the path, not the node's value.
  TreeNode leaf{"1", {}, false, {"0", "1"}};
  struct Case {
    const char* success;
    const char* failure;
    const char* text;
  };
  // A string counts only if all of it reads as a number; otherwise it stands for 0 and makes the
  // product 0%. So "0.3x" is not taken as 0.3, and "nan" does not spread into the text. The
  // exponent form is read: 0.1 * 0.5 = 5%.
  const Case kCases[] = {
      {"0.3", "0.7", "21%   01"},
      {"0,3", "0.7", "0%   01"},  // a decimal comma is not read, whatever the locale
      {"", "0.7", "0%   01"},
      {"0.3x", "0.7", "0%   01"},
      {"nan", "0.7", "0%   01"},
      {"1e-1", "0.5", "5%   01"},
  };
  for (const Case& test : kCases) {
    tree->probabilitySuccess = test.success;
    tree->probabilityFailure = test.failure;
    EXPECT_EQ(tree->leafText(leaf), test.text) << test.success;
  }
  // A missing string is treated like an unreadable one.
  tree->probabilitySuccess.reset();
  EXPECT_EQ(tree->leafText(leaf), "0%   01");
}

TEST_F(TreeChartTest, TrialsOutsideTheBoundGiveNoView) {
  // From 0 to 10 trials are accepted, anything else gives a null container. The leaves double with
  // each trial, 1024 at ten, so the bound has to hold before any node is built.
  for (int trials : {-1, 11, 1000}) {
    engine::BernoulliDistributionTreeChartData record("Tree", "#ff0000", 0.5, 1, trials);
    EXPECT_FALSE(TreeChartManager::buildTreeChart(record, kFrame)) << trials;
  }
  engine::BernoulliDistributionTreeChartData widest("Tree", "#ff0000", 0.5, 5, 10);
  auto container = TreeChartManager::buildTreeChart(widest, kFrame);
  ASSERT_TRUE(container);
  EXPECT_EQ(treeIn(*container)->frame().size, (ui::Size{33'992, 740}));
}

TEST_F(TreeChartTest, ChartRowsOfTreeAndFormulaRecords) {
  auto host = ui::View::make(ui::Rect{0, 0, 400, 800});
  // The ratio sets the row's height: the host's 400 points less 20 on each side leave 360, and 360
  // / 2 = 180. The record is changed in place and handed back as the base type that configure
  // takes.
  auto withRatio = [](std::shared_ptr<engine::ChartData> record) {
    record->frameRatio = 2;
    return record;
  };
  auto presentation = [&](std::vector<engine::Point> data) {
    return withRatio(std::make_shared<engine::DistributionFunctionChartData>(
        "D", "F", "x", "#bf5afa", std::move(data), true, false));
  };

  ChartTableViewCell cell;
  cell.configure({withRatio(std::make_shared<engine::BernoulliDistributionTreeChartData>(
                     "Tree", "#ff0000", 0.5, 1, 2))},
                 *host);
  ASSERT_EQ(cell.contentView()->subviews().size(), 1u);
  auto container = cell.contentView()->subviews()[0];
  EXPECT_EQ(container->frame(), (ui::Rect{20, 10, 360, 180}));
  ASSERT_TRUE(treeIn(*container));
  EXPECT_EQ(treeIn(*container)->frame().size, (ui::Size{332, 260}));

  // The same cell is configured again: one subview, not two, shows that the tree of the previous
  // record was removed.
  cell.configure({presentation({{0, 0.25}, {1, 1}})}, *host);
  ASSERT_EQ(cell.contentView()->subviews().size(), 1u);
  auto formula = ui::viewCast<DistributionFunctionPresentationView>(cell.contentView()->subviews()[0]);
  ASSERT_TRUE(formula);
  EXPECT_EQ(formula->frame(), (ui::Rect{20, 10, 360, 180}));
  // The value comes from the first point, {0, 0.25}.
  EXPECT_EQ(formula->label2->latex(), "0.25;");

  // Without points, or with a first point that has no coordinates, there is no value to show and
  // the row stays empty.
  for (auto empty : {presentation({}), presentation({{}, {1, 1}})}) {
    cell.configure({empty}, *host);
    EXPECT_TRUE(cell.contentView()->subviews().empty());
  }
  // Eleven trials give no container, and the cell must then add nothing instead of a null subview.
  cell.configure({withRatio(std::make_shared<engine::BernoulliDistributionTreeChartData>(
                     "Tree", "#ff0000", 0.5, 1, 11))},
                 *host);
  EXPECT_TRUE(cell.contentView()->subviews().empty());
}

// The faint colour as it shows over a white background.
ui::Rgba overWhite(ui::Rgba c) {
  // Mixes each channel with white by its alpha: 0.2 at alpha 0.5 shows as 0.1 + 0.5 = 0.6. The
  // result is opaque, like the rendered pixel it is compared with.
  return {c.r * c.a + (1 - c.a), c.g * c.a + (1 - c.a), c.b * c.a + (1 - c.a), 1};
}

TEST_F(TreeChartTest, RendersWithHighlightedAndFaintEdges) {
  platform::render::installTextMeasurer();
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
  std::filesystem::create_directories(dir);

  engine::BernoulliDistributionTreeChartData record("Bernoulli tree", "#ff0000", 0.3, 1, 3);
  auto container = TreeChartManager::buildTreeChart(record, kFrame);
  ASSERT_TRUE(container);
  auto image = platform::render::snapshot(*container, 2);
  ASSERT_TRUE(image) << image.error().message;
  // writePng hands back an error when it fails, so a false result means the picture was written.
  EXPECT_FALSE(platform::render::writePng(*image.value(), dir / "tree.png"));

  // Width 464: the root at x 232, the first level at 166 and 298 (y 110), the
  // second under "1" at 265 (path 10, highlighted) and 331 (path 11, faint).
  expectNear(pixelAt(*image.value(), {(298 + 265) / 2.0, 150}), TreeChartView::accentColor().rgba());
  // Taken halfway between the two nodes in x, where the edge runs clear of their texts.
  expectNear(pixelAt(*image.value(), {(298 + 331) / 2.0, 150}),
             overWhite(TreeChartView::faintColor().rgba()));
  expectNear(pixelAt(*image.value(), {(232 + 166) / 2.0, 100}), TreeChartView::accentColor().rgba());

  // The widest tree paints clipped into its container: no surface of the
  // tree's own size is made.
  engine::BernoulliDistributionTreeChartData widest("Tree", "#ff0000", 0.5, 5, 10);
  auto wide = TreeChartManager::buildTreeChart(widest, kFrame);
  ASSERT_TRUE(wide);
  // A surface for the whole tree at scale 2 would be 67984 by 1480, about 100 million pixels.
  EXPECT_TRUE(platform::render::snapshot(*wide, 2));
  // The measurer is global, so it is taken out again before other tests run.
  ui::setTextMeasurer(nullptr);
}

TEST_F(TreeChartTest, DistributionFunctionFormula) {
  DistributionFunctionPresentationView view(ui::Rect{0, 0, 360, 180}, 0.75);
  ASSERT_TRUE(view.contentView && view.stackView);
  EXPECT_EQ(view.contentView->frame(), (ui::Rect{0, 0, 360, 180}));
  EXPECT_EQ(view.labelLeft->latex(), "F(X) = ");
  // One large brace stands in front of the three rows.
  EXPECT_EQ(view.labelMid->latex(), "\\{");
  EXPECT_EQ(view.labelMid->fontSize(), 46);
  EXPECT_EQ(view.label1->latex(), "0;");
  EXPECT_EQ(view.label2->latex(), "0.75;");
  EXPECT_EQ(view.label3->latex(), "1;");
  // Labels 1 to 3 hold the values and labels 4 to 6 their conditions, so label 1 belongs with
  // label 4.
  EXPECT_EQ(view.label4->latex(), "\\quad x<0");
  EXPECT_EQ(view.label5->latex(), "\\quad 0 \\le x < 1");
  EXPECT_EQ(view.label6->latex(), "\\quad 1 \\le x");
  // The source text alone would match even if it did not parse, so each label is also asked for
  // its parse error.
  for (const auto& label : {view.labelLeft, view.labelMid, view.label1, view.label2, view.label3,
                            view.label4, view.label5, view.label6})
    EXPECT_FALSE(label->error()) << label->latex();

  // A negative value is put in brackets.
  EXPECT_EQ(DistributionFunctionPresentationView(ui::Rect{0, 0, 360, 180}, -0.5).label2->latex(),
            "(-0.5);");
}

TEST_F(TreeChartTest, DistributionFunctionRendersInRows) {
  platform::render::installTextMeasurer();
  auto view = ui::View::make<DistributionFunctionPresentationView>(ui::Rect{0, 0, 360, 180}, 0.75);
  auto image = platform::render::snapshot(*view, 2);
  ASSERT_TRUE(image) << image.error().message;
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(platform::render::writePng(*image.value(), dir / "distribution-formula.png"));

  // Each value stands level with its condition, the rows top to bottom.
  auto levelOf = [&](const std::shared_ptr<platform::math::MTMathUILabel>& label) {
    // The labels do not share a parent, so their own frames cannot be compared; each is first
    // converted into the coordinates of the whole view.
    return label->convertRect(label->bounds(), view.get()).midY();
  };
  EXPECT_DOUBLE_EQ(levelOf(view->label1), levelOf(view->label4));
  EXPECT_DOUBLE_EQ(levelOf(view->label3), levelOf(view->label6));
  EXPECT_LT(levelOf(view->label1), levelOf(view->label2));
  EXPECT_LT(levelOf(view->label2), levelOf(view->label3));
  EXPECT_GT(view->stackView->frame().minX(), 0);
  ui::setTextMeasurer(nullptr);
}

}  // namespace
}  // namespace screens
