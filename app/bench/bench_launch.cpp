// How long pellor takes from exec to exit, as whole processes: --version,
// one calculate, and --headless (launch, first activation, the view tree)
// on a fresh container, on a second start and on a container holding 1,000
// history entries as the application stores them. Each iteration is one
// process; its wall time is the figure. Goals on one quiet core (pin with
// taskset -c N): --headless with 1,000 entries <= 60 ms, calculate <= 15 ms,
// --version <= 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/testing/Program.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "content/Names.h"

namespace {

namespace fs = std::filesystem;
namespace plist = platform::plist;

constexpr int kHistoryEntries = 1000;

// Runs pellor with `args`; answers the exit status (-1 when it did not
// exit).
int run(const std::vector<std::string>& args) { return app::testing::run(app::testing::pellor(args)).status; }

// Times one process a iteration.
void timeRuns(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = run(args);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError(("pellor exited with " + std::to_string(status)).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

// The measurement component's keychain stays with the benchmark's folders.
const platform::TemporaryDirectory& home() {
  static const platform::TemporaryDirectory folder("bench-launch");
  static const bool set = [] {
    return setenv("PELLOR_KEYCHAIN", (folder.path() / "keychain.plist").c_str(), 1) == 0;
  }();
  (void)set;
  return folder;
}

std::vector<std::string> headlessIn(const fs::path& container) {
  return {"--container", container.string(), "--headless"};
}

// The preferences file holding the history, after a first start.
fs::path historyFile(const fs::path& container) {
  for (const auto& entry : fs::directory_iterator(container / "Library" / "Preferences")) {
    auto list = plist::readXmlFile(entry.path());
    if (list && list.value().find(shell::prefs::kCalculations)) return entry.path();
  }
  throw std::runtime_error("no history after a first start in " + container.string());
}

// A container after a first start whose history holds `entries` copies of
// the example, each with its own input, as the application writes them.
fs::path containerWithHistory(const std::string& name, int entries) {
  const fs::path container = home().path() / name;
  if (run(headlessIn(container)) != 0) throw std::runtime_error("the first start failed");
  if (entries <= 1) return container;
  const fs::path file = historyFile(container);
  plist::Value list = plist::readXmlFile(file).value();
  plist::Dictionary& values = *list.dictionary();
  plist::Array& history = *values.at(shell::prefs::kCalculations).array();
  const plist::Value example = history.at(0);
  history.clear();
  for (int i = 0; i < entries; ++i) {
    plist::Value entry = example;
    if (plist::Dictionary* fields = entry.dictionary()) {
      for (auto& [key, value] : *fields) {
        if (const std::string* text = value.string(); text && key.find("latex") != std::string::npos) {
          value = *text + " + " + std::to_string(i);
        }
      }
    }
    history.push_back(std::move(entry));
  }
  if (!plist::writeXmlFile(file, list)) throw std::runtime_error("cannot write the history");
  return container;
}

void BM_Version(benchmark::State& state) {
  home();
  timeRuns(state, {"--version"});
}
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CalculateOneTask(benchmark::State& state) {
  home();
  timeRuns(state, {"calculate", "--kind", "0", "--a", "2", "--c1", "2", "--x", "3"});
}
BENCHMARK(BM_CalculateOneTask)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HeadlessFreshContainer(benchmark::State& state) {
  const fs::path folder = home().path() / "fresh";
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path container = folder / std::to_string(n++);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const int status = run(headlessIn(container));
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("pellor --headless failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_HeadlessFreshContainer)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HeadlessSecondStart(benchmark::State& state) {
  timeRuns(state, headlessIn(containerWithHistory("second", 1)));
}
BENCHMARK(BM_HeadlessSecondStart)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HeadlessThousandEntries(benchmark::State& state) {
  timeRuns(state, headlessIn(containerWithHistory("thousand", kHistoryEntries)));
}
BENCHMARK(BM_HeadlessThousandEntries)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
