#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/Calculation.h"
#include "platform/foundation/Plist.h"
#include "platform/preferences/UserDefaults.h"

namespace shell {
class ProcessContext;
}

namespace screens {

// The calculation history (newest first), the calculation the calculate page
// shows, and the slot through which the history hands a calculation to the
// calculate page; all three kept in the standard preferences so they
// outlive a restart. Calculations are stored in their dictionary form.
//
// Assigning the history or the two fields writes nothing; the operations
// below write. Main thread only.
class CalcManager {
 public:
  // Loads both single slots from `userDefaults`, which must outlive the
  // manager; the history is loaded on first use.
  explicit CalcManager(platform::UserDefaults& userDefaults);
  // On the context's standard preferences.
  explicit CalcManager(shell::ProcessContext& context);
  CalcManager(const CalcManager&) = delete;
  CalcManager& operator=(const CalcManager&) = delete;

  // The current process context's store, made on first use.
  static CalcManager& shared();

  platform::UserDefaults& userDefaults() const { return userDefaults_; }

  // The history, loaded on first use (see loadCalculations): a start that
  // never shows it does not decode a long one.
  std::vector<engine::Calculation>& calculations();
  const std::vector<engine::Calculation>& calculations() const;
  std::optional<engine::Calculation> currentCalculation;
  std::optional<engine::Calculation> currentSelectedCalculation;

  // Puts the calculation in front and writes the list. Equal calculations
  // stand side by side; nothing is trimmed.
  void addCalculation(engine::Calculation calculation);
  // Removes the entry and writes the list; a position outside the list
  // changes and writes nothing.
  void removeCalculation(int position);
  // Exchanges the two entries, writing the list after each of the two
  // stores; a position outside the list changes and writes nothing.
  void swapCalculations(int first, int second);
  // Takes the entry out at `from` and puts it in at `to` (the others close
  // up behind it), writing the list once; a position outside the list
  // changes and writes nothing.
  void moveCalculation(int from, int to);
  // Removes the stored list, empties the list and writes it, so the entry
  // exists afterwards and holds an empty array.
  void removeAllCalculations();
  // Writes the selected calculation, or removes its entry when there is none.
  void saveCurrentSelectedCalculation();
  // Writes the current calculation, or removes its entry when there is none.
  void saveCurrentCalculation();

  // The list as stored: one dictionary per entry, in list order.
  platform::plist::Array calculationDictionaries() const;
  static platform::plist::Dictionary encodeCalculation(const engine::Calculation& calculation);

  // The stored history. Every dictionary element becomes a calculation
  // (missing or mistyped fields read empty); other elements are skipped with
  // one console line, and the stored array is left as it is. A missing entry,
  // one that is not an array, or an empty array is rewritten as an empty
  // array.
  std::vector<engine::Calculation> loadCalculations();
  // The calculation under `key`, or none when the entry is missing or not a
  // dictionary.
  std::optional<engine::Calculation> loadStoredCalculation(std::string_view key) const;

 private:
  void writeCalculations();
  void writeSlot(std::string_view key, const std::optional<engine::Calculation>& calculation);
  bool contains(int position) const;

  platform::UserDefaults& userDefaults_;
  // Empty until the history is first asked for; loading may write (see
  // loadCalculations), hence mutable for the const reader.
  mutable std::optional<std::vector<engine::Calculation>> calculations_;
};

}  // namespace screens
