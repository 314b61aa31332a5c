#pragma once

#include "measurement/interpreter/APMPError.h"

#include <cstdint>
#include <memory>

namespace measurement::interpreter {

class APMPCommandRegistrar;
class APMPObjectManager;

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
  // holds, so a program cannot make unbounded numbers of empty ones.
  static constexpr std::uint64_t kCellsPerObject = 8;
  // Statements evaluated inside one another (recursion included): far
  // below what overflows a worker thread's stack.
  static constexpr int kMaxEvaluationDepth = 1024;
  // Entity trees converted into statements, and plain objects converted
  // either way.
  static constexpr int kMaxEntityDepth = 256;
  static constexpr int kMaxPlainObjectDepth = 64;
  // Arrays joined inside one another (a join of a join of ...).
  static constexpr int kMaxJoinDepth = 256;
  // Structural equality looks this deep, then answers "not equal".
  static constexpr int kMaxEqualityDepth = 256;
};

// The counters one runtime's values share: every array, map and function
// refers to it, so a limit holds whichever object does the work. One thread
// at a time, like everything in the interpreter.
class RuntimeState {
 public:
  RuntimeState() = default;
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
  // A new string of `units` UTF-16 units: the string limit, then its cells.
  bool chargeString(std::uint64_t units, APMPError& error);

  std::int64_t instructionCount() const { return instructions_; }
  // The instruction budget, RuntimeLimits::kInstructionBudget unless a
  // test or fuzz harness lowered it (clamped to 1 ... the full budget) so
  // that many programs run quickly.
  std::int64_t instructionBudget() const { return instructionBudget_; }
  void setInstructionBudget(std::int64_t budget);
  // Tests and the host's bookkeeping set the counter directly.
  void setInstructionCount(std::int64_t count) { instructions_ = count; }
  std::uint64_t cellCount() const { return cells_; }
  // Starts a new budget: instructions and created cells.
  void resetBudget() {
    instructions_ = 0;
    cells_ = 0;
  }

  // The collector that tracks this runtime's arrays, maps and functions
  // (null for values made outside a runtime). Not owned.
  APMPObjectManager* objectManager() const { return objectManager_; }
  void setObjectManager(APMPObjectManager* manager) { objectManager_ = manager; }

  // The command table statements are evaluated with (null: the shared one).
  const APMPCommandRegistrar* registrar() const { return registrar_; }
  void setRegistrar(const APMPCommandRegistrar* registrar) { registrar_ = registrar; }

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
  int evaluationDepth_ = 0;
  APMPObjectManager* objectManager_ = nullptr;
  const APMPCommandRegistrar* registrar_ = nullptr;
};

using RuntimeStatePtr = std::shared_ptr<RuntimeState>;

// Charges text work to the active runtime; always succeeds without one.
bool chargeActiveTextWork(std::uint64_t textUnits, APMPError& error);

}  // namespace measurement::interpreter
