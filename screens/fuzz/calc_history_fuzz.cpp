// Reads arbitrary bytes as the standard preferences file and loads the
// calculation history from it as the program does at start, then works the
// history as the history screen does. Input: operation bytes, a NUL, then
// the file's text (without a NUL, all of it is the file).
//
// Beyond not crashing: every stored dictionary becomes one calculation and
// nothing else does; the history entry exists as an array afterwards; a
// calculation written and read again is the same calculation; removing,
// exchanging, moving and selecting entries do what they say (positions
// outside the list change nothing) and the stored array always matches the
// list; what is saved to the file loads again as the same history.
#include "screens/CalcManager.h"

#include "content/Names.h"
#include "engine/Calculation.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/preferences/PreferencesNames.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/MainQueueLink.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace plist = platform::plist;
namespace prefs = shell::prefs;
using engine::Calculation;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kDomain = "org.pellor.history";

struct Harness {
  Harness() {
    console.setSink([](const platform::ConsoleLine&) {});
    platform::ui::setMainQueue(&queue);
    (void)container.createStandardDirectories();
  }

  // Writes wait on a clock that never moves: only synchronize() writes.
  std::unique_ptr<platform::UserDefaults> open() {
    return std::make_unique<platform::UserDefaults>(std::string(kDomain), container,
                                                    platform::UserDefaultsOptions{&queue, &console});
  }

  platform::TemporaryDirectory directory{"calc_history_fuzz"};
  platform::Container container{directory.path()};
  platform::ManualClock clock;
  platform::Console console;
  platform::MainQueue queue{platform::QueueOptions{&clock, &console}};
};

Harness& harness() {
  static platform::NoDestructor<Harness> instance;
  return *instance;
}

// The stored history as the list says it must be. Until an operation has
// changed the list, the store leaves the file's own entries as they were
// (unknown keys and all): nothing is written when nothing changed.
void checkStored(const screens::CalcManager& store, const std::optional<plist::Value>& untouched) {
  const auto stored = store.userDefaults().object(prefs::kCalculations);
  check(stored && stored->array());
  check(*stored->array() == store.calculationDictionaries() ||
        (untouched && *stored == *untouched));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view operations = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view file = nul == std::string_view::npos ? input : input.substr(nul + 1);

  // The file in place of the last one. A file the domain refused was moved
  // aside to the first free "<file>.corrupt" name; removing that one keeps
  // the folder as a fresh one would be, without listing it every input.
  const auto path = h.container.preferencesDirectory() / (std::string(kDomain) + ".plist");
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(path) += platform::kCorruptFileSuffix, ignored);
  std::ofstream(path, std::ios::binary) << file;
  auto defaults = h.open();

  // What the file holds, before the store looks at it.
  const auto stored = defaults->object(prefs::kCalculations);
  std::size_t dictionaries = 0;
  if (stored && stored->array()) {
    for (const plist::Value& element : *stored->array()) dictionaries += element.dictionary() ? 1 : 0;
  }

  screens::CalcManager store(*defaults);
  check(store.calculations().size() == dictionaries);
  check(defaults->object(prefs::kCalculations) && defaults->object(prefs::kCalculations)->array());
  for (const Calculation& calculation : store.calculations()) {
    check(Calculation::initFromDictionary(screens::CalcManager::encodeCalculation(calculation)) == calculation);
  }
  if (dictionaries > 0) check(*defaults->object(prefs::kCalculations) == *stored);

  // The history screen's operations, two bytes each, against a model list.
  std::vector<Calculation> model = store.calculations();
  const std::optional<plist::Value> asLoaded = defaults->object(prefs::kCalculations);
  bool listChanged = false;
  for (std::size_t i = 0; i + 1 < operations.size(); i += 2) {
    const auto span = static_cast<int>(model.size()) + 4;
    const int first = static_cast<unsigned char>(operations[i]) / 4 % span - 2;
    const int second = static_cast<unsigned char>(operations[i + 1]) % span - 2;
    const auto inside = [&](int position) { return position >= 0 && position < static_cast<int>(model.size()); };
    switch (operations[i] % 4) {
      case 0:
        store.removeCalculation(first);
        if (inside(first)) {
          model.erase(model.begin() + first);
          listChanged = true;
        }
        break;
      case 1:
        store.swapCalculations(first, second);
        if (inside(first) && inside(second)) {
          std::swap(model[first], model[second]);
          listChanged = true;
        }
        break;
      case 2:
        store.moveCalculation(first, second);
        if (inside(first) && inside(second)) {
          Calculation moved = model[first];
          model.erase(model.begin() + first);
          model.insert(model.begin() + second, std::move(moved));
          listChanged = true;
        }
        break;
      default:
        store.currentSelectedCalculation =
            inside(first) ? std::optional<Calculation>(model[first]) : std::nullopt;
        store.saveCurrentSelectedCalculation();
        check(store.loadStoredCalculation(prefs::kCurrentSelectedCalculation) == store.currentSelectedCalculation);
        break;
    }
    check(store.calculations() == model);
    checkStored(store, listChanged ? std::nullopt : asLoaded);
  }

  // Saved to the file and loaded again, the history is the same.
  check(defaults->synchronize());
  defaults = h.open();
  screens::CalcManager again(*defaults);
  check(again.calculations() == model);
  check(again.currentSelectedCalculation == store.currentSelectedCalculation);
  return 0;
}
