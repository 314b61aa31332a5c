/*
 * Drives a table and a horizontal collection through layout, scrolling, cell reuse and row
 * gestures. The fixture loads its table from a list that the editing callbacks change, so a
 * gesture's effect can be read from both the table and the list. Cells come from registered
 * factories by way of dequeueReusableCell, and counters in those factories show whether a cell was
 * built or reused. Registration has to precede reloadData, because loading asks for cells by
 * identifier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"

namespace platform::ui {
namespace {

// Twenty rows of 50 points in a 200-point-high table; keeps its rows in a list.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::string> rows;
  std::vector<IndexPath> selected;
  // Counts factory calls, not cells on screen; if it stays the same across a scroll, the pool met
  // the demand.
  int made = 0;
  Rows() {
    for (int i = 0; i < 20; ++i) rows.push_back("row " + std::to_string(i));
  }
  int numberOfRows(TableView&, int) override { return static_cast<int>(rows.size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath p) override {
    auto cell = table.dequeueReusableCell("cell");
    // A recycled cell was filled for another row before, so the text is set on each call.
    cell->textLabel()->setText(rows[static_cast<std::size_t>(p.row)]);
    return cell;
  }
  std::optional<double> heightForRow(TableView&, IndexPath) override { return 50; }
  bool canEditRow(TableView&, IndexPath) override { return true; }
  // The list shrinks first, so numberOfRows already answers with the new count when the table is
  // told of the deletion.
  void commitEditingStyle(TableView& table, CellEditingStyle style, IndexPath p) override {
    if (style != CellEditingStyle::Delete) return;
    rows.erase(rows.begin() + p.row);
    table.deleteRows({p}, RowAnimation::Fade);
  }
  bool canMoveRow(TableView&, IndexPath) override { return true; }
  // Exchanges the two ends and leaves the rows between them alone: 1, 2, 3 dragged from 0 to 2
  // becomes 3, 2, 1.
  void moveRow(TableView&, IndexPath from, IndexPath to) override {
    std::swap(rows[static_cast<std::size_t>(from.row)], rows[static_cast<std::size_t>(to.row)]);
  }
  void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p); }
};

// Starts each test with a freshly loaded table at the top, showing rows 0 to 3.
class TableViewTest : public UiFixture {
 protected:
  void SetUp() override {
    table = View::make<TableView>(Rect{0, 0, 320, 200});
    rows = std::make_shared<Rows>();
    table->dataSource = rows;
    table->delegate = rows;
    table->registerCell("cell", [this] {
      ++rows->made;
      return std::make_shared<TableViewCell>();
    });
    table->reloadData();
  }
  std::shared_ptr<TableView> table;
  std::shared_ptr<Rows> rows;
};

TEST_F(TableViewTest, OnlyVisibleRowsHaveCellsAndGeometryFollowsHeights) {
  EXPECT_EQ(table->contentSize.height, 1000);
  EXPECT_EQ(table->rectForRow({0, 3}), (Rect{0, 150, 320, 50}));
  // 200 / 50 = 4 rows fit. Row 4 starts exactly at the lower edge and so has no cell, and neither
  // does row 99, which does not exist.
  EXPECT_EQ(table->indexPathsForVisibleRows().size(), 4u);
  ASSERT_TRUE(table->cellForRow({0, 3}));
  EXPECT_EQ(table->cellForRow({0, 3})->textLabel()->text(), "row 3");
  EXPECT_FALSE(table->cellForRow({0, 4}));
  EXPECT_FALSE(table->cellForRow({0, 99}));
}

TEST_F(TableViewTest, ScrollToRowClampsAtTopAndBottom) {
  struct Case {
    int row;
    ScrollPosition position;
    double offset;
  };
  // The target is the row's top, its middle less 100 or its bottom less 200, held within 0 to 800.
  // For row 10 that is 500, 525 - 100 = 425 and 550 - 200 = 350; row 1 in the middle would be at
  // -25, hence 0. The order matters: the last case expects the 350 left by the one before it.
  const Case cases[] = {
      {10, ScrollPosition::Top, 500},   {19, ScrollPosition::Top, 800},  // bottom clamp: 1000 - 200
      {0, ScrollPosition::Bottom, 0},   // top clamp: would be -150
      {1, ScrollPosition::Middle, 0},   {10, ScrollPosition::Middle, 425},
      {10, ScrollPosition::Bottom, 350}, {99, ScrollPosition::Top, 350},  // no such row: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    table->scrollToRow({0, c.row}, c.position, false);
    EXPECT_EQ(table->contentOffset().y, c.offset);
  }
  // Offset 800 shows rows 16 to 19.
  table->scrollToRow({0, 19}, ScrollPosition::Top, false);
  EXPECT_TRUE(table->cellForRow({0, 19}));
  EXPECT_FALSE(table->cellForRow({0, 0}));
}

TEST_F(TableViewTest, ReusePoolHandsBackAUsedCell) {
  // Holding the pointer keeps this cell alive, so finding an equal pointer later proves it is the
  // same object.
  auto first = table->cellForRow({0, 0});
  ASSERT_TRUE(first);
  int madeBefore = rows->made;
  table->scrollToRow({0, 5}, ScrollPosition::Top, false);  // rows 0-4 leave the screen
  EXPECT_EQ(rows->made, madeBefore);                      // the newcomers came from the pool
  bool reused = false;
  // Offset 250 shows rows 5 to 8; which of them receives the old cell is left open.
  for (int r = 5; r < 9; ++r) reused = reused || table->cellForRow({0, r}) == first;
  EXPECT_TRUE(reused);
  EXPECT_EQ(first->textLabel()->text().substr(0, 4), "row ");
  // Four cells were given up and four taken again, so none is left over.
  EXPECT_EQ(table->pooledCellCount("cell"), 0u);
  table->scrollToRow({0, 0}, ScrollPosition::Top, false);
  EXPECT_EQ(table->visibleCells().size(), 4u);
  EXPECT_EQ(table->dequeueReusableCell("unknown"), nullptr);
}

TEST_F(TableViewTest, GesturesReachDataSourceAndDelegate) {
  EXPECT_TRUE(table->tapRow({0, 1}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
  // A refused tap must not reach didSelectRow either, as the single recorded entry shows.
  EXPECT_FALSE(table->tapRow({0, 15}));  // off screen
  EXPECT_EQ(rows->selected, (std::vector<IndexPath>{{0, 1}}));

  // Runs through commitEditingStyle, so the list and the table both lose the row.
  EXPECT_TRUE(table->swipeDelete({0, 0}));
  EXPECT_EQ(table->numberOfRows(0), 19);
  EXPECT_EQ(table->cellForRow({0, 0})->textLabel()->text(), "row 1");

  EXPECT_FALSE(table->dragRow({0, 0}, {0, 2}));  // only while editing
  table->setEditing(true, true);
  EXPECT_TRUE(table->dragRow({0, 0}, {0, 2}));
  EXPECT_EQ(rows->rows[0], "row 3");
  EXPECT_EQ(rows->rows[2], "row 1");
}

// Ten square items whose side follows the view's height: 100 * 0.95 = 95 in the strip below.
class Items : public CollectionViewDataSource, public CollectionViewDelegateFlowLayout {
 public:
  int numberOfItems(CollectionView&, int) override { return 10; }
  std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& view, IndexPath) override {
    return view.dequeueReusableCell("item");
  }
  std::optional<Size> sizeForItem(CollectionView& view, IndexPath) override {
    return Size{view.bounds().height() * 0.95, view.bounds().height() * 0.95};
  }
};

TEST_F(TableViewTest, HorizontalCollectionLaysOutSquaresAndReuses) {
  auto strip = View::make<CollectionView>(Rect{0, 0, 300, 100});
  strip->scrollDirection = ScrollDirection::Horizontal;
  auto items = std::make_shared<Items>();
  strip->dataSource = items;
  strip->delegate = items;
  int made = 0;
  strip->registerCell("item", [&] {
    ++made;
    return std::make_shared<CollectionViewCell>();
  });
  strip->reloadData();
  // Items are 105 apart: 95 wide plus a gap of 10.
  EXPECT_EQ(strip->rectForItem({0, 1}), (Rect{105, 0, 95, 95}));
  // Item 2 spans 210 to 305; being cut off at 300 it still counts as visible.
  EXPECT_EQ(strip->visibleCells().size(), 3u);
  // The view now covers 700 to 1000 and meets items 6 to 9, with item 7 starting at 735. That
  // takes four cells, so the limit of five leaves room for just one more.
  strip->setContentOffset({700, 0});
  EXPECT_FALSE(strip->cellForItem({0, 0}));
  EXPECT_TRUE(strip->cellForItem({0, 7}));
  EXPECT_LE(made, 5);
}

}  // namespace
}  // namespace platform::ui
