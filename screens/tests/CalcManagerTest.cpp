/*
 * Checks how a CalcManager keeps its history list and its two single calculation slots in step
 * with the preferences. Tests change a manager and then compare the list in memory with the
 * property list value under its key. What survives is shown by calling relaunch() and shared()
 * again, or by building a second manager on the same defaults(). The sample calculations differ in
 * task text and setup values, so a wrong order shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ContextFixture.h"
#include "content/Names.h"
#include "engine/Calculation.h"
#include "platform/preferences/Preferences.h"
#include "screens/CalcManager.h"

namespace screens {
namespace {

namespace plist = platform::plist;
using engine::Calculation;

// The task text goes into both an input field and the LaTeX string, so calculation("a", 0, 0)
// carries "x^{a}" and differs from its neighbours in two places.
Calculation calculation(const std::string& task, int kind, int operatorIndex) {
  Calculation made;
  // The blank c1TextField makes the restart comparison cover an input that is present but empty.
  made.inputParameters = {{"aTextField", "2"}, {"xTextField", task}, {"c1TextField", ""}};
  made.latexString = "x^{" + task + "}";
  made.solutionSteps = {{{"title", "Your Input"}, {"latexString", made.latexString}},
                        {{"title", "Step 1    Result"}, {"latexString", "= 4"}}};
  made.setupParameter = engine::setupParameter(kind, operatorIndex);
  return made;
}

class CalcManagerTest : public shell::ContextFixture {
 protected:
  // Returns nullopt for an absent key, which lets a test tell a removed value from a stored empty
  // array.
  std::optional<plist::Value> stored(const char* key) { return defaults().object(key); }
  // An empty array stands in when no array can be read, so this cannot show whether the key
  // exists. Use stored() for that.
  plist::Array storedList() { return defaults().array(shell::prefs::kCalculations).value_or(plist::Array{}); }
  // Builds the expected list with the same toDictionary() the samples offer, so a comparison
  // covers order and content but not the dictionary layout itself.
  static plist::Array dictionaries(const std::vector<Calculation>& list) {
    plist::Array out;
    for (const Calculation& c : list) out.emplace_back(c.toDictionary());
    return out;
  }

  // Const, so a test that needs a variant has to copy one first, as the loading test does.
  const Calculation a = calculation("a", 0, 0), b = calculation("b", 1, 1), c = calculation("c", 3, 2),
                    d = calculation("d", 4, 3);
};

TEST_F(CalcManagerTest, FirstStartWritesAnEmptyHistoryAndNothingElse) {
  CalcManager& store = CalcManager::shared();
  EXPECT_TRUE(store.calculations().empty());
  EXPECT_EQ(store.currentCalculation, std::nullopt);
  EXPECT_EQ(store.currentSelectedCalculation, std::nullopt);
  // Comparing with an empty array instead of nullopt proves that the key was written. storedList()
  // would give the same answer for a missing key.
  EXPECT_EQ(stored(shell::prefs::kCalculations), plist::Value(plist::Array{}));
  EXPECT_EQ(stored(shell::prefs::kCurrentSelectedCalculation), std::nullopt);
  EXPECT_EQ(stored(shell::prefs::kCurrentCalculation), std::nullopt);
  EXPECT_EQ(&CalcManager::shared(), &store);
}

// Adding a and then b must give {b, a}, both in memory and in the stored array, because a new
// entry goes to the front.
TEST_F(CalcManagerTest, NewestComesFirstAndSurvivesARestartFieldForField) {
  CalcManager::shared().addCalculation(a);
  CalcManager::shared().addCalculation(b);
  EXPECT_EQ(CalcManager::shared().calculations(), (std::vector<Calculation>{b, a}));
  EXPECT_EQ(storedList(), dictionaries({b, a}));

  // The list is fetched through shared() again after this call, so the comparison reads what was
  // loaded from the preferences and not the old object.
  relaunch();
  const std::vector<Calculation>& loaded = CalcManager::shared().calculations();
  // An assertion and not an expectation, because the checks below index loaded[0] and would read
  // past the end of an empty list.
  ASSERT_EQ(loaded, (std::vector<Calculation>{b, a}));
  // The setup values come back as integers, the form the calculate page reads.
  for (const char* key : {"inputCalculationSelection", "inputCalculationSelection2"}) {
    EXPECT_EQ(loaded[0].setupParameter.at(key).type(), plist::Type::Integer) << key;
  }
  // The first entry is b, which was built with kind 1.
  EXPECT_EQ(loaded[0].setupParameter.at("inputCalculationSelection").integer(), 1);
  // The fallback to "" turns a value that is not a string into a failed comparison instead of a
  // null dereference.
  EXPECT_EQ(loaded[0].setupParameter.at("appKey").string() ? *loaded[0].setupParameter.at("appKey").string() : "",
            "PLR");
}

// With four entries the valid indexes are 0 to 3. A call with an index outside that range must
// leave the list alone and write nothing.
TEST_F(CalcManagerTest, SwapExchangesAndRemoveDropsOnlyWithinTheList) {
  struct Case {
    const char* name;
    void (*change)(CalcManager&);
    std::vector<std::string> expected;  // tasks in list order
    // Tells whether the call must store the list. A swap or move onto the same index changes no
    // order but still counts as written.
    bool written;
  };
  // Swap and move differ for the same indexes: from a, b, c, d, swapping 0 and 2 gives c, b, a, d,
  // while moving 0 to 2 takes a out and puts it back at index 2, giving b, c, a, d.
  const std::vector<Case> cases{
      {"swap 0,2", [](CalcManager& s) { s.swapCalculations(0, 2); }, {"c", "b", "a", "d"}, true},
      {"swap 3,0", [](CalcManager& s) { s.swapCalculations(3, 0); }, {"d", "b", "c", "a"}, true},
      {"swap 1,1", [](CalcManager& s) { s.swapCalculations(1, 1); }, {"a", "b", "c", "d"}, true},
      {"swap 0,4", [](CalcManager& s) { s.swapCalculations(0, 4); }, {"a", "b", "c", "d"}, false},
      {"swap -1,0", [](CalcManager& s) { s.swapCalculations(-1, 0); }, {"a", "b", "c", "d"}, false},
      {"move 0,2", [](CalcManager& s) { s.moveCalculation(0, 2); }, {"b", "c", "a", "d"}, true},
      {"move 3,0", [](CalcManager& s) { s.moveCalculation(3, 0); }, {"d", "a", "b", "c"}, true},
      {"move 2,2", [](CalcManager& s) { s.moveCalculation(2, 2); }, {"a", "b", "c", "d"}, true},
      {"move 0,4", [](CalcManager& s) { s.moveCalculation(0, 4); }, {"a", "b", "c", "d"}, false},
      {"move -1,1", [](CalcManager& s) { s.moveCalculation(-1, 1); }, {"a", "b", "c", "d"}, false},
      {"remove 1", [](CalcManager& s) { s.removeCalculation(1); }, {"a", "c", "d"}, true},
      {"remove 3", [](CalcManager& s) { s.removeCalculation(3); }, {"a", "b", "c"}, true},
      {"remove 4", [](CalcManager& s) { s.removeCalculation(4); }, {"a", "b", "c", "d"}, false},
      {"remove -1", [](CalcManager& s) { s.removeCalculation(-1); }, {"a", "b", "c", "d"}, false},
  };
  // Looked up with at(), which throws for a task name that has no sample, so a typing error in the
  // table cannot pass as an empty calculation.
  const std::map<std::string, Calculation> byTask{{"a", a}, {"b", b}, {"c", c}, {"d", d}};
  for (const Case& test : cases) {
    // The manager must be built before the marker is set: when it finds a string under the key it
    // stores an empty array in its place, which would wipe the marker.
    CalcManager store(defaults());
    store.calculations() = {a, b, c, d};
    // A marker in place of the stored list shows whether anything was written.
    defaults().set(shell::prefs::kCalculations, "untouched");
    test.change(store);
    std::vector<Calculation> expected;
    for (const std::string& task : test.expected) expected.push_back(byTask.at(task));
    EXPECT_EQ(store.calculations(), expected) << test.name;
    if (test.written) {
      EXPECT_EQ(storedList(), dictionaries(expected)) << test.name;
    } else {
      EXPECT_EQ(stored(shell::prefs::kCalculations), plist::Value("untouched")) << test.name;
    }
  }
}

// A missing or non-array value is replaced by an empty array. A stored array is left as it is,
// even when some entries are skipped, so unreadable entries are not lost by loading.
TEST_F(CalcManagerTest, LoadingKeepsEveryCalculationItCanRead) {
  plist::Dictionary withoutTask = a.toDictionary();
  withoutTask.erase("latexString");
  // The expected result for withoutTask: a missing latexString key loads as an empty text and does
  // not cause the entry to be dropped.
  Calculation taskless = a;
  taskless.latexString.clear();

  struct Case {
    const char* name;
    // No value here means that the key is removed before loading.
    std::optional<plist::Value> stored;
    std::vector<Calculation> loaded;
    std::optional<plist::Value> storedAfter;
    const char* printed = "";
  };
  // The number stands between two good entries, so loading has to go on after it and keep a before
  // b.
  const plist::Array mixed{a.toDictionary(), 7, b.toDictionary()};
  const std::vector<Case> cases{
      {"missing", std::nullopt, {}, plist::Array{}},
      {"a string", plist::Value("history"), {}, plist::Array{}},
      {"an empty array", plist::Array{}, {}, plist::Array{}},
      {"a number among dictionaries", mixed, {a, b}, mixed, "skipped 1 stored"},
      {"only numbers", plist::Array{1, 2}, {}, plist::Array{1, 2}, "skipped 2 stored"},
      {"no task text", plist::Array{withoutTask}, {taskless}, plist::Array{withoutTask}},
  };
  for (const Case& test : cases) {
    // Output from the previous case would otherwise be counted in the line check below.
    capture.clear();
    if (test.stored) {
      defaults().set(shell::prefs::kCalculations, *test.stored);
    } else {
      defaults().remove(shell::prefs::kCalculations);
    }
    CalcManager store(defaults());
    EXPECT_EQ(store.calculations(), test.loaded) << test.name;
    EXPECT_EQ(stored(shell::prefs::kCalculations), test.storedAfter) << test.name;
    // Reads the first character of the expected text. It is the terminating zero for "", so those
    // cases expect no line at all, and the others exactly one, even when two entries were skipped.
    EXPECT_EQ(capture.lines().size(), *test.printed ? 1u : 0u) << test.name << ": " << capture.text();
    EXPECT_TRUE(capture.contains(test.printed)) << test.name;
  }
}

// The slots are public optionals that a caller sets directly and then saves. Saving a filled slot
// stores its dictionary, and saving an empty one removes the key.
TEST_F(CalcManagerTest, BothSingleSlotsAreSavedRemovedAndReadBack) {
  CalcManager::shared().currentCalculation = a;
  CalcManager::shared().currentSelectedCalculation = b;
  CalcManager::shared().saveCurrentCalculation();
  CalcManager::shared().saveCurrentSelectedCalculation();
  EXPECT_EQ(stored(shell::prefs::kCurrentCalculation), plist::Value(a.toDictionary()));

  relaunch();
  EXPECT_EQ(CalcManager::shared().currentCalculation, a);
  EXPECT_EQ(CalcManager::shared().currentSelectedCalculation, b);

  CalcManager::shared().currentCalculation.reset();
  CalcManager::shared().currentSelectedCalculation.reset();
  CalcManager::shared().saveCurrentCalculation();
  CalcManager::shared().saveCurrentSelectedCalculation();
  EXPECT_EQ(stored(shell::prefs::kCurrentCalculation), std::nullopt);
  EXPECT_EQ(stored(shell::prefs::kCurrentSelectedCalculation), std::nullopt);

  // Something that is not a dictionary reads as no calculation.
  defaults().set(shell::prefs::kCurrentSelectedCalculation, plist::Array{a.toDictionary()});
  // A new start is needed because the slots are read from the preferences when the manager is
  // created. The array under the key holds a valid dictionary, yet it is not unpacked.
  relaunch();
  EXPECT_EQ(CalcManager::shared().currentCalculation, std::nullopt);
  EXPECT_EQ(CalcManager::shared().currentSelectedCalculation, std::nullopt);
}

TEST_F(CalcManagerTest, ClearingLeavesAnEmptyArrayStored) {
  CalcManager& store = CalcManager::shared();
  // Without an entry first, the empty array from the first start would satisfy the check below
  // even if clearing stored nothing.
  store.addCalculation(a);
  store.removeAllCalculations();
  EXPECT_TRUE(store.calculations().empty());
  EXPECT_EQ(stored(shell::prefs::kCalculations), plist::Value(plist::Array{}));
  relaunch();
  EXPECT_TRUE(CalcManager::shared().calculations().empty());
}

}  // namespace
}  // namespace screens
