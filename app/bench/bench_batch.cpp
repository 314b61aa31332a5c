// Tasks per second of `pellor calculate --batch`, in process: JSON task lines
// in, JSON result lines out, over the solver benchmark's mix. Beside it, the
// same mix solved and written as JSON without the reading, as bench_solver
// does; the batch path should stay within 1.5 times of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "SolverMix.h"
#include "app/Cli.h"
#include "engine/CalculateResultJson.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"

namespace {

constexpr int kRounds = 200;  // times the mix stands in one batch

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t bytes = 0;

 protected:
  int overflow(int c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::uint64_t>(n);
    return n;
  }
};

std::string batchInput() {
  static const char* kNames[] = {"a", "b", "c1", "c2", "x", "y"};
  std::string lines;
  for (int round = 0; round < kRounds; ++round) {
    for (const bench::MixTask& task : bench::kMix) {
      lines += "{\"kind\":" + std::to_string(task.kind) + ",\"operator\":" + std::to_string(task.operatorIndex) +
               ",\"fields\":{";
      bool first = true;
      for (size_t i = 0; i < task.texts.size(); ++i) {
        if (!*task.texts[i]) continue;
        lines += std::string(first ? "" : ",") + "\"" + kNames[i] + "\":\"" + task.texts[i] + "\"";
        first = false;
      }
      lines += "}}\n";
    }
  }
  return lines;
}

void BM_Batch(benchmark::State& state) {
  const std::string input = batchInput();
  const std::vector<std::string> args = {"pellor", "calculate", "--batch"};
  CountingBuffer sink;
  std::ostream out(&sink), err(&sink);
  std::int64_t tasks = 0;
  for (auto _ : state) {
    std::istringstream in(input);
    if (app::runCli(args, in, out, err) != 0) state.SkipWithError("the batch failed");
    tasks += kRounds * static_cast<std::int64_t>(std::size(bench::kMix));
  }
  benchmark::DoNotOptimize(sink.bytes);
  state.counters["tasks/s"] = benchmark::Counter(static_cast<double>(tasks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond);

// The baseline: the same tasks solved and written, without reading JSON.
void BM_SolveAndWrite(benchmark::State& state) {
  const std::vector<engine::CalculateTask> tasks = bench::solverMix();
  engine::QuexStringOutput output;
  engine::QuexMathOperation operation(output);
  std::uint64_t bytes = 0;
  std::int64_t count = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (const engine::CalculateTask& task : tasks) {
        bytes += engine::calculateResultJson(engine::solve(task, operation, output).value()).size() + 1;
        ++count;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["tasks/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SolveAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
