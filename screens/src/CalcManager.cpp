/*
 * Keeps a list of calculations, with new ones going in front, and two single slots for the current
 * and the selected calculation, all backed by the user defaults. The slots are read on
 * construction, the list on first use and from memory after that. A change to the list writes the
 * whole list back at once, while the slots are plain members that a caller changes and then saves
 * with the matching method. Positions outside the list are ignored.
 */
#include "screens/CalcManager.h"

#include <string>
#include <utility>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "platform/ui/MainQueueLink.h"

namespace screens {

namespace plist = platform::plist;
using engine::Calculation;

CalcManager::CalcManager(platform::UserDefaults& userDefaults) : userDefaults_(userDefaults) {
  currentCalculation = loadStoredCalculation(shell::prefs::kCurrentCalculation);
  currentSelectedCalculation = loadStoredCalculation(shell::prefs::kCurrentSelectedCalculation);
}

CalcManager::CalcManager(shell::ProcessContext& context) : CalcManager(context.standardDefaults()) {}

CalcManager& CalcManager::shared() { return shell::ProcessContext::current().shared<CalcManager>(); }

std::vector<Calculation>& CalcManager::calculations() {
  if (!calculations_) {
    std::vector<Calculation> loaded = loadCalculations();
    // Loading an absent history has already made it, empty.
    if (!calculations_) calculations_ = std::move(loaded);
  }
  return *calculations_;
}

const std::vector<Calculation>& CalcManager::calculations() const {
  // Shares the lazy load of the other overload, so even a first read through a const reference can
  // fill the cache and, with no history stored, write an empty one.
  return const_cast<CalcManager&>(*this).calculations();
}

void CalcManager::addCalculation(Calculation calculation) {
  std::vector<Calculation>& list = calculations();
  list.insert(list.begin(), std::move(calculation));
  writeCalculations();
}

void CalcManager::removeCalculation(int position) {
  if (!contains(position)) return;
  calculations().erase(calculations().begin() + position);
  writeCalculations();
}

void CalcManager::swapCalculations(int first, int second) {
  if (!contains(first) || !contains(second)) return;
  const auto a = static_cast<std::size_t>(first);
  const auto b = static_cast<std::size_t>(second);
  std::vector<Calculation>& list = calculations();
  Calculation atFirst = list[a];
  Calculation atSecond = list[b];
  list[b] = std::move(atFirst);
  writeCalculations();
  list[a] = std::move(atSecond);
  writeCalculations();
}

void CalcManager::moveCalculation(int from, int to) {
  if (!contains(from) || !contains(to)) return;
  std::vector<Calculation>& list = calculations();
  Calculation moved = std::move(list[static_cast<std::size_t>(from)]);
  list.erase(list.begin() + from);
  // The target counts in the list after the removal: moving 0 to 2 in A B C D first leaves B C D
  // and then gives B C A D. With to at the old last index this inserts at the end.
  list.insert(list.begin() + to, std::move(moved));
  writeCalculations();
}

void CalcManager::removeAllCalculations() {
  userDefaults_.remove(shell::prefs::kCalculations);
  // The empty list has to be in place before the write. Encoding goes through calculations(),
  // which would otherwise load again, find nothing stored, and come back here without end.
  calculations_.emplace();
  writeCalculations();
}

void CalcManager::saveCurrentSelectedCalculation() {
  writeSlot(shell::prefs::kCurrentSelectedCalculation, currentSelectedCalculation);
}

void CalcManager::saveCurrentCalculation() { writeSlot(shell::prefs::kCurrentCalculation, currentCalculation); }

plist::Array CalcManager::calculationDictionaries() const {
  plist::Array dictionaries;
  const std::vector<Calculation>& list = calculations();
  dictionaries.reserve(list.size());
  for (const Calculation& calculation : list) dictionaries.emplace_back(encodeCalculation(calculation));
  return dictionaries;
}

plist::Dictionary CalcManager::encodeCalculation(const Calculation& calculation) { return calculation.toDictionary(); }

std::vector<Calculation> CalcManager::loadCalculations() {
  // Decoded where the store keeps it: a long history is not copied first.
  std::vector<Calculation> loaded;
  bool stored = false;
  std::size_t skipped = 0;
  userDefaults_.read(shell::prefs::kCalculations, [&](const plist::Value* value) {
    const plist::Array* elements = value ? value->array() : nullptr;
    // An empty array counts as nothing stored, just like a missing key or a value that is not an
    // array.
    if (!elements || elements->empty()) return;
    stored = true;
    // One element that is not a calculation must not cost the rest of the
    // history: it is skipped, and the stored array stays as it is.
    loaded.reserve(elements->size());
    for (const plist::Value& element : *elements) {
      if (const plist::Dictionary* dictionary = element.dictionary()) {
        loaded.push_back(Calculation::initFromDictionary(*dictionary));
      } else {
        ++skipped;
      }
    }
  });
  if (!stored) {
    // Called after the read has returned, so the callback itself does not change the store.
    removeAllCalculations();
    return {};
  }
  if (skipped > 0) {
    platform::ui::mainQueue().console().print("Calculations: skipped " + std::to_string(skipped) +
                                              " stored entries that are not calculations");
  }
  return loaded;
}

std::optional<Calculation> CalcManager::loadStoredCalculation(std::string_view key) const {
  const std::optional<plist::Dictionary> stored = userDefaults_.dictionary(key);
  if (!stored) return std::nullopt;
  return Calculation::initFromDictionary(*stored);
}

void CalcManager::writeCalculations() { userDefaults_.set(shell::prefs::kCalculations, calculationDictionaries()); }

void CalcManager::writeSlot(std::string_view key, const std::optional<Calculation>& calculation) {
  if (calculation) {
    userDefaults_.set(key, encodeCalculation(*calculation));
  } else {
    // An empty slot removes its key, so that loadStoredCalculation() finds nothing at the next
    // start.
    userDefaults_.remove(key);
  }
}

bool CalcManager::contains(int position) const {
  return position >= 0 && static_cast<std::size_t>(position) < calculations().size();
}

}  // namespace screens
