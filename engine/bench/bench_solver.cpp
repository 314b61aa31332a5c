// Calculations per second of the power solver on one core, over a fixed mix
// of tasks of all five kinds, with the steps collected, formatted and
// written out as JSON the way `pellor calculate --json` does. The goal is at
// least 100,000 calculations per second.
//
// Baseline in the same program: the decimal formatter set up on every call
// (as a naive port would do) against the engine's formatter made once.
#include "engine/CalculateResultJson.h"
#include "engine/LatexFormat.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexPellor.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"
#include "SolverMix.h"

#include <benchmark/benchmark.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <array>
#include <string>
#include <vector>

namespace {

void BM_Calculate(benchmark::State& state) {
  const std::vector<engine::CalculateTask> tasks = bench::solverMix();
  engine::QuexStringOutput output;
  engine::QuexMathOperation operation(output);
  size_t bytes = 0;
  int64_t calculations = 0;
  for (auto _ : state) {
    for (const engine::CalculateTask& task : tasks) {
      auto result = engine::solve(task, operation, output);
      bytes += engine::calculateResultJson(result.value()).size();
      ++calculations;
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["calculations/s"] =
      benchmark::Counter(static_cast<double>(calculations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Calculate);

const double kNumbers[] = {0.1111111111111, 2.0800838230519, -0.16024995, 1234.5, 0.25, 1e-7};

void BM_PlainDecimalText(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : kNumbers) benchmark::DoNotOptimize(engine::plainDecimalText(v, 10));
  }
  state.counters["numbers/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * std::size(kNumbers)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDecimalText);

// Baseline: a new formatter for every number.
void BM_FormatterPerCall(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : kNumbers) {
      UErrorCode status = U_ZERO_ERROR;
      auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                           .precision(icu::number::Precision::maxFraction(10))
                           .roundingMode(UNUM_ROUND_HALFEVEN)
                           .grouping(UNUM_GROUPING_OFF);
      std::string out;
      formatter.formatDouble(v, status).toString(status).toUTF8String(out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["numbers/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * std::size(kNumbers)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FormatterPerCall);

}  // namespace

BENCHMARK_MAIN();
