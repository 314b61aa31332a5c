#pragma once

// The interpreter of event-editing programs. Programs arrive with the remote
// configuration and are not trusted, so every run (the load, then one run
// an event) is bounded in time, memory and output, whatever the program:
//
// Time. A run does at most RuntimeLimits::kInstructionBudget (1,000,000)
// instructions' worth of work, then fails with error 18. An evaluation is
// one instruction, and bulk work is charged as it is done, before the work
// where it cannot be stopped: one instruction an element or index passed
// (holes included), or per 64 text units copied, compared, converted or
// searched (a number read from text, or a text trimmed, per 16; a text
// case-mapped per 2), or per four scopes a lookup passes beyond its first
// eight. Names are at most 1,024 units, so no comparison is long, and
// nothing is charged twice.
//
// Native work is metered, not modelled (NativeWork): a regular
// expression's search pays, as it happens, what ICU reports (each time
// unit of 10,000 steps 1,000 instructions, the text its scan for a start
// passed or it fetched as text work), and what it took by the clock, one
// instruction per 40 ns (the counting loop's time per instruction); it is
// stopped once the budget is spent, within the step it is in (a text
// longer than 256 units reaches ICU in pieces, each reported). A call over
// within 100 us is timed by the monotonic clock; a longer one by its
// thread's CPU clock, which a busy machine does not inflate. A pattern's
// compilation, which cannot be interrupted, is paid before it begins by
// what its kind takes at most (see patternCompileCost; patterns are at
// most 1,024 units, the last eight kept per runtime), and by the clock for
// what it took beyond; case mapping, and splitting, trimming, searching
// and number reading of texts of 4,096 units or more, by the clock too,
// beyond their units. So every run ends
// within 3 times the time of a plain counting loop that spends the same
// budget, plus what the system takes to hand out the fresh memory the run
// makes (at most its cells, below). Measured with the heap settings
// pellor-app runs with (huge pages, a 4 MiB pad, large arrays kept in the
// heap; bench_interpreter takes them too), BM_FullBudgetOfCountingLoop
// 35 to 65 ms on a development machine (its speed varies from run to run;
// native work, charged by its time, does not follow it), and each
// BM_Hostile row as a ratio of it in the same run (loop 65 ms): the
// 1,024-unit literal over changing lengths 1.4, its case-folded Greek form
// 1.3, require and getParamValue with a long name 1.2, the trivial match
// loop 1.1, kept references, map-key read, comparison with "" and kept at
// the cap 0.8 to 0.9, deep scope chain 0.7, grapheme cluster search 0.7,
// every other search (back-references, long literals, atomic and
// look-ahead scans, word boundaries, backtracking, first-character scans
// over Greek) 0.6, trim and long number reading 0.6, global growth 0.65
// for fifty events, shrunk kept arrays 0.35 an event, upper-casing Greek
// 0.3, the rest 0.15 or less; with the loop at 38 ms, the highest 1.7. The
// program that keeps and makes the most,
// BM_PeakResidentOfKeptAndMadeAtTheCaps, 1.2 with its fresh memory
// (without those heap settings, on the development machine's virtualised
// pages, 8 to 11). Ordinary programs (BM_Ordinary) use 0.1 to 3.2 % of a
// budget an event.
//
// Load. A program carries at most RuntimeLimits::kMaxProgramEntities
// (32,768) entities and kMaxProgramTextBytes (256 KiB) of text, nested at
// most kMaxEntityDepth (256) levels below its top; a deeper one is refused
// with error 19 as it is converted, a larger one before anything of it is
// copied, and converting it is paid from the load's budget before anything
// runs. So a
// load ends within the time above too, and holds its program's values
// besides what it makes: the largest, BM_LoadOfLargestProgram, 0.5 times
// the counting loop and 4.6 MiB of heap (the plain program the host is
// handed holds about as much again).
//
// Memory. A run makes at most RuntimeLimits::kCellBudget (4,194,304)
// cells, and a runtime carries at most RuntimeLimits::kMaxLiveCells
// (4,194,304) from one run to the next: the collection after each run
// counts what the program keeps, and a program that keeps more is given up
// (collectGarbage). Every structure is charged about one cell per 24
// bytes, and holds at most twice that (a growing array's spare room; an
// array that shrinks below half its room gives the rest back), so a host
// holds at most 8,388,608 cells besides its program: under 512 MiB of
// heap, the ceiling (measured: the program that keeps and makes the most
// peaks at 348 MiB of heap and 225 MiB resident,
// BM_PeakResidentOfKeptAndMadeAtTheCaps).
//
// Output. A run's log calls after the first 100 are dropped, and a
// message and each context are cut to 1,024 units; a run creates at most
// 1,000 events, their parameters charged as cells.

#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/RuntimeEntity.h"
#include "measurement/interpreter/RuntimeState.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace measurement::interpreter {

class APMPCommandRegistrar;

// Makes a module when a program first asks for it; nothing means it could
// not.
using ModuleCreator = std::function<std::optional<APMPRuntimeValue>()>;

// Module name -> creator.
class APMPDynamicProvider {
 public:
  // An empty creator removes the name.
  void setModuleCreator(ModuleCreator creator, const std::string& name);
  // No creator: the undefined value, no error. A creator answering
  // nothing: error 15.
  APMPRuntimeValue moduleForName(const std::string& name, APMPError& error) const;

 private:
  std::map<std::string, ModuleCreator, std::less<>> creators_;
};

// One interpreter: its scopes, modules, collector and budget. Used by one
// thread at a time.
class APMPRuntime {
 public:
  // `registrar` null: the shared one with the whole language.
  explicit APMPRuntime(const APMPCommandRegistrar* registrar = nullptr);
  // Empties every object the program made, so cycles it built are freed.
  ~APMPRuntime();
  APMPRuntime(const APMPRuntime&) = delete;
  APMPRuntime& operator=(const APMPRuntime&) = delete;

  // Sent with the configuration fetch and answered by "getVersion".
  static std::int64_t runtimeVersion() { return 0; }

  void setModuleCreator(ModuleCreator creator, const std::string& name);
  const std::shared_ptr<APMPDynamicProvider>& moduleProvider() const { return provider_; }

  // Converts and runs each entity in the global scope; a control value
  // does not stop the list. The first error ends it (undefined). A spent
  // runtime runs nothing: error 19.
  APMPRuntimeValue executeStatements(const std::vector<RuntimeEntity>& entities, APMPError& error);
  // A new child of the global scope for one run.
  std::shared_ptr<APMPScope> getRunScope(APMPError& error);

  // Evaluations since the last reset. The counter is the runtime's own, out
  // of the programs' reach.
  std::int32_t getInstructionCount(APMPError& error) const;
  void resetInstructionCount();

  const std::shared_ptr<APMPScope>& initialScope() const { return rootScope_; }
  const std::shared_ptr<APMPScope>& globalScope() const { return globalScope_; }
  APMPObjectManager& objectManager() { return objectManager_; }
  const RuntimeStatePtr& state() const { return state_; }
  void addGarbageCollectionRoot(const std::shared_ptr<APMPMarkable>& root) {
    objectManager_.addRoot(root);
  }
  // Collects and notes the cells the program keeps (state()->liveCells()).
  // A program that keeps more than RuntimeLimits::kMaxLiveCells is given
  // up for good: the runtime empties everything it holds, as when it ends,
  // and is spent (every later run fails with error 19); false then.
  bool collectGarbage();

 private:
  // Empties every object the program made and every binding.
  void releaseEverything();

  RuntimeStatePtr state_;
  APMPObjectManager objectManager_;
  std::shared_ptr<APMPScope> rootScope_;
  std::shared_ptr<APMPScope> globalScope_;
  std::shared_ptr<APMPDynamicProvider> provider_ = std::make_shared<APMPDynamicProvider>();
};

// Binds what every runtime offers programs (the "require" function and the
// built-in modules).
void assembleRuntimeModules(APMPRuntime& runtime);

}  // namespace measurement::interpreter
