// Reading and writing a large XML property list: a calculator history of
// 1,000 entries (about 735 KB) as the preferences keep it, read by readXml
// (the quick path for the writer's own form) beside the same document read
// through expat alone, and written back with the size of its last writing as
// the hint, as the preferences write it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "PlistReading.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"

namespace {

namespace plist = platform::plist;

constexpr int kEntries = 1000;

// One history entry as the calculator stores it, its formula made unique.
plist::Value entry(int i) {
  plist::Dictionary input{{"aTextField", "2"},  {"bTextField", "2/3"}, {"c1TextField", "-1"},
                          {"c2TextField", "3"}, {"xTextField", ""},    {"yTextField", "3"}};
  plist::Dictionary setup{{"appKey", "PLR"},
                          {"inputCalculationSelection", 4},
                          {"inputCalculationSelection2", 3}};
  return plist::Dictionary{
      {"inputParameters", std::move(input)},
      {"latexString", "(-1 \\cdot x^{2}) : (3 \\cdot 3^{\\frac{2}{3}}) + " + std::to_string(i)},
      {"setupParameter", std::move(setup)},
      {"solutionSteps", plist::Array{}},
  };
}

const std::string& historyDocument() {
  static const std::string document = [] {
    plist::Array history;
    for (int i = 0; i < kEntries; ++i) history.push_back(entry(i));
    const plist::Value list = plist::Dictionary{{"Calculations", std::move(history)},
                                                {"counterForRating", 4},
                                                {"isExampleCalculationSeeded", true}};
    return plist::writeXml(list).value();
  }();
  return document;
}

void BM_ReadHistory(benchmark::State& state) {
  const std::string& document = historyDocument();
  for (auto _ : state) {
    platform::Result<plist::Value> value = plist::readXml(document);
    if (!value) {
      state.SkipWithError(value.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

// The baseline: the general reader the quick path stands in for.
void BM_ReadHistoryThroughExpat(benchmark::State& state) {
  const std::string& document = historyDocument();
  for (auto _ : state) {
    platform::Result<plist::Value> value = plist::detail::readXmlThroughExpat(document);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ReadHistoryThroughExpat)->Unit(benchmark::kMillisecond);

void BM_WriteHistory(benchmark::State& state) {
  const std::string& document = historyDocument();
  const plist::Value value = plist::readXml(document).value();
  for (auto _ : state) {
    platform::Result<std::string> written = plist::writeXml(value, document.size());
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_WriteHistory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
