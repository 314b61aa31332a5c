#pragma once

#include "measurement/interpreter/APMPError.h"

#include "measurement/wire/NANOCodec.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace measurement::interpreter {

class APMPCommandRegistrar;
class APMPObjectManager;
namespace detail {
class PatternCache;
}

// What one program may use. Programs come from the server, so every size a
// program controls has a bound, checked before anything is allocated.
struct RuntimeLimits {
  // Evaluations (and bulk work, see chargeWork) between two resets.
  static constexpr std::int64_t kInstructionBudget = 1'000'000;
  // Elements of one array; an index or length beyond is an invalid length.
  static constexpr std::uint64_t kMaxArrayLength = 1'048'576;
  // UTF-16 units of one string.
  static constexpr std::uint64_t kMaxStringLength = 1'048'576;
  // Array slots, string units and map entries created between two resets.
  static constexpr std::uint64_t kCellBudget = 4'194'304;
  // Bulk work is charged one instruction per this many text units.
  static constexpr std::uint64_t kTextUnitsPerInstruction = 64;
  // Cells charged for each new array, map, function or scope, whatever it
  // holds, so a program cannot make unbounded numbers of empty ones. A cell
  // stands for about 24 bytes (an array slot); with the charges per object,
  // per map entry and per string no structure takes more than about 48
  // bytes a cell.
  static constexpr std::uint64_t kCellsPerObject = 8;
  // Cells for each new string besides its units, and for each map entry
  // besides its name's units.
  static constexpr std::uint64_t kCellsPerString = 2;
  static constexpr std::uint64_t kCellsPerEntry = 4;
  // Statements evaluated inside one another (recursion included): far
  // below what overflows a worker thread's stack.
  static constexpr int kMaxEvaluationDepth = 1024;
  // Entity trees converted into statements (a top-level entity is level 0;
  // the wire decoder takes a served program's entities to the same depth),
  // and plain objects converted either way.
  static constexpr int kMaxEntityDepth = kNANOMaxProgramDepth;
  static constexpr int kMaxPlainObjectDepth = 64;
  // Arrays joined inside one another (a join of a join of ...).
  static constexpr int kMaxJoinDepth = 256;
  // Structural equality looks this deep, then answers "not equal".
  static constexpr int kMaxEqualityDepth = 256;
  // UTF-16 units of a name: of a variable, a property, a parameter, a
  // function, a module, an event or an event parameter. A longer name is
  // never stored (error 19), so a lookup never compares more than this.
  static constexpr std::uint64_t kMaxNameLength = 1024;
  // UTF-16 units of a regular expression a program searches with; a longer
  // one is error 19. Compiling costs grow faster than the pattern (some
  // constructs make ICU's compiler quadratic), so only a bound on the
  // length bounds the one step that cannot be interrupted.
  static constexpr std::uint64_t kMaxPatternLength = 1024;
  // Native work (ICU's searches, compilations and case mappings, long
  // texts split, trimmed, searched or read as numbers) is charged what it
  // took: its thread's CPU time, one instruction per this many
  // nanoseconds, the counting loop's time per instruction in the release
  // build. So native work can take no longer than the evaluations the same
  // budget pays for, whatever its shape.
  static constexpr std::uint64_t kNativeNanosecondsPerInstruction = 40;
  // What a search reports is charged as it happens, whatever the clock
  // says: each of ICU's time units (10,000 steps; no step takes under 4
  // ns), and the text its scan for a start passed or it fetched, as text
  // work.
  static constexpr std::uint64_t kInstructionsPerTimeUnit = 1'000;
  // Native work on texts shorter than this is charged by its units alone
  // (as measured at its slowest): reading the CPU clock would cost more
  // than the work. Searches are always clocked.
  static constexpr std::uint64_t kClockedTextUnits = 4'096;
  // Case mapping through ICU takes up to 20 ns a unit (Greek, sharp s,
  // the final sigma): charged as this many text units a unit.
  static constexpr std::uint64_t kCaseMappingUnits = 32;
  // Steps of bulk work that touch no text count as this many text units
  // (four to an instruction): a scope a name lookup passes, a parameter a
  // call binds, a hole a longer array is padded with. The first kFreeSteps
  // of a lookup or a call are free, so everyday programs pay nothing extra.
  static constexpr std::uint64_t kUnitsPerStep = 16;
  // Reading text as a number looks at each unit several times (the blanks,
  // the grammar, a copy, the conversion): charged as this many units a unit.
  static constexpr std::uint64_t kNumberReadingUnits = 4;
  static constexpr std::uint64_t kFreeSteps = 8;
  // Cells a runtime may keep from one run to the next: what the collection
  // after a run reaches. Beyond it the runtime gives up its program for
  // good (see APMPRuntime).
  static constexpr std::uint64_t kMaxLiveCells = 4'194'304;
  // A program the configuration serves carries at most this many entities
  // (literals and statements) and this many bytes of text (command names,
  // strings, activity names); a larger one is refused with error 19 before
  // anything of it is copied. A configuration's program edits a few kinds
  // of event: some hundreds of statements, tens of kilobytes. The bounds
  // leave room for several times that: every program of up to 128 KiB on
  // the wire fits (an entity with its type takes at least four bytes
  // there). They are the wire decoder's, which does not decode a larger
  // program at all.
  static constexpr std::uint64_t kMaxProgramEntities = kNANOMaxProgramEntities;
  static constexpr std::uint64_t kMaxProgramTextBytes = kNANOMaxProgramTextBytes;
  // A host's load pays for converting its program before it begins: this
  // many instructions and cells an entity (a statement, its name and its
  // argument list, or a literal in its parent's list), and its text as
  // text work.
  static constexpr std::uint64_t kInstructionsPerEntity = 4;
  static constexpr std::uint64_t kCellsPerEntity = 4;
  // Program logging: the message and each context are cut to this many
  // units, and a run's calls after the first kMaxLogCallsPerRun are
  // dropped.
  static constexpr std::uint64_t kMaxLogTextLength = 1024;
  static constexpr int kMaxLogCallsPerRun = 100;
};

// The clocks native work is metered with, in nanoseconds: the thread's CPU
// time, which other processes do not inflate (a busy machine makes no
// program's searches dearer), and a monotonic clock, far cheaper to read,
// that says when the CPU clock is worth reading. Tests set clocks of their
// own to make native work dear or free.
struct NativeClock {
  std::function<std::int64_t()> threadCpu;
  std::function<std::int64_t()> monotonic;

  static NativeClock system();
};

// The counters one runtime's values share: every array, map and function
// refers to it, so a limit holds whichever object does the work. One thread
// at a time, like everything in the interpreter.
class RuntimeState {
 public:
  RuntimeState();
  ~RuntimeState();
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;

  // One evaluation. Past the budget: error 18 and the counter stays.
  bool countInstruction(APMPError& error);
  // Work proportional to data: one instruction per element and one per
  // kTextUnitsPerInstruction text units (rounded up). Past the budget:
  // error 18, nothing charged.
  bool chargeWork(std::uint64_t elements, std::uint64_t textUnits, APMPError& error);
  // New cells (array slots, string units, map entries). Past the budget:
  // error 19, nothing charged.
  bool chargeCells(std::uint64_t cells, APMPError& error);
  // A new string of `units` UTF-16 units: the string limit, then its cells
  // (kCellsPerString and one a unit).
  bool chargeString(std::uint64_t units, APMPError& error);
  // Work on text (copies, comparisons, conversions, walks): like
  // chargeWork, but work below kTextUnitsPerInstruction units is free, so
  // the short names and texts of everyday programs cost nothing extra.
  bool chargeTextWork(std::uint64_t textUnits, APMPError& error);

  std::int64_t instructionCount() const { return instructions_; }
  // The instruction budget, RuntimeLimits::kInstructionBudget unless a
  // test or fuzz harness lowered it (clamped to 1 ... the full budget) so
  // that many programs run quickly.
  std::int64_t instructionBudget() const { return instructionBudget_; }
  void setInstructionBudget(std::int64_t budget);
  // Tests and the host's bookkeeping set the counter directly.
  void setInstructionCount(std::int64_t count) { instructions_ = count; }
  std::uint64_t cellCount() const { return cells_; }
  // Starts a new budget: instructions, created cells and log calls.
  void resetBudget() {
    instructions_ = 0;
    cells_ = 0;
    logCalls_ = 0;
    nativeCpuMark_.reset();
  }

  // The run's log calls: whether one is left, and taking one.
  bool hasLogCallLeft() const { return logCalls_ < RuntimeLimits::kMaxLogCallsPerRun; }
  void takeLogCall() { ++logCalls_; }

  // What the last collection found alive, in cells.
  std::uint64_t liveCells() const { return liveCells_; }
  void setLiveCells(std::uint64_t cells) { liveCells_ = cells; }
  // Whether the runtime kept more than kMaxLiveCells and gave up its
  // program: nothing runs on it any more (error 19).
  bool isSpent() const { return spent_; }
  void markSpent() { spent_ = true; }

  // The collector that tracks this runtime's arrays, maps and functions
  // (null for values made outside a runtime). Not owned.
  APMPObjectManager* objectManager() const { return objectManager_; }
  void setObjectManager(APMPObjectManager* manager) { objectManager_ = manager; }

  // The command table statements are evaluated with (null: the shared one).
  const APMPCommandRegistrar* registrar() const { return registrar_; }
  void setRegistrar(const APMPCommandRegistrar* registrar) { registrar_ = registrar; }

  // The clocks native work of this runtime is metered with (see
  // NativeWork); the system's unless a test set others.
  const NativeClock& nativeClock() const { return nativeClock_; }
  void setNativeClock(NativeClock clock) { nativeClock_ = std::move(clock); }
  // The thread's CPU clock at the last point of this budget where native
  // work read it (nothing before a budget's first native call).
  std::optional<std::int64_t>& nativeCpuMark() { return nativeCpuMark_; }

  // The regular expressions this runtime compiled last.
  detail::PatternCache& patternCache() { return *patterns_; }

  // Nesting of statement evaluation, for the depth limit.
  int& evaluationDepth() { return evaluationDepth_; }

  // The runtime whose program runs on this thread right now, or null. Work
  // on values that carry no runtime of their own (text) is charged to it.
  static RuntimeState* active();
  // Makes a runtime the active one for its lifetime, then restores the
  // previous one.
  class Activation {
   public:
    explicit Activation(RuntimeState* state);
    ~Activation();
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

   private:
    RuntimeState* previous_;
  };

 private:
  std::int64_t instructions_ = 0;
  std::int64_t instructionBudget_ = RuntimeLimits::kInstructionBudget;
  std::uint64_t cells_ = 0;
  int logCalls_ = 0;
  std::uint64_t liveCells_ = 0;
  bool spent_ = false;
  int evaluationDepth_ = 0;
  APMPObjectManager* objectManager_ = nullptr;
  const APMPCommandRegistrar* registrar_ = nullptr;
  NativeClock nativeClock_ = NativeClock::system();
  std::optional<std::int64_t> nativeCpuMark_;
  std::unique_ptr<detail::PatternCache> patterns_;
};

using RuntimeStatePtr = std::shared_ptr<RuntimeState>;

// Charges text work to the active runtime; always succeeds without one.
bool chargeActiveTextWork(std::uint64_t textUnits, APMPError& error);
// Charges new cells to the active runtime; always succeeds without one.
bool chargeActiveCells(std::uint64_t cells, APMPError& error);
// Charges text work to `state`, or to the active runtime when it is null.
bool chargeTextWork(RuntimeState* state, std::uint64_t textUnits, APMPError& error);

}  // namespace measurement::interpreter
