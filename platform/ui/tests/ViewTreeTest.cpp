/*
 * Builds small view trees by hand and checks their text dump, parent and child links, coordinate
 * conversion, scrolling, autoresizing and stack layout. Each test makes its own views, and parents
 * and children are held through shared pointers. Layout is asked for explicitly with
 * layoutIfNeeded() before frames set by a layout pass are compared, so the expected numbers follow
 * from the sizes given in the test.
 */
#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

TEST(ViewTreeTest, DumpTreeListsClassFrameAndKeyState) {
  auto root = View::make(Rect{0, 0, 320, 200});
  root->setBackgroundColor(Color::rgb(1, 0, 0));
  auto label = View::make<Label>(Rect{10, 10, 100, 20});
  label->setText("Hi");
  label->tag = 7;
  auto button = View::make<Button>(Rect{10, 40, 80, 30}, ButtonType::Custom);
  button->setTitle("OK");
  button->setEnabled(false);
  button->accessibilityIdentifier = "okButton";
  auto hidden = View::make(Rect{0, 100, 50, 50});
  hidden->setHidden(true);
  hidden->setAlpha(0.5);
  hidden->layer().cornerRadius = 4;
  root->addSubview(label);
  root->addSubview(button);
  root->addSubview(hidden);
  // The button's inner image and title views get their frames from layout, so this has to come
  // before the dump.
  root->layoutIfNeeded();

  // The title is centred in the 80 × 30 button: (80 - 19) / 2 = 30.5 and (30 - 21) / 2 = 4.5. Tag,
  // identifier, alpha, radius and the hidden and disabled marks appear only on views where they
  // were set.
  EXPECT_EQ(root->dumpTree(),
            "UIView (0 0; 320 200) bg=rgba(1 0 0 1)\n"
            "  UILabel (10 10; 100 20) tag=7 text=\"Hi\" font=.SystemFont 17\n"
            "  UIButton (10 40; 80 30) id=okButton disabled title=\"OK\"\n"
            "    UIImageView (30.5 15; 0 0) hidden image=none\n"
            "    UILabel (30.5 4.5; 19 21) text=\"OK\" font=.SystemFont 17\n"
            "  UIView (0 100; 50 50) hidden alpha=0.5 radius=4\n");
}

TEST(ViewTreeTest, TreeKeepsOrderAndBackLinks) {
  auto root = View::make();
  auto a = View::make(), b = View::make(), c = View::make();
  root->addSubview(a);
  root->addSubview(b);
  // The order is now c, a, b; bringing c to the front makes it a, b, c, as the last subview is the
  // frontmost.
  root->insertSubview(c, 0);
  ASSERT_EQ(root->subviews().size(), 3u);
  EXPECT_EQ(root->subviews()[0], c);
  root->bringSubviewToFront(c);
  EXPECT_EQ(root->subviews().back(), c);

  // Moving a view to another parent takes it out of the first.
  auto other = View::make();
  other->addSubview(a);
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(a->superview(), other);

  b->tag = 5;
  c->tag = 5;
  EXPECT_EQ(root->viewWithTag(5), b);  // depth first, in order
  EXPECT_EQ(root->viewWithTag(99), nullptr);

  // A view cannot become its own ancestor's child.
  a->addSubview(other);
  // The call is refused, because other is already the parent of a and the link would close a loop.
  EXPECT_EQ(other->superview(), nullptr);

  // A dropped parent leaves no dangling back link.
  auto child = View::make();
  {
    // Only this block owns the parent, so it dies at the closing brace while child lives on.
    auto parent = View::make();
    parent->addSubview(child);
  }
  EXPECT_EQ(child->superview(), nullptr);
}

TEST(ViewTreeTest, WindowAndCoordinateConversion) {
  auto window = View::make<Window>(Rect{0, 0, 400, 800});
  auto scroll = View::make<ScrollView>(Rect{0, 100, 400, 300});
  auto inner = View::make(Rect{20, 500, 50, 50});
  window->addSubview(scroll);
  scroll->addSubview(inner);
  scroll->contentSize = {400, 1000};
  scroll->setContentOffset({0, 400});
  EXPECT_EQ(inner->window(), window);
  // Down the window: 100 for the scroll view plus 500 for the inner view minus 400 scrolled gives
  // 200.
  EXPECT_EQ(inner->convertPoint({0, 0}, window.get()), (Point{20, 200}));
  EXPECT_EQ(inner->convertRect(inner->bounds(), scroll.get()).origin, (Point{20, 500}));  // content coordinates
  inner->removeFromSuperview();
  EXPECT_EQ(inner->window(), nullptr);
}

TEST(ViewTreeTest, ScrollRectToVisibleMovesTheLeastAndStaysInContent) {
  auto scroll = View::make<ScrollView>(Rect{0, 0, 100, 100});
  scroll->contentSize = {100, 500};
  scroll->scrollRectToVisible({0, 150, 100, 20});
  // The rectangle ends at 170 and the view shows 100, so the smallest move that reveals it is 170
  // - 100 = 70.
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 70}));
  scroll->scrollRectToVisible({0, 480, 100, 100});  // past the end: clamped
  // The largest offset is 500 - 100 = 400; showing the whole rectangle would have needed 480.
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 400}));
  scroll->scrollRectToVisible({0, 10, 100, 20});
  // Going back up, the rectangle's top edge is lined up with the view's top.
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 10}));
}

TEST(ViewTreeTest, AutoresizingFollowsTheSuperview) {
  auto parent = View::make(Rect{0, 0, 100, 100});
  auto fill = View::make(Rect{0, 0, 100, 100});
  fill->autoresizingMask = autoresizing::FlexibleWidth | autoresizing::FlexibleHeight;
  auto fixed = View::make(Rect{10, 10, 20, 20});
  parent->addSubview(fill);
  parent->addSubview(fixed);
  parent->setFrame({0, 0, 300, 50});
  // The width grows by 200 and the height shrinks by 50, and the flexible view takes both changes.
  // The other view has no mask set and keeps its frame.
  EXPECT_EQ(fill->frame(), (Rect{0, 0, 300, 50}));
  EXPECT_EQ(fixed->frame(), (Rect{10, 10, 20, 20}));
}

TEST(ViewTreeTest, StackViewDistributesAndSkipsHidden) {
  auto a = View::make(), b = View::make(), c = View::make();
  auto stack = View::make<StackView>(std::vector<std::shared_ptr<View>>{a, b, c}, Rect{0, 0, 320, 40});
  stack->distribution = StackDistribution::FillEqually;
  stack->spacing = 10;
  stack->layoutIfNeeded();
  // Two gaps of 10 leave 300 for three views, so each is 100 wide and c starts at 2 × (100 + 10) =
  // 220.
  EXPECT_EQ(a->frame(), (Rect{0, 0, 100, 40}));
  EXPECT_EQ(c->frame(), (Rect{220, 0, 100, 40}));
  // Nothing here asks for a new layout, so hiding an arranged view must itself mark the stack for
  // one.
  b->setHidden(true);
  stack->layoutIfNeeded();
  // With b hidden its gap goes as well: (320 - 10) / 2 = 155, and c starts at 155 + 10 = 165.
  EXPECT_EQ(c->frame(), (Rect{165, 0, 155, 40}));
}

TEST(ViewTreeTest, AColumnGivesWrappingTextAllItsLines) {
  auto text = View::make<Label>();
  // Zero means no limit on the number of lines.
  text->numberOfLines = 0;
  text->setText("a long message that cannot stand on one line of a narrow column at all");
  auto filler = View::make();
  auto column = View::make<StackView>(std::vector<std::shared_ptr<View>>{text, filler}, Rect{0, 0, 120, 400});
  column->axis = LayoutAxis::Vertical;
  column->layoutIfNeeded();
  const double wrapped = text->sizeThatFits({120, 0}).height;
  // Makes sure that the text really wraps at 120; if it fitted on one line, the frame checks below
  // would prove nothing about wrapping.
  ASSERT_GT(wrapped, text->intrinsicContentSize().height);
  EXPECT_EQ(text->frame(), (Rect{0, 0, 120, wrapped}));
  // The filler takes what the text leaves of the 400 points.
  EXPECT_EQ(filler->frame(), (Rect{0, wrapped, 120, 400 - wrapped}));
}

}  // namespace
}  // namespace platform::ui
