#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

namespace screens {

// A short list of texts shown as a popover next to the control that opened
// it, without arrows, with the current choice highlighted and a border in
// the highlight colour. Picking a row reports it to the completion, then
// closes the popover; a tap outside closes it without a report.
class SelectionPopupTableViewController : public platform::ui::TableViewController {
 public:
  using Completion = std::function<void(int row)>;

  static constexpr double kRowHeight = 40.0;
  static constexpr const char* kBorderLayerName = "border";
  static constexpr double kBorderWidth = 4.0;

  // Colours from the theme palette as it stands now.
  SelectionPopupTableViewController();
  std::string className() const override { return "SelectionPopupTableViewController"; }

  // Presents a new list from `presenter`, anchored at `sourceView` (its
  // bounds in the presenter's view, or its frame when it is not inside that
  // view), answered as `delegate` decides on compact screens. Answers the
  // list's controller.
  static std::shared_ptr<SelectionPopupTableViewController> present(
      platform::ui::ViewController& presenter, const platform::ui::View& sourceView, std::vector<std::string> data,
      std::optional<int> selectedIndex, int rowWidth, platform::ui::TextAlignment textAlignment,
      std::weak_ptr<platform::ui::PopoverPresentationControllerDelegate> delegate, Completion completion);

  int rowWidth = 80;
  platform::ui::TextAlignment textAlignment = platform::ui::TextAlignment::Center;
  platform::ui::Color tableViewBgColor;
  platform::ui::Color tableViewSeparatorColor;
  platform::ui::Color cellBgColor;
  platform::ui::Color cellHighlightColor;
  std::optional<int> selectedIndex;
  std::vector<std::string> data;
  Completion completion;

  // rowWidth wide, one row height per text high.
  platform::ui::Size preferredContentSize() const override;

  void viewDidLoad() override;
  // Scrolls the selected row to the middle.
  void viewWillAppear(bool animated) override;
  // Draws the popover's border once, along its outline.
  void viewWillLayoutSubviews() override;

  int numberOfSections(platform::ui::TableView&) override { return 1; }
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::optional<double> heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return kRowHeight; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                          platform::ui::IndexPath indexPath) override;
  void didSelectRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;
};

}  // namespace screens
