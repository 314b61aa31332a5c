/*
 * Follows the calculate page from typed fields to what it leaves behind: history entries, the
 * steps on the result page, logged events and the colours of the field frames. A test builds the
 * pages, fills fields in the layout of a kind, starts the calculation and compares the outcome
 * with expected values or with the engine's own answer. CalcManager and ScreensState are reached
 * through process-wide accessors, so tests that loop over cases reset the context and empty the
 * history before each build.
 */
#include "screens/CalculateViewController.h"

#include <gtest/gtest.h>

#include "CalculatePageFixture.h"
#include "engine/Keys.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"
#include "engine/TermOperator.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"
#include "screens/ErrorManager.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace keys = engine::keys;
namespace plist = platform::plist;

using CalculatePageTest = CalculatePageFixture;

// The same input is also solved directly with the engine, so the expected LaTeX and steps are not
// written out here and the test checks how the page passes them on.
TEST_F(CalculatePageTest, ASuccessfulCalculationIsStoredLoggedAndShownOnTheResultPage) {
  build();
  selectKind(4);
  page->setSelectedOperatorIndex(3);
  field(keys::kExponent1Field, 4)->setText("2");
  field(keys::kExponent2Field, 4)->setText("2/3");
  field(keys::kCoefficient1Field, 4)->setText("-1");
  field(keys::kCoefficient2Field, 4)->setText("3");
  field(keys::kBase2Field, 4)->setText("3");
  // Every operator button has to show the chosen operator, whichever layout it belongs to.
  for (const auto& button : *page->operatorButton) {
    EXPECT_EQ(button->titleForState(ui::ControlState::Normal), ":");
  }

  engine::CalculateTask task;
  task.kind = 4;
  task.operatorIndex = 3;
  // The order is exponents, coefficients, bases, each as first and second. The empty fifth entry
  // is the first base, which was left blank on the page.
  task.fields = {"2", "2/3", "-1", "3", "", "3"};
  auto expected = engine::solve(task);
  // The value and its optional steps are dereferenced from here on, so a failed solve has to end
  // the test.
  ASSERT_TRUE(expected.ok() && expected.value().solutionSteps);
  const std::size_t n = expected.value().solutionSteps->size();
  // With a single step, a page that handed over just the first one would go unnoticed.
  ASSERT_GT(n, 1u);

  ASSERT_TRUE(page->calculateButton->tap());
  EXPECT_EQ(tabs->selectedIndex(), 1);
  EXPECT_EQ(result->solutionSteps, engine::stepDictionaries(*expected.value().solutionSteps));

  const auto& history = CalcManager::shared().calculations();
  ASSERT_EQ(history.size(), 1u);
  // All six inputs of this layout are stored, the blank one as an empty text and not as a missing
  // key.
  EXPECT_EQ(history[0].inputParameters.size(), 6u);
  EXPECT_EQ(history[0].inputParameters.at(keys::kBase1Field), "");
  EXPECT_EQ(history[0].inputParameters.at(keys::kExponent2Field), "2/3");
  // The history entry carries no steps. They go to the result page and into the logged event
  // instead.
  EXPECT_TRUE(history[0].solutionSteps.empty());
  EXPECT_EQ(history[0].latexString, expected.value().latexString);
  // The numbers are compared as 64-bit integers because the property list type counts too:
  // applySetupParameter() ignores a string or a fraction.
  EXPECT_EQ(history[0].setupParameter,
            (plist::Dictionary{{keys::kInputCalculationSelection, std::int64_t{4}},
                               {keys::kInputCalculationSelection2, std::int64_t{3}},
                               {keys::kAppKey, "PLR"}}));

  // Must hold before the lookup below, which dereferences the found event without comparing it
  // with the end.
  ASSERT_EQ(countEvents(shell::events::kQuexCalculate), 1);
  const auto& logged = *std::find_if(events.begin(), events.end(),
                                     [](const auto& e) { return e.name == shell::events::kQuexCalculate; })
                            ->parameters;
  EXPECT_EQ(logged.at(shell::events::kParamSolutionSteps).array()->size(), n);
  EXPECT_EQ(logged.at(shell::events::kParamSolutionStepsCount).integer(), static_cast<std::int64_t>(n));

  // The engine's shared working state is emptied after the run. The last check of this test shows
  // that the result page keeps its own n steps all the same.
  EXPECT_TRUE(engine::QuexStringOutput::shared().solutionSteps.empty());
  EXPECT_FALSE(engine::QuexMathOperation::shared().withFraction);
  // The flag has to drop after the run, because the clear button leaves the inputs alone while it
  // is set.
  EXPECT_FALSE(CalculateViewController::isCalculating());
  EXPECT_EQ(result->solutionSteps.size(), n);
}

// An error names an identifier and not a single field, so the copies in the hidden layouts are
// marked as well. The page stays on the first tab, and an error event is logged in place of a
// calculate event.
TEST_F(CalculatePageTest, AnInputErrorMarksTheFieldsOfItsIdentifierAndStoresNothing) {
  build();
  field(keys::kExponent1Field, 0)->setText("1/0");
  ASSERT_TRUE(page->calculateButton->tap());
  for (const auto& f : page->allFields) {
    SCOPED_TRACE(f->accessibilityIdentifier);
    EXPECT_EQ(f->borderColor, f->accessibilityIdentifier == keys::kExponent1Field ? ErrorManager::invalidInputMarking()
                                                                                   : AppColor::fieldMarking());
  }
  // One field for each of the five layouts.
  EXPECT_EQ(page->fieldsWithIds({keys::kExponent1Field}).size(), 5u);
  EXPECT_TRUE(CalcManager::shared().calculations().empty());
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_EQ(countEvents(shell::events::kQuexGotError), 1);
  EXPECT_EQ(countEvents(shell::events::kQuexCalculate), 0);
  EXPECT_FALSE(CalculateViewController::isCalculating());

  // The next calculation starts with neutral frames.
  field(keys::kExponent1Field, 0)->setText("2");
  page->calculate();
  // Layout 3 is hidden here, which shows that the frames are reset in all layouts and not just in
  // the one on screen.
  EXPECT_EQ(field(keys::kExponent1Field, 3)->borderColor, AppColor::fieldMarking());
}

// A calculation reads the fields of the selected kind. Blank required ones are marked as missing
// in every layout, and then nothing is stored.
TEST_F(CalculatePageTest, OnlyShownFieldsAreReadAndRequired) {
  struct Case {
    const char* name;
    int kind;
    int operatorIndex;
    std::vector<std::pair<const char*, const char*>> typed;  // identifier, text, in the kind's layout
    std::vector<std::pair<const char*, const char*>> hidden;  // in layout E
    // No value means that the calculation must succeed and leave one history entry. Otherwise the
    // list holds exactly the identifiers to be marked, and all other fields must stay neutral.
    std::optional<std::vector<std::string>> missing;          // marked as missing; none: stored
    std::string storedY;
    std::string latexPart;
  };
  // Kind 0 is content with the first exponent, while kind 1 also asks for the second. In the last
  // row operator 7 calculates as an addition, but the history entry must still hold 7.
  const Case cases[] = {
      {"kind 0 needs a", 0, 0, {}, {}, std::vector<std::string>{keys::kExponent1Field}, "", ""},
      {"kind 1 needs b too", 1, 0, {{keys::kExponent1Field, "2"}}, {}, std::vector<std::string>{keys::kExponent2Field},
       "", ""},
      {"hidden y is not read", 0, 0, {{keys::kExponent1Field, "2"}}, {{keys::kBase2Field, "5"}}, std::nullopt, "", ""},
      {"operator 7 is addition", 3, 7, {{keys::kExponent1Field, "2"}, {keys::kExponent2Field, "3"}}, {}, std::nullopt,
       "", "+"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    shell::ProcessContext::reset(options());
    ScreensState::current();
    defaults().set(shell::prefs::kIsRatingAlreadyDone, true);
    CalcManager::shared().removeAllCalculations();  // the container is the same for every case
    events.clear();
    build();
    selectKind(test.kind);
    page->setSelectedOperatorIndex(test.operatorIndex);
    for (const auto& [id, text] : test.typed) field(id, test.kind)->setText(text);
    // Layout 4 is not the one on screen in the case that uses this, so its text must have no
    // effect.
    for (const auto& [id, text] : test.hidden) field(id, 4)->setText(text);
    page->calculate();
    const auto& history = CalcManager::shared().calculations();
    if (test.missing) {
      EXPECT_TRUE(history.empty());
      for (const auto& f : page->allFields) {
        const bool marked = std::find(test.missing->begin(), test.missing->end(), f->accessibilityIdentifier) !=
                            test.missing->end();
        EXPECT_EQ(f->borderColor, marked ? ErrorManager::missingInputMarking() : AppColor::fieldMarking())
            << f->accessibilityIdentifier;
      }
      continue;
    }
    ASSERT_EQ(history.size(), 1u);
    // For the hidden field the key is present with an empty text, although "5" was typed into
    // layout E.
    EXPECT_EQ(history[0].inputParameters.at(keys::kBase2Field), test.storedY);
    // An empty latexPart is found at position 0 of any string, so this check has weight just for
    // the row that expects "+".
    EXPECT_NE(history[0].latexString.find(test.latexPart), std::string::npos) << history[0].latexString;
    EXPECT_EQ(history[0].setupParameter.at(keys::kInputCalculationSelection2).integer(), test.operatorIndex);
  }
}

// Setup values come back from storage, so the page has to cope with an index outside its range and
// with a value of the wrong type.
TEST_F(CalculatePageTest, StoredSetupValuesNeverBreakThePage) {
  build();
  for (const auto& button : *page->operatorButton) {
    EXPECT_EQ(button->titleForState(ui::ControlState::Normal), engine::operatorTitles.front());
  }
  page->setSelectedOperatorIndex(2);
  page->setSelectedOperatorIndex(9);  // kept, but no title for it
  EXPECT_EQ(page->selectedOperatorIndex(), 9);
  // The buttons keep the title of index 2, the last one that had a title.
  EXPECT_EQ(page->operatorButton->front()->titleForState(ui::ControlState::Normal), engine::operatorTitles[2]);

  // The layouts have the indexes 0 to 4, so 7 matches none: every layout is hidden and no segment
  // stays selected.
  page->showLayout(7);
  EXPECT_EQ(page->segmentedControl.lock()->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
  for (auto* layout : {&page->modeAView, &page->modeBView, &page->modeCView, &page->modeDView, &page->modeEView}) {
    EXPECT_TRUE(layout->lock()->isHidden());
  }
  page->calculate();  // no expression shown: nothing happens
  EXPECT_TRUE(CalcManager::shared().calculations().empty());
  EXPECT_FALSE(CalculateViewController::isCalculating());

  // Neither the string "3" nor the fraction 1.5 is an integer, so both are ignored and the earlier
  // selection stays. The integer 3 below is accepted and shows layout D.
  page->applySetupParameter(keys::kInputCalculationSelection, plist::Value("3"));
  page->applySetupParameter(keys::kInputCalculationSelection2, plist::Value(1.5));
  EXPECT_EQ(page->segmentedControl.lock()->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
  EXPECT_EQ(page->selectedOperatorIndex(), 9);
  page->applySetupParameter(keys::kInputCalculationSelection, plist::Value(std::int64_t{3}));
  EXPECT_FALSE(page->modeDView.lock()->isHidden());
}

TEST_F(CalculatePageTest, TextsAreSharedAcrossLayouts) {
  build();
  auto first = field(keys::kExponent1Field, 0);
  // The tap makes this the field that receives the key presses.
  ASSERT_TRUE(first->tap());
  press("4");
  press("2");
  // Typing "4" and "2" into layout 0 must give "42" in the fields with the same identifier in all
  // five layouts, while a field with another identifier stays empty.
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(field(keys::kExponent1Field, kind)->text(), "42") << kind;
  EXPECT_EQ(field(keys::kCoefficient1Field, 3)->text(), "");
  selectKind(3);
  EXPECT_FALSE(page->modeDView.lock()->isHidden());
  EXPECT_TRUE(page->modeAView.lock()->isHidden());
  // Of the five fields that share the identifier, just the one in the selected layout is returned.
  EXPECT_EQ(page->visibleFields(keys::kExponent1Field), (FieldList{field(keys::kExponent1Field, 3)}));
}

// A picked entry takes precedence over the current calculation and is used up by the first build.
// It is removed from memory and from the preferences, so the next build falls back to the current
// calculation.
TEST_F(CalculatePageTest, APickedHistoryEntryIsRestoredAndItsSlotCleared) {
  engine::Calculation picked;
  picked.inputParameters = {{keys::kExponent1Field, "2"}, {keys::kExponent2Field, "5"}, {keys::kBase1Field, "x"}};
  picked.setupParameter = {{keys::kInputCalculationSelection, std::int64_t{3}},
                           {keys::kInputCalculationSelection2, std::int64_t{2}},
                           {keys::kAppKey, "PLR"}};
  CalcManager::shared().currentSelectedCalculation = picked;
  // Saved as well as set, so that the later check for an absent key has something to remove.
  CalcManager::shared().saveCurrentSelectedCalculation();
  engine::Calculation current;
  current.inputParameters = {{keys::kExponent1Field, "9"}};
  CalcManager::shared().currentCalculation = current;

  build();
  EXPECT_EQ(page->segmentedControl.lock()->selectedSegmentIndex(), 3);
  EXPECT_FALSE(page->modeDView.lock()->isHidden());
  EXPECT_EQ(page->operatorButton->front()->titleForState(ui::ControlState::Normal), engine::operatorTitles[2]);
  EXPECT_EQ(field(keys::kExponent2Field, 1)->text(), "5");
  EXPECT_EQ(field(keys::kBase1Field, 0)->text(), "x");
  // The picked entry has no text for this identifier, so the field ends up empty.
  EXPECT_EQ(field(keys::kCoefficient1Field, 0)->text(), "");
  EXPECT_FALSE(CalcManager::shared().currentSelectedCalculation);
  EXPECT_FALSE(defaults().object(shell::prefs::kCurrentSelectedCalculation));
  EXPECT_TRUE(CalcManager::shared().currentCalculation);

  // Without a picked entry the current calculation is shown, the store left alone.
  build();
  EXPECT_EQ(field(keys::kExponent1Field, 0)->text(), "9");
  EXPECT_EQ(CalcManager::shared().currentCalculation, current);
}

// Clearing empties the inputs, the current calculation and the shown result, but not the history.
// During a calculation the button just logs its event and resets the frames.
TEST_F(CalculatePageTest, ClearAllEmptiesFieldsStoreAndResult) {
  struct Case {
    const char* name;
    bool withResultPage;
    bool calculating;
  };
  for (const Case& test : {Case{"with the result page", true, false}, Case{"without it", false, false},
                           Case{"while calculating", true, true}}) {
    SCOPED_TRACE(test.name);
    shell::ProcessContext::reset(options());
    ScreensState::current();
    defaults().set(shell::prefs::kIsRatingAlreadyDone, true);
    CalcManager::shared().removeAllCalculations();  // the container is the same for every case
    // The reset replaced the context, so the notifications of the new one have to be observed
    // again.
    observe(context());
    posted.clear();
    events.clear();
    build(test.withResultPage);
    field(keys::kExponent1Field, 0)->setText("2");
    page->calculate();
    EXPECT_EQ(tabs->selectedIndex(), test.withResultPage ? 1 : 0);
    // This and the next two lines prepare what the button has to deal with: a marked field, a
    // filled current slot and, in the last case, a running calculation.
    field(keys::kExponent1Field, 0)->borderColor = ErrorManager::invalidInputMarking();
    CalcManager::shared().currentCalculation = engine::Calculation{};
    ScreensState::current().isCalculating = test.calculating;

    page->handleClearAllButton();
    EXPECT_EQ(countEvents(shell::events::kTappedClear), 1);
    EXPECT_EQ(field(keys::kExponent1Field, 0)->borderColor, AppColor::fieldMarking());
    const bool notified = std::count(posted.begin(), posted.end(), shell::notifications::kClearCurrentCalculation) > 0;
    if (test.calculating) {
      EXPECT_EQ(field(keys::kExponent1Field, 0)->text(), "2");
      EXPECT_FALSE(notified);
      EXPECT_EQ(result->solutionSteps.empty(), false);
      // Lowered before leaving the case, so that the flag does not stay raised for later code.
      ScreensState::current().isCalculating = false;
      continue;
    }
    // With a result page the steps are cleared and no notification is posted. With a plain second
    // page the notification goes out instead.
    EXPECT_EQ(notified, !test.withResultPage);
    if (result) {
      EXPECT_TRUE(result->solutionSteps.empty());
    }
    for (const auto& f : page->allFields) EXPECT_EQ(f->text(), "");
    EXPECT_FALSE(CalcManager::shared().currentCalculation);
    EXPECT_FALSE(defaults().object(shell::prefs::kCurrentCalculation));
    EXPECT_EQ(tabs->selectedIndex(), 0);
    EXPECT_EQ(CalcManager::shared().calculations().size(), 1u);  // the history stays
  }
}

// Leaving the page puts its inputs into the current calculation, and that is what a new start
// restores.
TEST_F(CalculatePageTest, TypedInputsSurviveLeavingAndARestart) {
  build();
  field(keys::kCoefficient1Field, 0)->setText("7");
  field(keys::kExponent1Field, 0)->setText("3");
  tabs->select(1);  // the page is left
  // Blank fields are left out here, so two typed texts give two entries. A history entry, in
  // contrast, keeps blanks as empty texts.
  EXPECT_EQ(CalcManager::shared().currentCalculation->inputParameters,
            (std::map<std::string, std::string>{{keys::kCoefficient1Field, "7"}, {keys::kExponent1Field, "3"}}));
  relaunch();
  defaults().set(shell::prefs::kIsRatingAlreadyDone, true);
  build();
  // Read from layouts 2 and 4 although the texts were typed in layout 0, so this also covers
  // restoring into every copy of a field.
  EXPECT_EQ(field(keys::kCoefficient1Field, 2)->text(), "7");
  EXPECT_EQ(field(keys::kExponent1Field, 4)->text(), "3");
}

}  // namespace
}  // namespace screens
