/*
 * Checks that layoutIfNeeded turns constraints between views into exact frames. The tests share no
 * fixture: each builds its own tree under a root with a fixed frame, turns off autoresizing
 * translation for the views that constraints place, adds them to their parents, activates the
 * constraints and lays out before reading frames. Expected frames are in the parent's coordinates,
 * so a nested view starts again from zero.
 */
#include <gtest/gtest.h>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform::ui {
namespace {

// Mixes a view placed by its frame with views placed by constraints: title has no constraints of
// its own, yet scroll hangs from its bottom edge.
TEST(LayoutTest, ResolvesEdgesCentresAndFixedSizes) {
  auto root = View::make(Rect{0, 0, 400, 300});
  auto title = View::make(Rect{16, 20, 200, 30});  // placed by frame
  auto scroll = View::make();
  auto badge = View::make();
  auto box = View::make();
  for (auto& v : {scroll, badge, box}) v->translatesAutoresizingMaskIntoConstraints = false;
  root->addSubview(title);
  root->addSubview(scroll);
  root->addSubview(badge);
  scroll->addSubview(box);
  LayoutConstraint::activate({
      // Below the title, to the edges.
      scroll->topAnchor().constraintEqualTo(title->bottomAnchor(), 8),
      scroll->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      scroll->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
      scroll->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
      // A fixed size, centred.
      badge->widthAnchor().constraintEqualToConstant(40),
      badge->heightAnchor().constraintEqualToConstant(20),
      badge->centerXAnchor().constraintEqualTo(root->centerXAnchor()),
      badge->centerYAnchor().constraintEqualTo(root->centerYAnchor(), 10),
      // Inset inside the scroll view, half its width.
      box->leadingAnchor().constraintEqualTo(scroll->leadingAnchor(), 20),
      box->widthAnchor().constraintEqualTo(scroll->widthAnchor(), 0.5, 0),
      box->topAnchor().constraintEqualTo(scroll->topAnchor()),
      box->bottomAnchor().constraintEqualTo(scroll->bottomAnchor(), -10),
  });
  root->layoutIfNeeded();
  // The title ends at 20 + 30 = 50, so the top is 50 + 8 = 58, which leaves 300 - 58 = 242 down to
  // the root's bottom.
  EXPECT_EQ(scroll->frame(), (Rect{0, 58, 400, 242}));
  // The centre is (200, 150 + 10); taking off half of 40 and half of 20 gives the origin (180,
  // 150).
  EXPECT_EQ(badge->frame(), (Rect{180, 150, 40, 20}));
  // Measured inside scroll: half of 400 wide, and 242 - 10 = 232 high because the negative
  // constant lifts the bottom edge.
  EXPECT_EQ(box->frame(), (Rect{20, 0, 200, 232}));

  // Constraints live in the nearest common ancestor and can be dropped.
  EXPECT_EQ(root->constraints().size(), 6u);
  // Width and height name no second view, so they stay on badge itself. The root's six are
  // scroll's four edges and badge's two centres.
  EXPECT_EQ(badge->constraints().size(), 2u);
  auto first = root->constraints().front();
  first->setActive(false);
  EXPECT_FALSE(first->isActive());
  EXPECT_EQ(root->constraints().size(), 5u);
}

// Only the right and top edges are pinned. The size comes from the text, and the left edge is
// worked back from the right one at 200 - 10 = 190.
TEST(LayoutTest, MissingSizeComesFromIntrinsicContent) {
  auto root = View::make(Rect{0, 0, 200, 100});
  auto label = View::make<Label>();
  label->setText("abcd");
  label->translatesAutoresizingMaskIntoConstraints = false;
  root->addSubview(label);
  LayoutConstraint::activate({label->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -10),
                              label->topAnchor().constraintEqualTo(root->topAnchor(), 5)});
  root->layoutIfNeeded();
  Size s = label->intrinsicContentSize();
  EXPECT_EQ(label->frame(), (Rect{190 - s.width, 5, s.width, s.height}));
}

// Follows sibling links both ways. The title must take its height from its text, not from the old
// frame of the view pinned below it, while fab has no position of its own and must get one from
// anchor.
TEST(LayoutTest, ASiblingPinnedToAViewOnlyFillsInWhatTheViewLeavesOpen) {
  auto root = View::make(Rect{0, 0, 300, 200});
  auto title = View::make<Label>();
  title->setText("Step 1");
  auto below = View::make(Rect{0, 0, 300, 10});  // stale until laid out
  auto fab = View::make();
  auto anchor = View::make();
  // The cast gives the braced list a single element type, which the loop needs to deduce it.
  for (auto& v : {std::static_pointer_cast<View>(title), below, fab, anchor}) {
    v->translatesAutoresizingMaskIntoConstraints = false;
    root->addSubview(v);
  }
  LayoutConstraint::activate({
      title->topAnchor().constraintEqualTo(root->topAnchor(), 8),
      title->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
      below->topAnchor().constraintEqualTo(title->bottomAnchor(), 8),
      below->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      below->bottomAnchor().constraintEqualTo(root->bottomAnchor()),
      // A view placed only through a sibling pinned to it.
      fab->widthAnchor().constraintEqualToConstant(20),
      fab->heightAnchor().constraintEqualToConstant(20),
      anchor->leadingAnchor().constraintEqualTo(fab->trailingAnchor(), 5),
      anchor->topAnchor().constraintEqualTo(fab->topAnchor()),
      anchor->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 100),
      anchor->topAnchor().constraintEqualTo(root->topAnchor(), 50),
  });
  root->layoutIfNeeded();
  const Size text = title->intrinsicContentSize();
  // With a zero height the checks below could pass without the text having been measured.
  ASSERT_GT(text.height, 0);
  EXPECT_EQ(title->frame(), (Rect{16, 8, text.width, text.height}));
  EXPECT_EQ(below->frame().y(), 8 + text.height + 8);
  // Solved backwards from anchor: 100 - 5 - 20 = 75 across, and the shared top edge at 50 down.
  EXPECT_EQ(fab->frame(), (Rect{75, 50, 20, 20}));
}

}  // namespace
}  // namespace platform::ui
