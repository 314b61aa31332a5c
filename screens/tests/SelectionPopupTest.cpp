/*
 * Checks a popover that lists strings in a table and reports the picked row. The fixture presents
 * it from a source view inside the root view and drains the queue, so the tests start from a
 * finished presentation. Picks arrive through a callback that fills the fixture's fields, and
 * dismissals by an outside tap through a counting delegate. The tests then read size, anchor,
 * colours, scroll offset and border layer from the live views.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/QuexColor.h"
#include "screenkit/AppColor.h"
#include "screenkit/ViewControllerHelpers.h"
#include "screens/SelectionPopupTableViewController.h"

namespace screens {
namespace {

namespace ui = platform::ui;

class RecordingDelegate : public NonAdaptivePopoverDelegate {
 public:
  void popoverPresentationControllerDidDismissPopover(ui::PopoverPresentationController&) override { ++dismissed; }
  int dismissed = 0;
};

class SelectionPopupTest : public ScreensFixture {
 protected:
  // The callback notes the row and also whether the root had already lost its popup at that
  // moment, which is how the order of report and dismissal becomes visible. The drain lets the
  // queued part of the presentation finish before a test looks at it.
  std::shared_ptr<SelectionPopupTableViewController> presentOperators(std::optional<int> selected) {
    auto popup = SelectionPopupTableViewController::present(*root, *source, operators, selected, 80,
                                                            ui::TextAlignment::Center, delegate,
                                                            [this](int row) {
                                                              picked.push_back(row);
                                                              dismissedWhenPicked = !root->presentedViewController();
                                                            });
    queue.drain();
    return popup;
  }
  std::shared_ptr<ui::View> container(SelectionPopupTableViewController& popup) {
    return popup.popoverPresentationController()->containerView();
  }
  int borders(SelectionPopupTableViewController& popup) {
    int count = 0;
    // Counts the layers instead of looking for one, so a border added again by a later layout
    // shows up as 2.
    for (const auto& layer : container(popup)->layer().sublayers()) count += layer->name == "border";
    return count;
  }

  // The order of these fields matters: the root is read from the window, and members are
  // initialized in the order they are declared.
  std::shared_ptr<ui::Window> window = showWindow();
  std::shared_ptr<ui::ViewController> root = window->rootViewController();
  std::shared_ptr<ui::View> source = ui::View::make(ui::Rect{100, 300, 40, 40});
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  const std::vector<std::string> operators{"+", "-", "\u22C5", ":"};
  std::vector<int> picked;
  // Starts as true, so the false expected after a pick also proves that the callback ran.
  bool dismissedWhenPicked = true;

  SelectionPopupTest() { root->view()->addSubview(source); }
};

TEST_F(SelectionPopupTest, FourOperatorsShowAsAnArrowlessPopoverAtTheirButton) {
  auto popup = presentOperators(2);
  ASSERT_EQ(root->presentedViewController(), popup);
  EXPECT_EQ(popup->effectiveStyle(), ui::ModalPresentationStyle::Popover);  // also in compact width
  // The width is the 80 passed in; the height is four rows of 40, which gives 160.
  EXPECT_EQ(popup->preferredContentSize(), (ui::Size{80, 160}));
  EXPECT_EQ(container(*popup)->frame().size, (ui::Size{80, 160}));
  auto anchor = popup->popoverPresentationController();
  EXPECT_EQ(anchor->sourceView.lock(), root->view());
  EXPECT_EQ(anchor->sourceRect, source->frame());
  EXPECT_EQ(anchor->permittedArrowDirections, 0u);

  engine::QuexColor& palette = engine::QuexColor::shared();
  const auto& table = popup->tableView();
  EXPECT_EQ(table->backgroundColor(), uiColor(palette.darkAmber()));
  EXPECT_EQ(table->separatorColor, uiColor(palette.darkAmber()));
  ASSERT_EQ(table->numberOfRows(0), 4);
  for (int row = 0; row < 4; ++row) {
    auto cell = table->cellForRow({0, row});
    ASSERT_TRUE(cell) << row;
    EXPECT_EQ(cell->reuseIdentifier(), "DefaultCell");
    EXPECT_EQ(cell->frame().height(), 40);
    EXPECT_EQ(cell->textLabel()->text(), operators[static_cast<std::size_t>(row)]);
    EXPECT_EQ(cell->textLabel()->textAlignment, ui::TextAlignment::Center);
    // Row 2 is the selected one and the sole yellow row; the other three keep amber.
    EXPECT_EQ(cell->backgroundColor(), uiColor(row == 2 ? palette.yellow() : palette.amber())) << row;
  }
}

TEST_F(SelectionPopupTest, ASourceInsideALayoutIsAnchoredWhereItIsOnScreen) {
  auto layout = ui::View::make(ui::Rect{0, 200, 390, 400});
  root->view()->addSubview(layout);
  layout->addSubview(source);
  auto popup = presentOperators(0);
  // The source lies at y 300 inside a layout that starts at y 200, so the anchor must be at 500 in
  // the root view, not at the source's own frame.
  EXPECT_EQ(popup->popoverPresentationController()->sourceRect, (ui::Rect{100, 500, 40, 40}));
}

TEST_F(SelectionPopupTest, WithoutASelectionNothingIsHighlightedOrScrolled) {
  for (std::optional<int> selected : {std::optional<int>{}, std::optional<int>{15}}) {
    auto popup = ui::ViewController::make<SelectionPopupTableViewController>();
    popup->data = std::vector<std::string>(20, "row");
    popup->selectedIndex = selected;
    // Twenty rows in a table 160 high leave room to scroll, and the appearance call below runs
    // without a window or a presentation.
    popup->tableView()->setFrame({0, 0, 80, 160});
    popup->beginAppearance(true, false);
    const double offset = popup->tableView()->contentOffset().y;
    if (selected) {
      // Row 15 spans 600 to 640, so its middle is 620; less half the table's height, 80, that is
      // 540. The largest offset is 800 - 160 = 640, so the end of the table doesn't limit it.
      EXPECT_EQ(offset, 15 * 40 + 20 - 80);  // the row's middle in the middle
    } else {
      EXPECT_EQ(offset, 0);
      for (const auto& cell : popup->tableView()->visibleCells()) {
        EXPECT_EQ(cell->backgroundColor(), popup->cellBgColor);
      }
    }
  }
}

TEST_F(SelectionPopupTest, APickIsReportedBeforeTheDismissalATapOutsideIsNot) {
  auto popup = presentOperators(1);
  EXPECT_TRUE(popup->tableView()->tapRow({0, 1}));  // the row already chosen
  EXPECT_EQ(picked, std::vector<int>{1});
  EXPECT_FALSE(dismissedWhenPicked);
  // Checked before the queue is drained: the popup is gone as soon as the tap returns.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  queue.drain();
  EXPECT_EQ(delegate->dismissed, 0);

  // The first half left a 1 here, which would hide whether the outside tap reported a row.
  picked.clear();
  popup = presentOperators(1);
  EXPECT_TRUE(popup->popoverPresentationController()->tapOutside());
  queue.drain();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(delegate->dismissed, 1);
}

TEST_F(SelectionPopupTest, TheBorderFollowsTheOutlineAndIsDrawnOnce) {
  auto popup = presentOperators(0);
  popup->layoutView();
  popup->layoutView();
  popup->layoutView();
  ASSERT_EQ(borders(*popup), 1);
  auto border = std::dynamic_pointer_cast<ui::ShapeLayer>(container(*popup)->layer().sublayerNamed("border"));
  ASSERT_TRUE(border);
  // This cast is unchecked and relies on the mask of a freshly presented popover being drawn by a
  // shape layer. The plain mask set further down must not go through it.
  const auto& outline = static_cast<const ui::ShapeLayer&>(container(*popup)->maskView->layer());
  EXPECT_EQ(border->path.elements().size(), outline.path.elements().size());
  EXPECT_EQ(border->path.bounds(), outline.path.bounds());
  EXPECT_EQ(border->frame, outline.bounds());
  EXPECT_EQ(border->lineWidth, 4);
  EXPECT_EQ(border->strokeColor, popup->cellHighlightColor);
  EXPECT_EQ(border->fillColor, ui::Color::clear());
  popup->dismiss(false);
  queue.drain();

  // An outline that is not a shape gets no border.
  popup = SelectionPopupTableViewController::present(*root, *source, operators, 0, 80, ui::TextAlignment::Center,
                                                     delegate, nullptr);
  // The mask is swapped before the queued work runs, so layouts from here on find a plain view as
  // the outline.
  container(*popup)->maskView = ui::View::make(container(*popup)->bounds());
  queue.drain();
  popup->layoutView();
  EXPECT_EQ(borders(*popup), 0);
}

}  // namespace
}  // namespace screens
