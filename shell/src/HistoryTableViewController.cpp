/*
 * Shows the stored calculations in a table and turns the table's edits into edits of the shared
 * calculation store. No list is kept here: counts, heights, formulas and actions index into the
 * store afresh, so a row number holds only while store and table change together. Deleting and
 * clearing change the store first and then the table, whereas a move repeats in the store what the
 * drag has done. Choosing an entry puts it into the store's selection slot before showNewPageChain
 * builds new pages. A separate cell with a plus image is made and registered here too.
 */
#include "shell/HistoryTableViewController.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "content/Names.h"
#include "engine/QuexColor.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"
#include "screens/CalcManager.h"
#include "screens/StepCells.h"
#include "shell/AppDelegate.h"

namespace shell {

namespace ui = platform::ui;
namespace material = platform::material;
namespace plist = platform::plist;

namespace {

std::string localized(const char* key) {
  return platform::Bundle::main()->localizedString(key);
}

screens::CalcManager& store() {
  return screens::CalcManager::shared();
}

// The nib's cell: the plus image centred in the content, connected.
std::shared_ptr<ui::View> makeAddCell() {
  auto cell = ui::View::make<AddCellTableViewCell>();
  cell->setFrame({0, 0, 320, 44});
  const std::shared_ptr<ui::View>& content = cell->contentView();
  content->setFrame(cell->bounds());
  auto plus = ui::View::make<ui::ImageView>(material::Icon::add());
  // Centred in the 320 by 44 cell: (320 - 24) / 2 = 148 and (44 - 24) / 2 = 10.
  plus->setFrame({148, 10, 24, 24});
  content->addSubview(plus);
  // The cell's pointer is weak; it is the content view, as the parent, that keeps the image alive
  // after this function returns.
  cell->plusImageview = plus;
  return cell;
}

}  // namespace

void HistoryTableViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  const std::shared_ptr<ui::TableView>& table = tableView();
  // Has to be in place before the table asks for rows, as cellForRow dequeues by identifier.
  screens::HistoryTableViewCell::registerPrototype(*table);
  table->setTableFooterView(ui::View::make());  // no separator lines below the last row

  // The buttons are members and hold their actions, so both actions take the controller weakly to
  // avoid a cycle of owners.
  std::weak_ptr<HistoryTableViewController> weak =
      std::static_pointer_cast<HistoryTableViewController>(shared_from_this());
  editButton =
      ui::View::make<material::IconButton>(material::Icon::edit(), screens::AppColor::darkText());
  editButton->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->handleEditButton();
      },
      ui::ControlEvent::TouchUpInside);
  clearAllButton =
      ui::View::make<material::IconButton>(material::Icon::clear(), screens::AppColor::darkText());
  clearAllButton->addAction(
      [weak](ui::Control&) {
        if (auto self = weak.lock()) self->handleClearAllButton();
      },
      ui::ControlEvent::TouchUpInside);
}

void HistoryTableViewController::viewDidAppear(bool animated) {
  TableViewController::viewDidAppear(animated);
  // Looked up at each appearance because the toolbar belongs to the surrounding controller and may
  // have shown another page's title and buttons before. The two buttons exist by now, since
  // viewDidLoad runs first.
  if (auto toolbar = material::toolbarController(*this)) {
    toolbar->toolbar()->setTitle(localized(texts::kHistory));
    toolbar->toolbar()->setRightViews({clearAllButton, editButton});
  }
}

int HistoryTableViewController::numberOfRows(ui::TableView&, int) {
  return static_cast<int>(store().calculations().size());
}

std::optional<double> HistoryTableViewController::heightForRow(ui::TableView& table, ui::IndexPath indexPath) {
  const auto& calculations = store().calculations();
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= calculations.size()) return std::nullopt;
  const std::string& latex = calculations[static_cast<std::size_t>(indexPath.row)].latexString;
  // try_emplace adds a zero only for a formula not seen yet, and only then is the height measured.
  // As the key is the formula and not the row, moving or deleting rows leaves the entries right,
  // and equal formulas share one.
  auto [known, fresh] = rowHeights_.try_emplace(latex);
  if (fresh) known->second = screens::HistoryTableViewCell::rowHeight(latex);
  // The minimum is applied after the lookup, so a changed row height takes effect without clearing
  // the map. With a row height of 44, a formula needing 80 gets 80 and one needing 30 gets 44.
  return std::max(table.rowHeight, known->second);
}

std::shared_ptr<ui::TableViewCell> HistoryTableViewController::cellForRow(ui::TableView& table,
                                                                          ui::IndexPath indexPath) {
  std::shared_ptr<ui::TableViewCell> cell = table.dequeueReusableCell(scenes::kHistoryCellId);
  const auto& calculations = store().calculations();
  auto history = std::dynamic_pointer_cast<screens::HistoryTableViewCell>(cell);
  // When the cell is of another type, has no label or the row is outside the list, the cell goes
  // back as it was dequeued.
  if (history && history->mathLabel && indexPath.row >= 0 &&
      static_cast<std::size_t>(indexPath.row) < calculations.size()) {
    history->mathLabel->setLatex(calculations[static_cast<std::size_t>(indexPath.row)].latexString);
  }
  return cell;
}

void HistoryTableViewController::commitEditingStyle(ui::TableView& table,
                                                    ui::CellEditingStyle style,
                                                    ui::IndexPath indexPath) {
  if (style != ui::CellEditingStyle::Delete) return;
  measurement::RUZIzaverido::logEventWithName(events::kTappedHistoryDeleteSingleCalc, std::nullopt);
  // The store goes first: the table compares its rows with numberOfRows after a deletion, so of 5
  // entries the store must already count 4 when deleteRows runs.
  store().removeCalculation(indexPath.row);
  table.deleteRows({indexPath}, ui::RowAnimation::Fade);
}

// For the entries A B C D, a drag from row 0 to row 2 shows B C A D, and the store must hold the
// same; an exchange would give C B A D. The table has already moved its row, so no reload follows.
void HistoryTableViewController::moveRow(ui::TableView&, ui::IndexPath from, ui::IndexPath to) {
  // An exchange of the two ends would leave the store in another order than
  // the one the table shows, and later taps would act on other entries.
  store().moveCalculation(from.row, to.row);
}

void HistoryTableViewController::didSelectRow(ui::TableView& table, ui::IndexPath indexPath) {
  if (std::optional<ui::IndexPath> selected = table.indexPathForSelectedRow()) {
    // Reloading the row is what clears its highlight; the kit's reload keeps
    // a selection, so it is dropped first.
    table.deselectRow(*selected, false);
    table.reloadRows({*selected}, ui::RowAnimation::None);
  }
  screens::CalcManager& calculations = store();
  if (indexPath.row < 0 ||
      static_cast<std::size_t>(indexPath.row) >= calculations.calculations().size())
    return;
  // A copy, so the entry stays valid for the logging below whatever the store calls in between do
  // to the list.
  const engine::Calculation entry =
      calculations.calculations()[static_cast<std::size_t>(indexPath.row)];

  calculations.currentCalculation.reset();
  // The slot is filled and saved before the new pages are made at the end, so they can find the
  // entry from their start.
  calculations.currentSelectedCalculation = entry;
  calculations.saveCurrentSelectedCalculation();

  plist::Dictionary inputs;
  for (const auto& [key, text] : entry.inputParameters) inputs[key] = plist::Value(text);
  plist::Dictionary parameters;
  parameters[events::kParamCalcParameters] = plist::Value(std::move(inputs));
  parameters[events::kParamLatexString] = plist::Value(entry.latexString);
  measurement::RUZIzaverido::logEventWithName(events::kTappedHistoryItem, std::move(parameters));

  std::shared_ptr<material::NavigationDrawerController> drawer =
      material::navigationDrawerController(*this);
  // Outside a drawer the entry is still selected, saved and logged, but no new page appears.
  if (drawer) showNewPageChain(*drawer);
}

void HistoryTableViewController::handleEditButton() {
  const std::shared_ptr<ui::TableView>& table = tableView();
  // The state is read from the table itself, so there is no second flag that could fall out of
  // step with it.
  table->setEditing(!table->isEditing(), true);
}

void HistoryTableViewController::handleClearAllButton() {
  auto alert = ui::ViewController::make<ui::AlertController>(localized(texts::kClearHistory),
                                                             localized(texts::kClearHistoryMessage),
                                                             ui::AlertControllerStyle::Alert);
  // The alert holds the controller weakly: if the history has gone by the time of the tap, nothing
  // is cleared.
  std::weak_ptr<HistoryTableViewController> weak =
      std::static_pointer_cast<HistoryTableViewController>(shared_from_this());
  alert->addAction(
      {localized(texts::kClear), ui::AlertActionStyle::Default, [weak](const ui::AlertAction&) {
         if (auto self = weak.lock()) self->clearHistory();
       }});
  alert->addAction({localized(texts::kCancel), ui::AlertActionStyle::Cancel, nullptr});
  present(alert, true);
}

void HistoryTableViewController::clearHistory() {
  screens::CalcManager& calculations = store();
  plist::Dictionary parameters;
  // Counted before the removal; afterwards the logged number would be 0.
  parameters[events::kParamCalcCount] =
      plist::Value(static_cast<std::int64_t>(calculations.calculations().size()));
  measurement::RUZIzaverido::logEventWithName(events::kTappedHistoryClear, std::move(parameters));
  calculations.removeAllCalculations();
  // The one place that empties the map. Deleting a single row keeps its height, which still holds
  // for an equal formula. It comes before the reload, which asks for heights anew.
  rowHeights_.clear();
  tableView()->reloadData();
}

void AddCellTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  // Called for its effect and not its result, so it has to stand before the colour is read.
  screens::ScreensState::current();  // the palette follows this context's interface style
  if (auto plus = plusImageview.lock())
    plus->setTintColor(screens::uiColor(engine::QuexColor::shared().pink()));
}

void registerHistory() {
  ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kHistoryTableViewController, [] {
    return ui::ViewController::make<HistoryTableViewController>();
  });
  // Each load of the nib makes a new cell; the owner passed in is not used.
  ui::Nib::registerNib(scenes::kAddCellTableViewCellNib, [](ui::Object*) { return makeAddCell(); });
}

}  // namespace shell
