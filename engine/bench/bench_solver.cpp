// Calculations per second of the power solver on one core, over a fixed mix
// of tasks of all five kinds, with the steps collected, formatted and
// written out as JSON the way `pellor calculate --json` does. The goal is at
// least 100,000 calculations per second.
#include "engine/CalculateResultJson.h"
#include "engine/LatexFormat.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexPellor.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"
#include "SolverMix.h"

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
