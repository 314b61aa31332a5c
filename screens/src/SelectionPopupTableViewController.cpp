/*
 * Shows a list of strings in a popover and reports the row that was picked. present builds the
 * controller, anchors the popover to the source view, hands over the data and puts it on screen.
 * The table callbacks then read data, selectedIndex and the colours, which were taken from the
 * shared palette when the object was built. Picking a row calls completion with its index and
 * closes the popup.
 */
#include "screens/SelectionPopupTableViewController.h"

#include <utility>

#include "content/Names.h"
#include "engine/QuexColor.h"
#include "platform/ui/Layer.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"

namespace screens {

namespace ui = platform::ui;

namespace {

engine::QuexColor& palette() {
  ScreensState::current();  // the theme colours follow this context's interface style
  return engine::QuexColor::shared();
}

}  // namespace

SelectionPopupTableViewController::SelectionPopupTableViewController()
    : tableViewBgColor(uiColor(palette().darkAmber())),
      tableViewSeparatorColor(uiColor(palette().darkAmber())),
      cellBgColor(uiColor(palette().amber())),
      cellHighlightColor(uiColor(palette().yellow())) {}

std::shared_ptr<SelectionPopupTableViewController> SelectionPopupTableViewController::present(
    ui::ViewController& presenter, const ui::View& sourceView, std::vector<std::string> data,
    std::optional<int> selectedIndex, int rowWidth, ui::TextAlignment textAlignment,
    std::weak_ptr<ui::PopoverPresentationControllerDelegate> delegate, Completion completion) {
  auto controller = ui::ViewController::make<SelectionPopupTableViewController>();
  controller->modalPresentationStyle = ui::ModalPresentationStyle::Popover;

  const std::shared_ptr<ui::View>& host = presenter.view();
  const std::shared_ptr<ui::PopoverPresentationController> popover = controller->popoverPresentationController();
  popover->sourceView = host;
  // The source's frame is in its superview's coordinates; a control inside
  // a layout view is placed by its bounds in the host view instead.
  popover->sourceRect =
      sourceView.isDescendantOf(*host) ? sourceView.convertRect(sourceView.bounds(), host.get()) : sourceView.frame();
  popover->delegate = std::move(delegate);
  popover->permittedArrowDirections = ui::arrow::Unknown;

  // These are filled in before the controller is presented, since its size and its rows are worked
  // out from them.
  controller->rowWidth = rowWidth;
  controller->textAlignment = textAlignment;
  controller->selectedIndex = selectedIndex;
  controller->data = std::move(data);
  controller->completion = std::move(completion);
  presenter.present(controller, true);
  return controller;
}

ui::Size SelectionPopupTableViewController::preferredContentSize() const {
  // Three strings and a rowWidth of 200 ask for 200 by three times kRowHeight; an empty list has
  // no height.
  return {static_cast<double>(rowWidth), kRowHeight * static_cast<double>(data.size())};
}

void SelectionPopupTableViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  const std::shared_ptr<ui::TableView>& table = tableView();
  table->registerCell(shell::scenes::kDefaultCellId,
                      [] { return ui::View::make<ui::TableViewCell>(shell::scenes::kDefaultCellId); });
  table->setBackgroundColor(tableViewBgColor);
  table->separatorColor = tableViewSeparatorColor;
}

void SelectionPopupTableViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  if (selectedIndex) tableView()->scrollToRow({0, *selectedIndex}, ui::ScrollPosition::Middle, true);
}

void SelectionPopupTableViewController::viewWillLayoutSubviews() {
  TableViewController::viewWillLayoutSubviews();
  // The outline is taken from the view two levels above this one. It may not be there on an early
  // layout pass, in which case a later pass tries again.
  const std::shared_ptr<ui::View> wrapper = view()->superview();
  const std::shared_ptr<ui::View> container = wrapper ? wrapper->superview() : nullptr;
  // Layout can run many times; the layer's name marks that the border is in place, so a second one
  // is not stacked on it.
  if (!container || container->layer().sublayerNamed(kBorderLayerName)) return;
  if (!container->maskView) return;
  const auto* outline = dynamic_cast<const ui::ShapeLayer*>(&container->maskView->layer());
  if (!outline) return;
  auto border = ui::ShapeLayer::make();
  border->name = kBorderLayerName;
  // The border reuses the path of the container's mask, so it runs along the edge of what the mask
  // leaves visible.
  border->path = outline->path;
  border->frame = outline->bounds();
  border->lineWidth = kBorderWidth;
  border->strokeColor = cellHighlightColor;
  border->fillColor = ui::Color::clear();
  container->layer().addSublayer(std::move(border));
}

int SelectionPopupTableViewController::numberOfRows(ui::TableView&, int) { return static_cast<int>(data.size()); }

std::shared_ptr<ui::TableViewCell> SelectionPopupTableViewController::cellForRow(ui::TableView& table,
                                                                                 ui::IndexPath indexPath) {
  std::shared_ptr<ui::TableViewCell> cell = table.dequeueReusableCell(shell::scenes::kDefaultCellId);
  if (!cell) cell = ui::View::make<ui::TableViewCell>(shell::scenes::kDefaultCellId);
  // A row outside the data gets an empty label instead of reading past the end.
  const bool inData = indexPath.row >= 0 && static_cast<std::size_t>(indexPath.row) < data.size();
  cell->textLabel()->setText(inData ? data[static_cast<std::size_t>(indexPath.row)] : std::string());
  cell->textLabel()->textAlignment = textAlignment;
  // An empty selectedIndex equals no row, so the plain colour is used throughout. Both cases set a
  // colour because a reused cell still has the one from its last row.
  cell->setBackgroundColor(selectedIndex == indexPath.row ? cellHighlightColor : cellBgColor);
  return cell;
}

void SelectionPopupTableViewController::didSelectRow(ui::TableView&, ui::IndexPath indexPath) {
  // The index is passed on before the popup starts to close.
  if (completion) completion(indexPath.row);
  dismiss(true);
}

}  // namespace screens
