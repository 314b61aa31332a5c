/*
 * Drives the history screen through its table, its buttons and the drawer, then compares what the
 * store holds, what the rows show and which events were logged. Tests that need particular entries
 * fill the shared store before they open the screen, and clear the event list just before the
 * action under test. Stored state is read back through a second store over the same preferences,
 * so a change made only in memory is noticed. Transitions and queued work move on only through the
 * fixture's clock and queue, so the checks follow an advance and a drain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ShellFixture.h"
#include "content/Names.h"
#include "engine/Calculation.h"
#include "engine/Keys.h"
#include "engine/QuexColor.h"
#include "engine/Solve.h"
#include "platform/render/Renderer.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"
#include "screens/CalcManager.h"
#include "screens/StepCells.h"
#include "shell/HistoryTableViewController.h"

namespace shell {
namespace {

namespace ui = platform::ui;
namespace material = platform::material;
namespace plist = platform::plist;
namespace keys = engine::keys;

// The text serves both as formula and as first exponent, so one letter identifies an entry in a
// row, in an event's parameters and in the input field it is restored to.
engine::Calculation entry(const std::string& latex) {
  engine::Calculation calculation;
  calculation.latexString = latex;
  calculation.inputParameters = {{keys::kExponent1Field, latex}};
  return calculation;
}

// A calculate page that notes the store's two slots when it loads.
class ObservedCalculatePage : public screens::CalculateViewController {
 public:
  // The slots are copied before the base class loads the page: after that load the restore test
  // expects the selection and its stored copy to be gone.
  void viewDidLoad() override {
    const screens::CalcManager& store = screens::CalcManager::shared();
    selectedAtLoad = store.currentSelectedCalculation;
    currentAtLoad = store.currentCalculation;
    storedAtLoad = store.loadStoredCalculation(prefs::kCurrentSelectedCalculation);
    CalculateViewController::viewDidLoad();
  }
  // An empty value means that the slot held nothing at load, or that the page has not loaded yet.
  std::optional<engine::Calculation> selectedAtLoad, currentAtLoad, storedAtLoad;
};

class HistoryTest : public ShellFixture {
 protected:
  // Both flags have to be set before the launch reads them. Otherwise the onboarding or the
  // consent alert would be presented over the drawer these tests work with.
  void SetUp() override {
    defaults().set(prefs::kIsOnboardingFinished, true);
    defaults().set(prefs::kIsDsgvoAccepted, true);
    launch();
    drain();
  }

  // The store holds exactly these, top to bottom.
  void storeHistory(const std::vector<engine::Calculation>& list) {
    screens::CalcManager& store = screens::CalcManager::shared();
    // Also drops the example that the first start puts into the history.
    store.removeAllCalculations();
    // The store puts a new entry on top, so the list goes in from its end: for {a, b, c} it adds
    // c, then b, then a, and a ends up in the first row.
    for (auto it = list.rbegin(); it != list.rend(); ++it) store.addCalculation(*it);
  }
  // What a restart would load.
  std::vector<engine::Calculation> storedHistory() {
    // A new manager over the same preferences sees only what was saved, not what the shared
    // manager still has in memory.
    return screens::CalcManager(defaults()).calculations();
  }

  // The history as the side menu shows it: in the app toolbar, the drawer's root.
  std::shared_ptr<HistoryTableViewController> openHistory() {
    auto history = ui::Storyboard::instantiateAs<HistoryTableViewController>(
        scenes::kMainStoryboard, scenes::kHistoryTableViewController);
    // ASSERT macros leave the function without a value, so a helper that returns a result has to
    // use EXPECT.
    EXPECT_TRUE(history);
    // Kept in the fixture so that a test can look at the buttons in it, or tell it from a toolbar
    // built later.
    toolbar = ui::ViewController::make<AppToolbarController>(history);
    drawer()->transition(toolbar);
    // The transition has to run its full time, and the work it queued has to be done, before the
    // table is laid out and its rows are read.
    advance(material::TransitionController::kTransitionDuration);
    drain();
    history->tableView()->layoutIfNeeded();
    return history;
  }

  // Reads the formulas from the cells and not from the store, so a table that was not refreshed
  // gives a different list.
  static std::vector<std::string> shownLatex(HistoryTableViewController& history) {
    std::vector<std::string> shown;
    const std::shared_ptr<ui::TableView>& table = history.tableView();
    for (int row = 0; row < table->numberOfRows(0); ++row) {
      auto cell =
          std::dynamic_pointer_cast<screens::HistoryTableViewCell>(table->cellForRow({0, row}));
      // A row without a usable cell still takes its place in the list, so a failed comparison
      // shows which row it was.
      shown.push_back(cell && cell->mathLabel ? cell->mathLabel->latex() : "<no cell>");
    }
    return shown;
  }

  // Counts from the last time the event list was cleared; without a clear, the events of the
  // launch are included.
  int count(const char* name) const {
    int n = 0;
    for (const auto& e : events) n += e.name == name ? 1 : 0;
    return n;
  }

  const engine::Calculation a = entry("a"), b = entry("b"), c = entry("c");
  std::shared_ptr<AppToolbarController> toolbar;
};

TEST_F(HistoryTest, AppearingPutsTitleAndButtonsIntoTheToolbarAndEditToggles) {
  auto history = openHistory();
  EXPECT_EQ(toolbar->toolbar()->title(), "History");
  ASSERT_TRUE(history->clearAllButton && history->editButton);
  // The vectors hold shared pointers, so this compares identity and order: these very button
  // objects, with the clear button first.
  EXPECT_EQ(toolbar->toolbar()->rightViews(),
            (std::vector<std::shared_ptr<ui::View>>{history->clearAllButton, history->editButton}));
  EXPECT_EQ(toolbar->toolbar()->leftViews(),
            (std::vector<std::shared_ptr<ui::View>>{toolbar->menuButton}));
  EXPECT_EQ(history->editButton->tintColor(), screens::AppColor::darkText());
  EXPECT_TRUE(history->tableView()->tableFooterView());

  EXPECT_FALSE(history->tableView()->isEditing());
  ASSERT_TRUE(history->editButton->tap());
  EXPECT_TRUE(history->tableView()->isEditing());
  // The same button ends the editing mode, so a second tap has to bring the table back to where it
  // started.
  ASSERT_TRUE(history->editButton->tap());
  EXPECT_FALSE(history->tableView()->isEditing());
}

TEST_F(HistoryTest, RowsShowTheStoredFormulasNewestFirst) {
  storeHistory({a, b, c});
  auto history = openHistory();
  EXPECT_EQ(shownLatex(*history), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(HistoryTest, SwipingDeletesThatEntryAtOnce) {
  storeHistory({a, b, c});
  auto history = openHistory();
  // Leaves out what the launch and the opening logged, so the deletion's event must be the only
  // one in the list.
  events.clear();
  ASSERT_TRUE(history->tableView()->swipeDelete({0, 1}));
  // Row 1 is b. The saved list is already without it, with no further step such as leaving the
  // screen or ending an editing mode.
  EXPECT_EQ(storedHistory(), (std::vector<engine::Calculation>{a, c}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, events::kTappedHistoryDeleteSingleCalc);
  EXPECT_FALSE(events[0].parameters);
  EXPECT_EQ(shownLatex(*history), (std::vector<std::string>{"a", "c"}));
}

TEST_F(HistoryTest, DraggingStoresTheOrderTheTableShows) {
  storeHistory({a, b, c});
  auto history = openHistory();
  EXPECT_FALSE(history->tableView()->dragRow({0, 0}, {0, 2}));  // only in editing mode
  // Switches the editing mode on without a tap; the same drag that was refused above is accepted
  // from here on.
  history->handleEditButton();
  ASSERT_TRUE(history->tableView()->dragRow({0, 0}, {0, 2}));
  // The target index counts in the finished order: a leaves row 0, b and c move up, and a lands in
  // row 2.
  EXPECT_EQ(storedHistory(), (std::vector<engine::Calculation>{b, c, a}));
  EXPECT_EQ(shownLatex(*history), (std::vector<std::string>{"b", "c", "a"}));

  // The next delete removes the entry the user sees in that row.
  ASSERT_TRUE(history->tableView()->swipeDelete({0, 1}));
  // Row 1 shows c after the drag. If the list behind the table had kept its old order, b would
  // have been deleted instead and {a, c} would remain.
  EXPECT_EQ(storedHistory(), (std::vector<engine::Calculation>{b, a}));
  EXPECT_EQ(shownLatex(*history), (std::vector<std::string>{"b", "a"}));
}

TEST_F(HistoryTest, ClearingAsksFirstAndLeavesTheSelectionSlot) {
  struct Case {
    std::vector<engine::Calculation> history;
    const char* answer;
    std::optional<std::int64_t> loggedCount;  // none: nothing logged
  };
  // Cancel must change and log nothing, while clearing logs how many entries there were. Clearing
  // an empty history is still logged, with a count of 0.
  const Case cases[] = {
      {{a, b, c}, texts::kCancel, std::nullopt},
      {{a, b, c}, texts::kClear, 3},
      {{}, texts::kClear, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.answer + std::string(" on ") + std::to_string(test.history.size()));
    storeHistory(test.history);
    // The selection is set in memory and in the preferences, because clearing has to leave both
    // copies alone.
    screens::CalcManager::shared().currentSelectedCalculation = b;
    screens::CalcManager::shared().saveCurrentSelectedCalculation();
    auto history = openHistory();
    events.clear();

    ASSERT_TRUE(history->clearAllButton->tap());
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(history->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Clear History");
    EXPECT_EQ(alert->message(), "Are you sure to delete your whole history?");
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"Clear", "Cancel"}));
    // Index 1 is the second title above, so the cancel style belongs to Cancel and not to the
    // button that deletes.
    EXPECT_EQ(alert->actions()[1].style, ui::AlertActionStyle::Cancel);
    ASSERT_TRUE(alert->tap(test.answer));
    drain();

    if (test.loggedCount) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, events::kTappedHistoryClear);
      // The count is the size before the deletion, 3 in the second case, so it has to be taken
      // before the list is emptied.
      EXPECT_EQ(events[0].parameters,
                (plist::Dictionary{{events::kParamCalcCount, plist::Value(*test.loggedCount)}}));
      // The key stays, with an empty array as its value; a removed key would not pass here.
      EXPECT_EQ(defaults().object(prefs::kCalculations), plist::Value(plist::Array{}));
      EXPECT_EQ(history->tableView()->numberOfRows(0), 0);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(storedHistory(), test.history);
      EXPECT_EQ(shownLatex(*history).size(), test.history.size());
    }
    // Holds after either answer: b is still selected although the history it came from may be
    // empty.
    EXPECT_EQ(screens::CalcManager::shared().currentSelectedCalculation, b);
    EXPECT_EQ(
        screens::CalcManager::shared().loadStoredCalculation(prefs::kCurrentSelectedCalculation),
        b);
  }
}

TEST_F(HistoryTest, TappingAnEntryRestoresItIntoANewPageChain) {
  std::shared_ptr<ObservedCalculatePage> restored;
  // The restore builds its page from the storyboard by itself, so registering a maker for that
  // scene is how the test gets hold of the page.
  ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kCalculateViewController,
                                [&restored] {
                                  restored = ui::ViewController::make<ObservedCalculatePage>();
                                  return restored;
                                });
  storeHistory({a, b, c});
  // Gives the restore something to clear; the new page must find this slot empty when it loads.
  screens::CalcManager::shared().currentCalculation = c;
  auto history = openHistory();
  // The side menu is open when a user taps an entry, and the end of the test checks that the
  // restore closes it.
  drawer()->openLeftView();
  advance(material::TransitionController::kTransitionDuration);
  drain();
  events.clear();
  // From here on, a page in this variable can only have been made by the tap.
  restored.reset();

  ASSERT_TRUE(history->tableView()->tapRow({0, 1}));
  EXPECT_FALSE(history->tableView()->indexPathForSelectedRow());  // no highlight left behind

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, events::kTappedHistoryItem);
  EXPECT_EQ(events[0].parameters,
            (plist::Dictionary{
                {events::kParamCalcParameters, plist::Dictionary{{keys::kExponent1Field, "b"}}},
                {events::kParamLatexString, "b"}}));

  // A new app toolbar around a new calculate page, which found the entry
  // selected, stored and the current calculation gone.
  auto chain = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(chain);
  // The chain must be neither the toolbar that holds the history nor the one built at launch.
  EXPECT_NE(chain, toolbar);
  EXPECT_NE(chain, delegate->appToolbarController());
  ASSERT_TRUE(restored);
  auto tabs =
      std::dynamic_pointer_cast<screens::AppPageTabBarController>(chain->rootViewController());
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->viewControllers()[0], restored);
  EXPECT_EQ(tabs->selectedIndex(), 0);
  // Asking for the view makes sure that the page has loaded; the noted slots are filled only then.
  restored->view();
  EXPECT_EQ(restored->selectedAtLoad, b);
  EXPECT_EQ(restored->storedAtLoad, b);
  EXPECT_FALSE(restored->currentAtLoad);
  EXPECT_EQ(restored->visibleFields(keys::kExponent1Field).front()->text(), "b");
  // The page has taken the entry over while loading, so neither memory nor the preferences select
  // it any longer, and a later page would not restore it again.
  EXPECT_FALSE(screens::CalcManager::shared().currentSelectedCalculation);
  EXPECT_FALSE(defaults().object(prefs::kCurrentSelectedCalculation));

  EXPECT_TRUE(drawer()->isLeftViewOpened());  // closed by the transition's end
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  // Restoring copies the entry into the page; the history keeps its entries and their order.
  EXPECT_EQ(storedHistory(), (std::vector<engine::Calculation>{a, b, c}));
}

// The history controller is never placed in a drawer here, so the selection is passed to it
// directly instead of through a tap on a visible table.
TEST_F(HistoryTest, RestoringOutsideADrawerOnlyStoresAndLogs) {
  storeHistory({a, b, c});
  auto history = ui::Storyboard::instantiateAs<HistoryTableViewController>(
      scenes::kMainStoryboard, scenes::kHistoryTableViewController);
  auto root = drawer()->rootViewController();
  events.clear();
  history->didSelectRow(*history->tableView(), {0, 2});
  EXPECT_EQ(screens::CalcManager::shared().currentSelectedCalculation, c);
  EXPECT_EQ(
      screens::CalcManager::shared().loadStoredCalculation(prefs::kCurrentSelectedCalculation), c);
  EXPECT_EQ(count(events::kTappedHistoryItem), 1);
  // Allows a whole transition to pass, so that a replaced root would show up in the next check.
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_EQ(drawer()->rootViewController(), root);
  // A row the list no longer has restores nothing.
  history->didSelectRow(*history->tableView(), {0, 3});
  // The list has rows 0 to 2, so row 3 is just past its end, and the count stays at 1.
  EXPECT_EQ(count(events::kTappedHistoryItem), 1);
}

TEST_F(HistoryTest, TheAddCellFromItsNibTintsItsPlusPink) {
  auto cell = std::dynamic_pointer_cast<AddCellTableViewCell>(
      ui::Nib::instantiate(scenes::kAddCellTableViewCellNib));
  ASSERT_TRUE(cell);
  // The cell holds its image view weakly, so this also shows that something else, such as the view
  // tree, keeps it alive.
  auto plus = cell->plusImageview.lock();
  ASSERT_TRUE(plus);
  EXPECT_TRUE(plus->image);
  EXPECT_EQ(plus->tintColor(), screens::uiColor(engine::QuexColor::shared().pink()));
  // The check above follows the palette wherever it goes; the fixed numbers here also notice a
  // change of the palette's pink itself.
  EXPECT_EQ(plus->tintColor(), ui::Color::rgb(0.93, 0.25, 0.48));
}

// A formula with fractions is as tall as three lines of text: its row grows
// for it, and every numerator and denominator is drawn inside the row.
TEST_F(HistoryTest, RowsHoldTheirFormulasWhole) {
  // Has to be in place before the history is laid out, because the row heights checked below
  // depend on measured text.
  platform::render::installTextMeasurer();
  engine::CalculateTask task;
  task.kind = 4;
  task.operatorIndex = 3;  // division
  const std::pair<const char*, const char*> typed[] = {
      {keys::kCoefficient1Field, "-12/7"}, {keys::kBase1Field, "5"},  {keys::kExponent1Field, "3/4"},
      {keys::kCoefficient2Field, "11/13"}, {keys::kBase2Field, "\u03C0"}, {keys::kExponent2Field, "-2/5"},
  };
  // The task keeps its fields by position, so each id is turned into its index in the list of
  // field ids. An id used here must be in that list.
  for (const auto& [field, text] : typed) {
    const auto at = std::find(keys::kFieldIds.begin(), keys::kFieldIds.end(), std::string_view(field));
    task.fields[static_cast<std::size_t>(at - keys::kFieldIds.begin())] = text;
  }
  task.requiredFields = {keys::kExponent1Field, keys::kExponent2Field};
  auto solved = engine::solve(task);
  ASSERT_TRUE(solved.ok());
  // A solve can succeed as a call and still carry no formula; the message then shows its error
  // key.
  ASSERT_TRUE(solved.value().latexString) << solved.value().errorKey.value_or("");
  engine::Calculation fractions;
  fractions.latexString = *solved.value().latexString;
  // Without a fraction the formula would not be tall, and the height checks below would prove
  // nothing.
  ASSERT_NE(fractions.latexString.find("\\frac"), std::string::npos) << fractions.latexString;
  // The plain row stands between two tall ones, so a height carried over from a neighbour would
  // show, and the third row's position depends on both heights before it.
  storeHistory({fractions, entry("2^{3}"), fractions});

  auto history = openHistory();
  const std::shared_ptr<ui::TableView>& table = history->tableView();
  EXPECT_GT(table->rectForRow({0, 0}).height(), table->rowHeight) << "taller than a row of plain text";
  EXPECT_EQ(table->rectForRow({0, 1}).height(), table->rowHeight) << "the table's row height at least";
  auto shot = platform::render::snapshot(*delegate->window, 2);
  ASSERT_TRUE(shot) << shot.error().message;
  const ui::Pixels& pixels = *shot.value()->pixels();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // The formula's ink, dark on the light ground (separator lines are light).
    const ui::Rect rect = table->convertRect(table->rectForRow({0, row}), delegate->window.get());
    const int top = static_cast<int>(std::round(rect.minY() * 2)), bottom = static_cast<int>(std::round(rect.maxY() * 2));
    int firstInk = -1, lastInk = -1;
    for (int y = top; y < bottom && y < pixels.height; ++y) {
      for (int x = 0; x < pixels.width; ++x) {
        const std::uint32_t p = pixels.at(x, y);
        // The plain mean of the three channels, 0 to 255. A grey of 0x40 gives 64 and counts as
        // ink, one of 0xC0 gives 192 and is skipped.
        const int luminance = (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
        if (luminance >= 96) continue;
        // The first line is set once and the last one moves on with each dark pixel, so the two
        // enclose the ink. Both stay -1 if there is none.
        if (firstInk < 0) firstInk = y;
        lastInk = y;
      }
    }
    ASSERT_GE(firstInk, 0) << "the formula is drawn";
    // Blank pixels above and below it: no part of it is cut at the row's edges.
    EXPECT_GT(firstInk, top + 2);
    // The bottom line is exclusive, so this leaves at least three blank pixel lines, as many as
    // the check above asks for at the top.
    EXPECT_LT(lastInk, bottom - 3);
    auto cell = std::dynamic_pointer_cast<screens::HistoryTableViewCell>(table->cellForRow({0, row}));
    ASSERT_TRUE(cell && cell->mathLabel && cell->mathLabel->mathBox());
    // The box height is in points, hence the factor 2; the 0.8 leaves room for a box that its ink
    // does not fill. A box of 50 points needs ink across at least 80 pixels.
    EXPECT_GE(lastInk - firstInk, cell->mathLabel->mathBox()->height() * 2 * 0.8) << "the whole height of it";
  }
}

// The fixture's launch is the installation's first start.
TEST_F(HistoryTest, TheFirstStartExampleRestoresAsTwoTermsWithDifferentBasesDivided) {
  // Nothing is stored first, so the only row is the example that the launch in SetUp put there.
  auto history = openHistory();
  ASSERT_EQ(shownLatex(*history),
            std::vector<std::string>{engine::exampleCalculation().latexString});
  ASSERT_TRUE(history->tableView()->tapRow({0, 0}));
  advance(material::TransitionController::kTransitionDuration);
  drain();

  auto chain = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(chain);
  auto tabs =
      std::dynamic_pointer_cast<screens::AppPageTabBarController>(chain->rootViewController());
  ASSERT_TRUE(tabs);
  auto page =
      std::dynamic_pointer_cast<screens::CalculateViewController>(tabs->viewControllers()[0]);
  ASSERT_TRUE(page);
  // The page must have loaded before its controls are read, since they are connected and filled
  // from the entry by then.
  page->view();
  EXPECT_EQ(page->segmentedControl.lock()->selectedSegmentIndex(), 4);
  EXPECT_FALSE(page->modeEView.lock()->isHidden());
  EXPECT_EQ(page->selectedOperatorIndex(), 3);
  const std::pair<const char*, const char*> shown[] = {
      {keys::kExponent1Field, "2"},     {keys::kExponent2Field, "2/3"},
      {keys::kCoefficient1Field, "-1"}, {keys::kCoefficient2Field, "3"},
      {keys::kBase1Field, ""},          {keys::kBase2Field, "3"},
  };
  for (const auto& [field, text] : shown) {
    // One id can yield several fields, so the list is checked for being empty before its first
    // element is used.
    const auto fields = page->visibleFields(field);
    ASSERT_FALSE(fields.empty()) << field;
    EXPECT_EQ(fields.front()->text(), text) << field;
  }
}

}  // namespace
}  // namespace shell
