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
// searched (a number read from text, or a text trimmed, per 16), or per
// four scopes a lookup passes beyond its first eight; a regular
// expression's compilation by what its kind takes at most (see
// patternCompileCost; patterns are at most 1,024 units, the last eight kept
// per runtime), and each of ICU's time units of a search (10,000 steps),
// before it runs, by what the pattern's operations can cost on that subject
// (see patternSearchCost: its length and literal runs, more under case
// folding, the whole subject for a back-reference or for a scan an atomic
// group, a look-around or a possessive quantifier keeps), the unit a search
// ends in by no more than the steps the pattern's shape allows on that
// subject; a search whose first unit may pass the budget is refused with
// error 19. Names are at most 1,024 units, so no
// comparison is long, and nothing is charged twice. So every run ends
// within 3 times the time of a plain counting loop that spends the same
// budget, plus what the system takes to hand out the fresh memory the run
// makes (at most its cells, below). Measured with the heap settings
// pellor-app runs with (huge pages, a 4 MiB pad, large arrays kept in the
// heap; bench_interpreter takes them too), BM_FullBudgetOfCountingLoop
// about 40 ms on a development machine, and each BM_Hostile row as a ratio
// of it in the same run: long number reading 1.3, require and
// getParamValue with a long name 1.2, kept references 1.1, map-key read,
// kept at the cap and comparison with "" 1.0, deep scope chain 0.9, trim
// of a million ideographic spaces 0.8, shrunk kept arrays 0.6 an event,
// backtracking within one time unit 0.5, 1,001-unit literal over the
// longest string 0.4, 100 word boundaries over the longest string, grapheme
// cluster search, atomic scan over 1,024 units and exponential
// backtracking on 21 units 0.3, global growth 0.2 an event, case-folded
// back-reference over 240 units, spliced range, sparse reduce, long-name
// lookup and property-class pattern changing each call 0.1 to 0.2, the
// rest below 0.1 (the back-reference
// over 16,384 units is refused at once); the program that keeps and makes
// the most, BM_PeakResidentOfKeptAndMadeAtTheCaps, 1.2 with its fresh
// memory (without those heap settings, on the development machine's
// virtualised pages, 8 to 11).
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
