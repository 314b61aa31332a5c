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
// searched (a number read from text, per 16), or per four scopes a lookup
// passes beyond its first eight; a regular expression's compilation by
// what its kind takes at most (see patternCompileCost; patterns are at most
// 1,024 units, the last eight kept per runtime). Names are at most 1,024
// units, so no comparison is long, and nothing is charged twice. So every
// run ends within 3 times the time of a plain counting loop that spends the
// same budget (bench_interpreter's BM_Hostile rows against
// BM_FullBudgetOfCountingLoop, about 40 ms on a quiet development machine:
// most rows below 1.6 times, the deep scope chain measured at up to 2.3
// times), plus what the system takes to hand out the fresh memory the run
// makes (at most its cells, below: on the development machine's virtualised
// pages some 6 ms per MiB; with it the program that keeps and makes the
// most, BM_PeakResidentOfKeptAndMadeAtTheCaps, measured at 2.4 times).
//
// Memory. A run makes at most RuntimeLimits::kCellBudget (4,194,304)
// cells, and a runtime carries at most RuntimeLimits::kMaxLiveCells
// (4,194,304) from one run to the next: the collection after each run
// counts what the program keeps, and a program that keeps more is given up
// (collectGarbage). Every structure is charged about one cell per 24
// bytes, and holds at most twice that (a growing array's spare room; an
// array that shrinks below half its room gives the rest back), so a host
// holds at most 8,388,608 cells: under 512 MiB of heap, the ceiling
// (measured: the program that keeps and makes the most peaks at 348 MiB of
// heap and 198 MiB resident, BM_PeakResidentOfKeptAndMadeAtTheCaps).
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
