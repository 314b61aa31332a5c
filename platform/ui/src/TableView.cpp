/*
 * Shows a data source's rows in one scrolling column and keeps cells only for rows that overlap
 * the bounds. computeGeometry asks the data source and delegate for counts, heights and section
 * views and stores each row's position. updateVisibleCells compares those positions with the
 * bounds, recycles cells that have left and asks for the missing ones; it does nothing until
 * reloadData has run once. Scrolling repeats only the second step, while a later layout pass
 * repeats both. TableViewController supplies a table as its view and serves as its data source and
 * delegate.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

TableViewCell::TableViewCell(std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), reuseIdentifier_(std::move(reuseIdentifier)), contentView_(std::make_shared<View>()) {
  addSubview(contentView_);
  contentView_->setFrame(bounds());
  setBackgroundColor(Color::systemBackground());
}

const std::shared_ptr<Label>& TableViewCell::textLabel() {
  // The label is made on first request, so a cell with its own content never carries one; the
  // layout request gives it a frame.
  if (!textLabel_) {
    textLabel_ = std::make_shared<Label>();
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_;
}

void TableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

void TableViewCell::layoutSubviews() {
  contentView_->setFrame(bounds());
  // Leaves a margin of 16 on each side, so a cell 320 wide has a label 288 wide; the floor covers
  // cells narrower than 32.
  if (textLabel_) textLabel_->setFrame({16, 0, std::max(0.0, bounds().width() - 32), bounds().height()});
}

std::string TableViewCell::describeState() const {
  std::string s = " reuse=" + reuseIdentifier_;
  if (selected_) s += " selected";
  return s;
}

TableView::TableView(Rect frame) : ScrollView(frame) { setBackgroundColor(Color::systemBackground()); }

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
  if (header_) header_->removeFromSuperview();
  header_ = std::move(view);
  if (header_) addSubview(header_);
  computeGeometry();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
  if (footer_) footer_->removeFromSuperview();
  footer_ = std::move(view);
  if (footer_) addSubview(footer_);
  computeGeometry();
}

void TableView::registerCell(const std::string& identifier, CellFactory factory) {
  pool_.registerFactory(identifier, std::move(factory));
}

void TableView::registerNib(const std::string& nibName, const std::string& identifier) {
  // The nib is looked up when the factory runs, so it may be registered after this call. A root
  // view that is not a TableViewCell comes out as null.
  pool_.registerFactory(identifier,
                        [nibName] { return std::dynamic_pointer_cast<TableViewCell>(Nib::instantiate(nibName)); });
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  // Lets the pool write the identifier into a cell, because recycle files the cell under that
  // identifier.
  return pool_.dequeue(identifier, [](TableViewCell& cell, const std::string& id) { cell.reuseIdentifier_ = id; });
}

std::size_t TableView::pooledCellCount(const std::string& identifier) const { return pool_.count(identifier); }

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  pool_.give(cell->reuseIdentifier_, cell);
}

int TableView::numberOfRows(int section) const {
  // An unknown section counts as having no rows, and valid() relies on this to reject such paths
  // without indexing sections_.
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<int>(sections_[static_cast<std::size_t>(section)].rowY.size());
}

bool TableView::valid(IndexPath p) const { return p.section >= 0 && p.row >= 0 && p.row < numberOfRows(p.section); }

void TableView::computeGeometry() {
  auto ds = dataSource.lock();
  auto dg = delegate.lock();
  // Section views must leave the view tree before sections_ is cleared, or the old ones would stay
  // on screen beside the new.
  for (auto& s : sections_) {
    if (s.headerView) s.headerView->removeFromSuperview();
    if (s.footerView) s.footerView->removeFromSuperview();
  }
  sections_.clear();
  double y = 0;
  if (header_) {
    header_->setFrame({0, 0, bounds().width(), header_->frame().height()});
    y = header_->frame().height();
  }
  // Without a data source the count is 0, so the loop body can use ds unchecked.
  int count = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
  for (int s = 0; s < count; ++s) {
    Section sec;
    sec.headerView = dg ? dg->viewForHeader(*this, s) : nullptr;
    // The delegate's height comes first, then the header view's own height, then 0. Without a
    // delegate a section has neither header nor footer.
    sec.headerHeight = dg ? dg->heightForHeader(*this, s).value_or(sec.headerView ? sec.headerView->frame().height() : 0)
                          : 0;
    sec.headerY = y;
    y += sec.headerHeight;
    int rows = std::max(0, ds->numberOfRows(*this, s));
    for (int r = 0; r < rows; ++r) {
      double h = dg ? dg->heightForRow(*this, {s, r}).value_or(rowHeight) : rowHeight;
      // Positions run down the whole content: after a section header 20 high at the top, rows of
      // 44 start at 20 and 64, and the section's footer at 108.
      sec.rowY.push_back(y);
      sec.rowHeight.push_back(h);
      y += h;
    }
    sec.footerView = dg ? dg->viewForFooter(*this, s) : nullptr;
    sec.footerHeight = dg ? dg->heightForFooter(*this, s).value_or(sec.footerView ? sec.footerView->frame().height() : 0)
                          : 0;
    sec.footerY = y;
    y += sec.footerHeight;
    if (sec.headerView) {
      sec.headerView->setFrame({0, sec.headerY, bounds().width(), sec.headerHeight});
      addSubview(sec.headerView);
    }
    if (sec.footerView) {
      sec.footerView->setFrame({0, sec.footerY, bounds().width(), sec.footerHeight});
      addSubview(sec.footerView);
    }
    sections_.push_back(std::move(sec));
  }
  if (footer_) {
    footer_->setFrame({0, y, bounds().width(), footer_->frame().height()});
    y += footer_->frame().height();
  }
  // The content size follows from this pass, so scroll limits are right only after it.
  contentSize = {bounds().width(), y};
}

Rect TableView::rectForRow(IndexPath p) const {
  if (!valid(p)) return {};
  const auto& s = sections_[static_cast<std::size_t>(p.section)];
  auto r = static_cast<std::size_t>(p.row);
  return {0, s.rowY[r], bounds().width(), s.rowHeight[r]};
}

Rect TableView::rectForHeader(int section) const {
  if (section < 0 || section >= numberOfSections()) return {};
  const auto& s = sections_[static_cast<std::size_t>(section)];
  return {0, s.headerY, bounds().width(), s.headerHeight};
}

Rect TableView::rectForFooter(int section) const {
  if (section < 0 || section >= numberOfSections()) return {};
  const auto& s = sections_[static_cast<std::size_t>(section)];
  return {0, s.footerY, bounds().width(), s.footerHeight};
}

void TableView::updateVisibleCells() {
  if (!loaded_) return;
  Rect visible = bounds();
  std::vector<IndexPath> wanted;
  for (int s = 0; s < numberOfSections(); ++s)
    for (int r = 0; r < numberOfRows(s); ++r) {
      Rect rr = rectForRow({s, r});
      // Strict comparisons leave out rows that only touch an edge: bounds from 0 to 100 with rows
      // 50 high want rows 0 and 1, not 2. Rows of zero height get no cell.
      if (rr.maxY() > visible.minY() && rr.minY() < visible.maxY() && rr.height() > 0) wanted.push_back({s, r});
    }
  for (auto it = visible_.begin(); it != visible_.end();) {
    // The binary search works because the loops above fill wanted in section and then row order.
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      recycle(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  auto ds = dataSource.lock();
  auto dg = delegate.lock();
  for (const auto& p : wanted) {
    // Adds an empty entry for a row that has just come into view, and finds the existing cell for
    // one that stayed.
    auto& slot = visible_[p];
    if (!slot) {
      slot = ds ? ds->cellForRow(*this, p) : nullptr;
      if (!slot) {
        // With no cell to show, the entry is taken out again, so visible_ holds no null cells for
        // other methods to trip over.
        visible_.erase(p);
        continue;
      }
      // Index 0 puts cells behind the section headers and footers in the subview order.
      insertSubview(slot, 0);
      // A reused cell may still carry the selection of its former row, so the state is set both
      // ways.
      slot->setSelected(selected_ == p, false);
      if (dg) dg->willDisplayCell(*this, *slot, p);
    }
    // Cells that stayed are placed again too, since a new geometry may have moved their rows.
    slot->setFrame(rectForRow(p));
    slot->layoutIfNeeded();
  }
}

void TableView::reloadData() {
  // Must be set before updateVisibleCells below, which returns at once while the table is not
  // loaded.
  loaded_ = true;
  for (auto& [p, cell] : visible_) recycle(cell);
  visible_.clear();
  computeGeometry();
  // The selection is kept by position, not by content: after a reload the same path stays selected
  // whatever row is there, and is dropped only if the path no longer exists.
  if (selected_ && !valid(*selected_)) selected_.reset();
  updateVisibleCells();
}

// Replaces the cells of the given rows that are on screen but keeps the stored positions, so
// changed heights wait for the next computeGeometry. Rows off screen are skipped, as they have no
// cell to replace.
void TableView::reloadRows(const std::vector<IndexPath>& rows, RowAnimation) {
  auto ds = dataSource.lock();
  auto dg = delegate.lock();
  for (const auto& p : rows) {
    auto it = visible_.find(p);
    if (it == visible_.end()) continue;
    recycle(it->second);
    visible_.erase(it);
  }
  updateVisibleCells();
}

// The paths are not used: the reload reads the counts afresh, so the data source must have dropped
// the rows before this call.
void TableView::deleteRows(const std::vector<IndexPath>&, RowAnimation) { reloadData(); }

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& [p, c] : visible_) out.push_back(p);
  return out;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (const auto& [p, c] : visible_) out.push_back(c);
  return out;
}

void TableView::scrollToRow(IndexPath p, ScrollPosition position, bool animated) {
  // Row positions exist only after a load, and without them valid() would reject every path.
  if (!loaded_) reloadData();
  if (!valid(p)) return;
  Rect r = rectForRow(p);
  double h = bounds().height();
  double y = contentOffset().y;
  switch (position) {
    case ScrollPosition::Top: y = r.minY(); break;
    // A row from 400 to 444 in a table 300 high has its middle at 422, so the offset becomes 272.
    case ScrollPosition::Middle: y = r.midY() - h / 2; break;
    case ScrollPosition::Bottom: y = r.maxY() - h; break;
    case ScrollPosition::None:
      // Scrolls only when part of the row is outside, and then just far enough to bring that edge
      // in.
      if (r.minY() < y) y = r.minY();
      else if (r.maxY() > y + h) y = r.maxY() - h;
      break;
  }
  // Rows near either end cannot reach the asked position: centring the first row would need an
  // offset before the start, so it stops at the top inset.
  y = std::clamp(y, -contentInset.top, maximumContentOffset().y);
  setContentOffset({contentOffset().x, y}, animated);
}

void TableView::setContentOffset(Point offset, bool animated) {
  // The base class must move the bounds first, because updateVisibleCells reads them to pick the
  // rows.
  ScrollView::setContentOffset(offset, animated);
  updateVisibleCells();
}

void TableView::selectRow(std::optional<IndexPath> p, bool animated) {
  // The old cell is unmarked before the new path is stored, so at most one row is selected. A row
  // off screen has no cell to mark and gets its state in updateVisibleCells.
  if (selected_)
    if (auto c = cellForRow(*selected_)) c->setSelected(false, animated);
  // A path that does not exist clears the selection, just as nullopt does.
  selected_ = p && valid(*p) ? p : std::nullopt;
  if (selected_)
    if (auto c = cellForRow(*selected_)) c->setSelected(true, animated);
}

void TableView::deselectRow(IndexPath p, bool animated) {
  if (selected_ == p) selectRow(std::nullopt, animated);
}

void TableView::setEditing(bool editing, bool) { editing_ = editing; }

bool TableView::tapRow(IndexPath p) {
  if (!valid(p) || !userInteractionEnabled || isHidden()) return false;
  auto cell = cellForRow(p);
  if (!cell) return false;  // only what is on screen can be tapped
  // Selecting before telling the delegate lets it read the new selection, or clear it with
  // deselectRow.
  selectRow(p, false);
  if (auto dg = delegate.lock()) dg->didSelectRow(*this, p);
  return true;
}

std::optional<IndexPath> TableView::indexPathForRow(Point point) const {
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int r = 0; r < numberOfRows(s); ++r) {
      // Rows span the table's width, whatever its sideways offset.
      const Rect row = rectForRow({s, r});
      // The lower edge is left out, so a point on a shared edge belongs to one row: with rows 0 to
      // 44 and 44 to 88, y = 44 is in the second.
      if (point.y >= row.minY() && point.y < row.maxY()) return IndexPath{s, r};
    }
  }
  return std::nullopt;
}

bool TableView::tapAt(Point point) {
  const auto row = indexPathForRow(point);
  return row && tapRow(*row);
}

bool TableView::swipeDelete(IndexPath p) {
  auto ds = dataSource.lock();
  if (!ds || !valid(p) || !ds->canEditRow(*this, p)) return false;
  // Nothing is reloaded here, unlike in dragRow, so the data source has to ask for that once it
  // has removed the row.
  ds->commitEditingStyle(*this, CellEditingStyle::Delete, p);
  return true;
}

bool TableView::dragRow(IndexPath from, IndexPath to) {
  auto ds = dataSource.lock();
  // Moving needs editing mode, and both ends must be existing rows.
  if (!ds || !editing_ || !valid(from) || !valid(to) || !ds->canMoveRow(*this, from)) return false;
  // The data source reorders its own data first; the reload then reads the new order.
  ds->moveRow(*this, from, to);
  reloadData();
  return true;
}

void TableView::layoutSubviews() {
  // The first layout pass does the initial load. Later ones keep the cells and only recompute
  // positions, which depend on the table's width and the delegate's heights.
  if (!loaded_) {
    reloadData();
    return;
  }
  computeGeometry();
  updateVisibleCells();
}

std::string TableView::describeState() const {
  std::string s = ScrollView::describeState() + " sections=" + std::to_string(numberOfSections());
  if (editing_) s += " editing";
  return s;
}

const std::shared_ptr<TableView>& TableViewController::tableView() {
  // Asking for the view first makes sure loadView has run, which is where table_ is set.
  view();
  return table_;
}

void TableViewController::loadView() {
  table_ = std::make_shared<TableView>(Screen::main().bounds);
  // Needs the controller to be owned by a shared_ptr already, so the view cannot be loaded from
  // its constructor.
  auto self = shared_from_this();
  // This pointer shares the controller's ownership but points at its data source base. The table
  // locks the field before each use, so it holds no lasting reference and makes no ownership
  // cycle.
  table_->dataSource = std::shared_ptr<TableViewDataSource>(self, static_cast<TableViewDataSource*>(this));
  table_->delegate = std::shared_ptr<TableViewDelegate>(self, static_cast<TableViewDelegate*>(this));
  setView(table_);
}

}  // namespace platform::ui
