#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ReusePool.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class TableView;

enum class CellSelectionStyle { None, Default };
enum class CellEditingStyle { None, Delete, Insert };
enum class RowAnimation { None, Fade, Automatic };
enum class ScrollPosition { None, Top, Middle, Bottom };
enum class SeparatorStyle { None, SingleLine };

// One row of a table. Its content goes into `contentView`.
class TableViewCell : public View {
 public:
  explicit TableViewCell(std::string reuseIdentifier = {});
  std::string className() const override { return "UITableViewCell"; }

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  // The default text label, made on first use.
  const std::shared_ptr<Label>& textLabel();
  CellSelectionStyle selectionStyle = CellSelectionStyle::Default;

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  // Called before a pooled cell is handed out again.
  virtual void prepareForReuse() {}

  void layoutSubviews() override;
  std::string describeState() const override;

 private:
  friend class TableView;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  bool selected_ = false;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath indexPath) = 0;
  virtual bool canEditRow(TableView&, IndexPath) { return false; }
  virtual void commitEditingStyle(TableView&, CellEditingStyle, IndexPath) {}
  virtual bool canMoveRow(TableView&, IndexPath) { return false; }
  virtual void moveRow(TableView&, IndexPath from, IndexPath to) { (void)from, (void)to; }
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  // None: the table's rowHeight.
  virtual std::optional<double> heightForRow(TableView&, IndexPath) { return std::nullopt; }
  virtual std::shared_ptr<View> viewForHeader(TableView&, int) { return nullptr; }
  // None: the header view's own height (0 without a view).
  virtual std::optional<double> heightForHeader(TableView&, int) { return std::nullopt; }
  virtual std::shared_ptr<View> viewForFooter(TableView&, int) { return nullptr; }
  virtual std::optional<double> heightForFooter(TableView&, int) { return std::nullopt; }
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void didSelectRow(TableView&, IndexPath) {}
};

// A vertical list of rows in sections. Only rows inside the visible bounds
// have cells; cells leaving the bounds go to a reuse pool per identifier.
class TableView : public ScrollView {
 public:
  using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;
  explicit TableView(Rect frame = {});
  std::string className() const override { return "UITableView"; }

  std::weak_ptr<TableViewDataSource> dataSource;
  std::weak_ptr<TableViewDelegate> delegate;
  double rowHeight = 44;
  SeparatorStyle separatorStyle = SeparatorStyle::SingleLine;
  std::optional<Color> separatorColor;

  std::shared_ptr<View> tableHeaderView() const { return header_; }
  void setTableHeaderView(std::shared_ptr<View> view);
  std::shared_ptr<View> tableFooterView() const { return footer_; }
  void setTableFooterView(std::shared_ptr<View> view);

  // Cell classes or nibs by reuse identifier.
  void registerCell(const std::string& identifier, CellFactory factory);
  void registerNib(const std::string& nibName, const std::string& identifier);
  // A pooled cell, or a new one from the registration; none when the
  // identifier is unknown.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  std::size_t pooledCellCount(const std::string& identifier) const;

  void reloadData();
  void reloadRows(const std::vector<IndexPath>& rows, RowAnimation animation);
  // Asks the data source again; it must already have dropped the rows.
  void deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation);

  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRows(int section) const;
  Rect rectForRow(IndexPath indexPath) const;
  Rect rectForHeader(int section) const;
  Rect rectForFooter(int section) const;
  // The cell of a visible row; none for rows outside the visible bounds.
  std::shared_ptr<TableViewCell> cellForRow(IndexPath indexPath) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;

  // Scrolls so the row sits at the position, clamped to the content.
  void scrollToRow(IndexPath indexPath, ScrollPosition position, bool animated);
  void setContentOffset(Point offset, bool animated = false) override;

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRow(std::optional<IndexPath> indexPath, bool animated);
  void deselectRow(IndexPath indexPath, bool animated);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated);

  // Test gestures. Answer whether the gesture did anything.
  bool tapRow(IndexPath indexPath);
  // The row under the point (content coordinates), if any.
  std::optional<IndexPath> indexPathForRow(Point point) const;
  bool tapAt(Point point) override;
  bool swipeDelete(IndexPath indexPath);
  bool dragRow(IndexPath from, IndexPath to);

  void layoutSubviews() override;
  std::string describeState() const override;

 private:
  struct Section {
    double headerY = 0, headerHeight = 0;
    std::vector<double> rowY, rowHeight;
    double footerY = 0, footerHeight = 0;
    std::shared_ptr<View> headerView, footerView;
  };
  bool valid(IndexPath p) const;
  void computeGeometry();
  void updateVisibleCells();
  void recycle(const std::shared_ptr<TableViewCell>& cell);
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  detail::ReusePool<TableViewCell> pool_;
  std::shared_ptr<View> header_, footer_;
  std::optional<IndexPath> selected_;
  bool editing_ = false;
  bool loaded_ = false;
};

// A view controller whose view is a table it feeds and handles.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  std::string className() const override { return "UITableViewController"; }
  const std::shared_ptr<TableView>& tableView();
  void loadView() override;
  int numberOfRows(TableView&, int) override { return 0; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath) override { return nullptr; }

 private:
  std::shared_ptr<TableView> table_;
};

}  // namespace platform::ui
