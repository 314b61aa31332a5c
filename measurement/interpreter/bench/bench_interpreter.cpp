// How long one run can hold the worker queue: programs that spend their
// whole instruction budget, from the cheapest step (a literal) to the
// slowest hostile ones found (long text searches, slow patterns). Each
// iteration is one full budget. Then the hostile programs of
// HostilePrograms.h, one event an iteration through a host, each to be
// compared with the counting loop's full budget (at most three times its
// time), with the peak resident memory of the process while they ran
// (peak_rss_mib), and the load of the largest program a host takes. Then
// the everyday cost, events per second through a host with a renaming
// program, and the most heap a hostile program can hold at once.
//
// The process runs with the heap settings pellor-app runs with (see main),
// so the figures are the application's.

#include "EntityNotation.h"
#include "HostilePrograms.h"
#include "OrdinaryPrograms.h"
#include "StandInModules.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPEventEditing.h"
#include "measurement/interpreter/APMPRuntime.h"

#include "platform/foundation/MallocArenas.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

// Heap accounting for the peak-heap benchmark: every allocation through
// operator new is counted by its usable size.
namespace {
std::atomic<std::size_t> gHeapInUse{0};
std::atomic<std::size_t> gHeapPeak{0};

void* countedAllocation(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  const std::size_t now = gHeapInUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::size_t peak = gHeapPeak.load();
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void countedRelease(void* block) noexcept {
  if (!block) return;
  gHeapInUse.fetch_sub(malloc_usable_size(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void operator delete(void* block) noexcept { countedRelease(block); }
void operator delete[](void* block) noexcept { countedRelease(block); }
void operator delete(void* block, std::size_t) noexcept { countedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { countedRelease(block); }

namespace measurement::interpreter {
namespace {

using testing::EntityNotation;

// (spin body): evaluates its argument until an error ends it.
class SpinCommand : public APMPCommandEvaluator {
 public:
  APMPRuntimeValue evaluateCommand(const Text&, const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const override {
    while (!error) APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    return {};
  }
  std::vector<Text> allSupportedCommands() const override { return {u"spin"}; }
};

// Runs `setup` once, then `program` with a fresh budget per iteration; the
// program must end by using up the budget.
void runFullBudget(benchmark::State& state, const APMPCommandRegistrar* registrar,
                   const char* setup, const char* program) {
  APMPRuntime runtime(registrar);
  APMPError error;
  runtime.executeStatements(EntityNotation::parseAll(setup), error);
  if (error) state.SkipWithError("the set-up failed");
  const std::vector<RuntimeEntity> entities = EntityNotation::parseAll(program);
  for (auto _ : state) {
    runtime.resetInstructionCount();
    error.clear();
    runtime.executeStatements(entities, error);
    if (!error.is(kAPMPErrorBudgetExhausted))
      state.SkipWithError("the program did not use up its budget");
  }
}

void BM_FullBudgetOfLiterals(benchmark::State& state) {
  static APMPCommandRegistrar registrar;
  static bool registered = (registrar.registerEvaluator(std::make_shared<SpinCommand>()), true);
  (void)registered;
  runFullBudget(state, &registrar, "", "(spin 1)");
}
BENCHMARK(BM_FullBudgetOfLiterals)->Unit(benchmark::kMillisecond);

// i = 0; while (true) { i = i + 1 }
void BM_FullBudgetOfCountingLoop(benchmark::State& state) {
  runFullBudget(state, nullptr, "(41 \"i\") (3 \"i\" 0)",
                "(42 true (44) false (46 (3 \"i\" (0 (15 \"i\") 1))))");
}
BENCHMARK(BM_FullBudgetOfCountingLoop)->Unit(benchmark::kMillisecond);

// indexOf of a 500,000-unit needle that never matches in 1,048,576 units.
void BM_FullBudgetOfLongTextSearches(benchmark::State& state) {
  runFullBudget(state, nullptr,
                "(41 \"hay\" \"needle\" \"i\") (3 \"hay\" \"a\") (3 \"i\" 0)"
                " (42 (23 (15 \"i\") 20) (3 \"i\" (0 (15 \"i\") 1)) false"
                "     (46 (3 \"hay\" (0 (15 \"hay\") (15 \"hay\")))))"
                " (3 \"needle\" (0 \"b\" (2 (15 \"hay\") \"slice\" (7 0 500000))))",
                "(42 true (44) false (46 (2 (15 \"hay\") \"indexOf\" (7 (15 \"needle\")))))");
}
BENCHMARK(BM_FullBudgetOfLongTextSearches)->Unit(benchmark::kMillisecond);

// A pattern that backtracks exponentially, each search about a million
// steps.
void BM_FullBudgetOfSlowPatterns(benchmark::State& state) {
  runFullBudget(state, nullptr, "",
                "(42 true (44) false (46 (2 \"aaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))))");
}
BENCHMARK(BM_FullBudgetOfSlowPatterns)->Unit(benchmark::kMillisecond);

// The process's peak resident size so far (VmHWM), and its reset to the
// current size, so each row reports its own peak.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void resetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<APMPEventEditing> loadedHost(benchmark::State& state,
                                             const testing::HostileProgram& hostile) {
  auto editing = std::make_unique<APMPEventEditing>();
  testing::installStandInModules(*editing);
  APMPError error;
  if (!editing->loadProgram(testing::hostileRuntimeProgram(hostile), error))
    state.SkipWithError(("the program did not load: error " + std::to_string(error.code())).c_str());
  return editing;
}

// One event an iteration through a host that loaded the hostile program,
// after `warmUp` untimed events (a program that grows first is timed once
// it has grown).
void BM_HostileProgram(benchmark::State& state, std::size_t which, int warmUp) {
  const testing::HostileProgram hostile = testing::hostilePrograms().at(which);
  resetPeakResident();
  std::unique_ptr<APMPEventEditing> editing = loadedHost(state, hostile);
  const APMPEvent event(testing::sampleEditEvents().front());
  for (int i = 0; i < warmUp; ++i) {
    APMPError error;
    editing->handleEvent(event, error);
  }
  for (auto _ : state) {
    APMPError error;
    editing->handleEvent(event, error);
    benchmark::DoNotOptimize(error);
  }
  state.counters["live_cells"] = static_cast<double>(editing->runtime().state()->liveCells());
  editing.reset();
  state.counters["peak_rss_mib"] = peakResidentMiB();
}

// Fifty events an iteration, each batch on a fresh host (made untimed): a
// program that keeps more on every event is stopped on the way; the time
// is reported per event (us_per_event).
void BM_HostileProgramOverFiftyEvents(benchmark::State& state, std::size_t which) {
  constexpr int kEvents = 50;
  const testing::HostileProgram hostile = testing::hostilePrograms().at(which);
  resetPeakResident();
  const APMPEvent event(testing::sampleEditEvents().front());
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<APMPEventEditing> editing = loadedHost(state, hostile);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) {
      APMPError error;
      editing->handleEvent(event, error);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    editing.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_event"] =
      seconds * 1e6 / (static_cast<double>(state.iterations()) * kEvents);
  state.counters["peak_rss_mib"] = peakResidentMiB();
}

// The most memory a host can be made to hold: a program that keeps as much
// as a runtime may carry from event to event, in arrays whose storage is
// twice what they hold (an array of 524,289 slots that gets one more), and
// on every event makes as much again, kept until the run ends. One event an
// iteration after the growth (untimed); its peak resident size is the
// figure that counts, measured in a process of its own:
// --benchmark_filter='PeakResident'.
void BM_PeakResidentOfKeptAndMadeAtTheCaps(benchmark::State& state) {
  const char* const kProgram =
      "(41 \"reg\" \"keep\" \"grow\")"
      " (3 \"reg\" (require \"internal.registerCallback\")) (3 \"keep\" (7))"
      // grow(list): while the cells allow, a doubled array of 524,290 slots.
      " (3 \"grow\" (51 \"\" (7 \"list\")"
      "   (42 true (44) false (46 (41 \"a\") (3 \"a\" (7)) (43 (15 \"a\") 524288 0)"
      "                          (2 (15 \"a\") \"push\" (7 1))"
      "                          (2 (15 \"list\") \"push\" (7 (15 \"a\")))))))"
      // Kept: seven such arrays (3.7 million cells), one an event; then
      // every run makes as many more as its creation budget pays for.
      " (reg 0 (51 \"\" (7 \"e\")"
      "   (22 (23 (16 (15 \"keep\") \"length\") 7)"
      "       (46 (41 \"a\") (3 \"a\" (7)) (43 (15 \"a\") 524288 0) (2 (15 \"a\") \"push\" (7 1))"
      "           (2 (15 \"keep\") \"push\" (7 (15 \"a\")))))"
      "   (41 \"made\") (3 \"made\" (7)) (grow (15 \"made\")))"
      "  (8 \"type\" \"edit\"))";
  auto editing = std::make_unique<APMPEventEditing>();
  testing::installStandInModules(*editing);
  APMPError error;
  if (!editing->loadProgram(RuntimeProgram{EntityNotation::parseAll(kProgram), {}}, error))
    state.SkipWithError("the program did not load");
  const APMPEvent event(testing::sampleEditEvents().front());
  for (int i = 0; i < 8; ++i) {
    error.clear();
    editing->handleEvent(event, error);
  }
  if (editing->runtime().state()->liveCells() < 3'500'000)
    state.SkipWithError("the program did not keep what it may");
  std::size_t peakHeap = 0;
  for (auto _ : state) {
    error.clear();
    gHeapPeak.store(gHeapInUse.load());
    editing->handleEvent(event, error);
    peakHeap = std::max(peakHeap, gHeapPeak.load());
    if (!error.is(kAPMPErrorResourceLimit)) state.SkipWithError("the run did not reach its cells");
  }
  state.counters["live_cells"] = static_cast<double>(editing->runtime().state()->liveCells());
  state.counters["peak_heap_mib"] = static_cast<double>(peakHeap) / (1 << 20);
  state.counters["peak_rss_mib"] = peakResidentMiB();
}
BENCHMARK(BM_PeakResidentOfKeptAndMadeAtTheCaps)->Unit(benchmark::kMillisecond);

// The largest program a host takes: 32,768 entities with 256 KiB of text,
// nearly all of it one function's body (converted, never run), then a
// loop that spends the rest of the load's budget. One load an iteration on
// a fresh host (made untimed); the heap the load held at most above what
// was in use before (peak_heap_mib), the plain program it was handed
// (program_mib) and the process's peak resident size.
void BM_LoadOfLargestProgram(benchmark::State& state) {
  // Each statement is two entities and 16 bytes of text.
  std::string program = "(50 \"f\" (7)";
  const std::uint64_t statements = (RuntimeLimits::kMaxProgramEntities - 12) / 2;
  for (std::uint64_t i = 0; i < statements; ++i) program += " (15 \"abcdefghijklmn\")";
  program += ") (42 true (44) false (46 1))";
  const std::size_t unbuilt = gHeapInUse.load();
  const RuntimeProgram largest{EntityNotation::parseAll(program), {}};
  state.counters["program_mib"] = static_cast<double>(gHeapInUse.load() - unbuilt) / (1 << 20);
  resetPeakResident();
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto editing = std::make_unique<APMPEventEditing>();
    const std::size_t before = gHeapInUse.load();
    gHeapPeak.store(before);
    state.ResumeTiming();
    APMPError error;
    editing->loadProgram(largest, error);
    if (!error.is(kAPMPErrorBudgetExhausted)) state.SkipWithError("the load did not spend its budget");
    state.PauseTiming();
    peak = std::max(peak, gHeapPeak.load() - before);
    editing.reset();
    state.ResumeTiming();
  }
  state.counters["peak_heap_mib"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_rss_mib"] = peakResidentMiB();
}
BENCHMARK(BM_LoadOfLargestProgram)->Unit(benchmark::kMillisecond);

void registerHostilePrograms() {
  const std::vector<testing::HostileProgram> programs = testing::hostilePrograms();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string name = std::string("BM_Hostile/") + programs[i].name;
    if (std::string(programs[i].name) == "global growth" ||
        std::string(programs[i].name) == "shrunk kept arrays") {
      benchmark::RegisterBenchmark(name.c_str(), BM_HostileProgramOverFiftyEvents, i)
          ->Unit(benchmark::kMillisecond);
    } else {
      // The programs that keep what they may grow for a few events first.
      const std::string programName = programs[i].name;
      const int warmUp = programName == "kept at the cap" ? 10 : programName == "kept references" ? 30 : 0;
      benchmark::RegisterBenchmark(name.c_str(), BM_HostileProgram, i, warmUp)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// The everyday programs of OrdinaryPrograms.h, one event an iteration, with
// the share of the budget each event used (budget_used_pct), to be set
// beside the hostile ones: a bound must not cost what it guards.
void BM_OrdinaryProgram(benchmark::State& state, std::size_t which) {
  const testing::OrdinaryProgram ordinary = testing::ordinaryPrograms().at(which);
  APMPEventEditing editing;
  testing::installStandInModules(editing);
  APMPError error;
  if (!editing.loadProgram(testing::ordinaryRuntimeProgram(ordinary), error))
    state.SkipWithError("the program did not load");
  const APMPEvent event(ordinary.event);
  for (auto _ : state) {
    error.clear();
    if (!editing.handleEvent(event, error)) state.SkipWithError("the event was not edited");
  }
  state.counters["budget_used_pct"] = 100.0 *
                                       static_cast<double>(editing.runtime().state()->instructionCount()) /
                                       RuntimeLimits::kInstructionBudget;
}

void registerOrdinaryPrograms() {
  const std::vector<testing::OrdinaryProgram> programs = testing::ordinaryPrograms();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string name = std::string("BM_Ordinary/") + programs[i].name;
    benchmark::RegisterBenchmark(name.c_str(), BM_OrdinaryProgram, i)->Unit(benchmark::kMicrosecond);
  }
}

// An edit callback that renames every event, as a configuration's program
// typically does; one iteration is one event.
void BM_HandleEventWithRenameProgram(benchmark::State& state) {
  APMPEventEditing editing;
  testing::installStandInModules(editing);
  RuntimeProgram program;
  program.instructions = EntityNotation::parseAll(
      "(52 \"reg\" (require \"internal.registerCallback\"))"
      " (reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setEventName\" (7 \"renamed\")) (36 0)) (8 \"type\" \"edit\"))");
  APMPError error;
  if (!editing.loadProgram(program, error)) state.SkipWithError("the program did not load");
  const APMPEvent event(testing::sampleEditEvents().front());
  for (auto _ : state) {
    error.clear();
    if (!editing.handleEvent(event, error)) state.SkipWithError("the event was not renamed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleEventWithRenameProgram);

// Hostile programs that hold as much as the limits let them, each with the
// full budget: the largest arrays, the largest strings, and as many small
// maps as the creation budget pays for, all kept reachable. Reports the
// heap each run held at most above what was in use before
// (peak_heap_bytes), the largest of the set being the figure that counts.
void runHoldingAll(benchmark::State& state, const char* program) {
  const std::vector<RuntimeEntity> entities = EntityNotation::parseAll(program);
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = gHeapInUse.load();
    gHeapPeak.store(before);
    {
      APMPRuntime runtime;
      APMPError error;
      runtime.executeStatements(entities, error);
      if (!error.is(kAPMPErrorResourceLimit) && !error.is(kAPMPErrorBudgetExhausted))
        state.SkipWithError("the program did not reach a limit");
    }
    peak = std::max(peak, gHeapPeak.load() - before);
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

void BM_PeakHeapOfLargestArrays(benchmark::State& state) {
  runHoldingAll(state,
                "(41 \"keep\" \"a\") (3 \"keep\" (7))"
                " (42 true (44) false (46 (3 \"a\" (7)) (43 (15 \"a\") 1048575 0)"
                "                       (2 (15 \"keep\") \"push\" (7 (15 \"a\")))))");
}
BENCHMARK(BM_PeakHeapOfLargestArrays)->Unit(benchmark::kMillisecond);

void BM_PeakHeapOfLargestStrings(benchmark::State& state) {
  runHoldingAll(state,
                "(41 \"keep\" \"s\" \"i\") (3 \"keep\" (7)) (3 \"s\" \"a\") (3 \"i\" 0)"
                " (42 (23 (15 \"i\") 19) (3 \"i\" (0 (15 \"i\") 1)) false (46 (3 \"s\" (0 (15 \"s\") (15 \"s\")))))"
                " (42 true (44) false (46 (2 (15 \"keep\") \"push\" (7 (0 (15 \"s\") (15 \"s\"))))))");
}
BENCHMARK(BM_PeakHeapOfLargestStrings)->Unit(benchmark::kMillisecond);

void BM_PeakHeapOfCreationBudgetInMaps(benchmark::State& state) {
  runHoldingAll(state,
                "(41 \"keep\") (3 \"keep\" (7))"
                " (42 true (44) false (46 (2 (15 \"keep\") \"push\" (7 (8 \"k\" 1)))))");
}
BENCHMARK(BM_PeakHeapOfCreationBudgetInMaps)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace measurement::interpreter

// pellor starts pellor-app with its heap tunables in front of the user's
// own; the C library reads them only from the environment at start, so the
// benchmark starts itself once more with them (and a mark that it did).
// pellor-app then asks for one malloc arena.
constexpr const char* kRestartedMark = "PELLOR_BENCH_HEAP_SETTINGS";

int main(int argc, char** argv) {
  if (std::getenv(kRestartedMark) == nullptr) {
    std::string tunables(platform::kApplicationHeapTunables);
    if (const char* own = std::getenv("GLIBC_TUNABLES"); own != nullptr && *own)
      (tunables += ':') += own;
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::setenv(kRestartedMark, "1", 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "bench_interpreter: runs without pellor-app's heap settings\n");
  }
  platform::useOneMallocArena();
  measurement::interpreter::registerHostilePrograms();
  measurement::interpreter::registerOrdinaryPrograms();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
