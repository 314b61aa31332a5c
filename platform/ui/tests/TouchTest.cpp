#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Touch.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {

// Ten rows of 50 points, remembering which were selected.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<int> selected;
  int numberOfRows(TableView&, int) override { return 10; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath) override {
    return table.dequeueReusableCell("cell");
  }
  std::optional<double> heightForRow(TableView&, IndexPath) override { return 50; }
  void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p.row); }
};

class NoAdaptation : public PopoverPresentationControllerDelegate {
 public:
  ModalPresentationStyle adaptivePresentationStyle(PopoverPresentationController&, const TraitCollection&) override {
    return ModalPresentationStyle::None;
  }
};

// A window whose root view holds, back to front: a button, a table scrolled
// down by 120 points, and over the button a front button, a hidden view, a
// nearly transparent view and a view that takes no touches.
class TouchTest : public UiFixture {
 protected:
  void SetUp() override {
    window = View::make<Window>(Rect{0, 0, 400, 600});
    root = ViewController::make<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto& content = root->view();
    back = add<Button>(content, "back", {0, 0, 200, 100});
    back->addAction([this](Control&) { taps.push_back("back"); }, ControlEvent::TouchUpInside);
    table = add<TableView>(content, "table", {0, 300, 400, 200});
    table->dataSource = rows;
    table->delegate = rows;
    table->registerCell("cell", [] { return std::make_shared<TableViewCell>(); });
    table->reloadData();
    table->setContentOffset({0, 120});
    front = add<Button>(content, "front", {100, 0, 100, 50});
    front->addAction([this](Control&) { taps.push_back("front"); }, ControlEvent::TouchUpInside);
    add<View>(content, "hidden", {0, 50, 50, 50})->setHidden(true);
    add<View>(content, "clear", {50, 50, 50, 50})->setAlpha(0.005);
    add<View>(content, "inert", {100, 50, 50, 50})->userInteractionEnabled = false;
  }

  template <class T>
  std::shared_ptr<T> add(const std::shared_ptr<View>& parent, const std::string& id, Rect frame) {
    auto view = View::make<T>(frame);
    view->accessibilityIdentifier = id;
    parent->addSubview(view);
    return view;
  }

  // The identifier of the view hit or of the nearest one above it with one.
  std::string hitAt(Point p) {
    for (auto v = window->hitTest(p); v; v = v->superview())
      if (!v->accessibilityIdentifier.empty()) return v->accessibilityIdentifier;
    return "";
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<Button> back, front;
  std::shared_ptr<TableView> table;
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  std::vector<std::string> taps;
};

TEST_F(TouchTest, HitTestFindsTheFrontmostViewThatTakesTouches) {
  const struct {
    Point point;
    const char* hit;
  } cases[] = {
      {{150, 25}, "front"},   // in front of the back button
      {{50, 25}, "back"},     // beside it
      {{25, 75}, "back"},     // a hidden view lets it through
      {{75, 75}, "back"},     // so does a nearly transparent one
      {{125, 75}, "back"},    // and one that takes no touches
      {{10, 320}, "table"},   // a row of the scrolled table
      {{300, 200}, ""},       // the bare root view
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hit) + " at " + std::to_string(c.point.x) + "," + std::to_string(c.point.y));
    EXPECT_EQ(hitAt(c.point), c.hit);
  }
  EXPECT_EQ(window->hitTest({500, 10}), nullptr);  // outside the window
  // The row under a point of the scrolled table is counted from its content.
  EXPECT_EQ(table->indexPathForRow(table->pointFromSuperview({10, 320})), (IndexPath{0, 2}));
}

TEST_F(TouchTest, TapsEndInTheGestureOfWhatWasHit) {
  EXPECT_TRUE(tapInWindow(*window, {150, 25}));
  EXPECT_TRUE(tapInWindow(*window, {75, 75}));
  EXPECT_EQ(taps, (std::vector<std::string>{"front", "back"}));
  EXPECT_TRUE(tapInWindow(*window, {10, 320}));  // 120 + 20 points down the content
  EXPECT_TRUE(tapInWindow(*window, {10, 499}));
  EXPECT_EQ(rows->selected, (std::vector<int>{2, 6}));  // the last visible point: 120 + 199
  EXPECT_FALSE(tapInWindow(*window, {300, 200}));

  back->setEnabled(false);
  EXPECT_FALSE(tapInWindow(*window, {50, 25}));
  EXPECT_EQ(taps.size(), 2u);
}

TEST_F(TouchTest, AViewIsReachableOnlyWhereATapWouldMeetIt) {
  EXPECT_EQ(reachablePoint(*back, {50, 25}), (Point{50, 25}));
  EXPECT_EQ(reachablePoint(*back, {25, 75}), (Point{25, 75}));  // through the hidden view
  EXPECT_FALSE(reachablePoint(*back, {150, 25})) << "the front button lies over it";
  EXPECT_EQ(controllerAt(*window, {150, 25}), root);
  EXPECT_EQ(reachablePoint(*table, {10, 130}), (Point{10, 310}));  // scrolled down by 120
  EXPECT_FALSE(reachablePoint(*table, {10, 430})) << "outside the window";
  back->setHidden(true);
  EXPECT_FALSE(reachablePoint(*back, {50, 25}));
  back->setHidden(false);

  // A presented screen covers everything and is what a tap meets.
  auto sheet = ViewController::make<ViewController>();
  sheet->modalPresentationStyle = ModalPresentationStyle::FullScreen;
  root->present(sheet, false);
  queue.drain();
  EXPECT_FALSE(reachablePoint(*back, {50, 25}));
  EXPECT_EQ(controllerAt(*window, {50, 25}), sheet);
  EXPECT_TRUE(reachablePoint(*sheet->view(), {50, 25}));
  sheet->dismiss(false);
  queue.drain();
  EXPECT_TRUE(reachablePoint(*back, {50, 25}));
}

TEST_F(TouchTest, ATapOutsideAShownPopoverOnlyDismissesIt) {
  auto delegate = std::make_shared<NoAdaptation>();
  auto popover = ViewController::make<ViewController>();
  popover->modalPresentationStyle = ModalPresentationStyle::Popover;
  popover->setPreferredContentSize({100, 100});
  auto inside = add<Button>(popover->view(), "inside", {0, 0, 100, 100});
  inside->addAction([this](Control&) { taps.push_back("inside"); }, ControlEvent::TouchUpInside);
  auto pc = popover->popoverPresentationController();
  pc->sourceView = root->view();
  pc->sourceRect = {150, 200, 10, 10};
  pc->delegate = delegate;
  // Shown by a page inside the root, as the screens' popovers are.
  auto page = ViewController::make<ViewController>();
  root->addChild(page);
  root->view()->addSubview(page->view());
  EXPECT_EQ(frontmostPopover(*window), nullptr);
  page->present(popover, false);
  queue.drain();
  ASSERT_TRUE(pc->containerView());
  EXPECT_EQ(frontmostPopover(*window), pc);
  window->layoutIfNeeded();

  const Rect shown = pc->containerView()->frame();
  EXPECT_TRUE(reachablePoint(*inside, {50, 50}));
  EXPECT_FALSE(reachablePoint(*front, {50, 25})) << "a tap there only closes the popover";
  EXPECT_EQ(controllerAt(*window, {150, 25}), popover);
  EXPECT_TRUE(tapInWindow(*window, {shown.midX(), shown.midY()}));
  EXPECT_EQ(taps, std::vector<std::string>{"inside"});
  EXPECT_EQ(page->presentedViewController(), popover);

  EXPECT_TRUE(tapInWindow(*window, {150, 25}));  // on the front button, behind the popover's outside
  EXPECT_EQ(taps, std::vector<std::string>{"inside"});
  EXPECT_EQ(page->presentedViewController(), nullptr);
  EXPECT_EQ(frontmostPopover(*window), nullptr);
}

TEST_F(TouchTest, ScrollingMovesTheInnermostScrollViewOnEachAxisWithinItsContent) {
  // A formula row that scrolls sideways only, as the table's header.
  auto row = View::make<ScrollView>(Rect{0, 0, 400, 50});
  row->contentSize = {1000, 50};
  table->setTableHeaderView(row);
  table->setContentOffset({0, 0});
  EXPECT_TRUE(scrollInWindow(*window, {10, 310}, {250, 30}));
  EXPECT_EQ(row->contentOffset(), (Point{250, 0}));
  EXPECT_EQ(table->contentOffset(), (Point{0, 30}));

  EXPECT_TRUE(scrollInWindow(*window, {10, 310}, {5000, 5000}));
  EXPECT_EQ(row->contentOffset(), (Point{600, 0}));
  EXPECT_EQ(table->contentOffset(), (Point{0, 350}));  // 550 points of content in 200
  EXPECT_FALSE(scrollInWindow(*window, {10, 310}, {10, 10}));  // a row now: nothing sideways, the table at its end

  EXPECT_TRUE(scrollInWindow(*window, {390, 490}, {0, -1000}));
  EXPECT_EQ(table->contentOffset(), (Point{0, 0}));
  EXPECT_FALSE(scrollInWindow(*window, {50, 25}, {0, 40}));  // nothing scrolls there
}

}  // namespace
}  // namespace platform::ui
