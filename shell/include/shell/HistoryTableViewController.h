#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/material/Material.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"

namespace shell {

// The stored calculations, newest first, one formula per row: swipe to
// delete, drag in editing mode to reorder, clear all after asking, tap to
// restore an entry into a new calculate page in the drawer. The list is
// always read from the shared calculation store. Main thread.
class HistoryTableViewController : public platform::ui::TableViewController {
 public:
  std::string className() const override { return "HistoryTableViewController"; }

  // Made when the view loads.
  std::shared_ptr<platform::material::IconButton> editButton;
  std::shared_ptr<platform::material::IconButton> clearAllButton;

  void viewDidLoad() override;
  // In a toolbar controller: the title and the two buttons on the right.
  void viewDidAppear(bool animated) override;

  int numberOfSections(platform::ui::TableView&) override { return 1; }
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(
      platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
  // A row is as high as its formula needs (the table's row height at least),
  // so no formula is cut.
  std::optional<double> heightForRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return true; }
  bool canMoveRow(platform::ui::TableView&, platform::ui::IndexPath) override { return true; }
  // Delete style only: logs, removes the entry from the store, drops the row.
  void commitEditingStyle(platform::ui::TableView& table, platform::ui::CellEditingStyle style,
                          platform::ui::IndexPath indexPath) override;
  // The store takes the entry out and puts it in at the destination, the
  // order the table shows after the drag.
  void moveRow(platform::ui::TableView& table, platform::ui::IndexPath from,
               platform::ui::IndexPath to) override;
  // Restores the entry: the store's selection slot, the event, and in a
  // drawer a new page chain that closes the side menu once it is in.
  void didSelectRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

  void handleEditButton();
  // Asks before clearing: "Clear" clears, "Cancel" does nothing.
  void handleClearAllButton();
  // Logs the count, empties the stored history (the selection slot stays)
  // and reloads.
  void clearHistory();

 private:
  // Row heights by formula: the table asks for every row's at each reload.
  std::map<std::string, double> rowHeights_;
};

// A row with a plus image, for interface files that offer adding an entry;
// woken from its nib it tints the image in the theme's pink.
class AddCellTableViewCell : public platform::ui::TableViewCell {
 public:
  using TableViewCell::TableViewCell;
  std::string className() const override { return "AddCellTableViewCell"; }

  void awakeFromNib() override;

  std::weak_ptr<platform::ui::ImageView> plusImageview;
};

// The history's scene in "Main" and the nib "AddCellTableViewCell".
void registerHistory();

}  // namespace shell
