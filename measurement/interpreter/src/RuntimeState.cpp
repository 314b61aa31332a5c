/*
 * Keeps a runtime's counts of instructions and cells and refuses a charge that would exceed its
 * budget, leaving the count as it was. Text work is converted to instructions, and strings to
 * cells. An Activation makes a state the current thread's active one, so the free functions can
 * charge it when no state is passed.
 */
#include "measurement/interpreter/RuntimeState.h"

#include "Patterns.h"

#include <time.h>

#include <algorithm>
#include <chrono>

namespace measurement::interpreter {

NativeClock NativeClock::system() {
  return {[] {
            timespec now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
          },
          [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now().time_since_epoch())
                                                 .count());
          }};
}

RuntimeState::RuntimeState() : patterns_(std::make_unique<detail::PatternCache>()) {}

RuntimeState::~RuntimeState() = default;

// A budget of 0 or less becomes 1, and one above kInstructionBudget is cut to it. Instructions
// already counted stay counted.
void RuntimeState::setInstructionBudget(std::int64_t budget) {
  instructionBudget_ = std::clamp<std::int64_t>(budget, 1, RuntimeLimits::kInstructionBudget);
}

bool RuntimeState::countInstruction(APMPError& error) {
  if (instructions_ >= instructionBudget_) {
    error.set(kAPMPErrorBudgetExhausted);
    return false;
  }
  ++instructions_;
  return true;
}

bool RuntimeState::chargeWork(std::uint64_t elements, std::uint64_t textUnits, APMPError& error) {
  const std::uint64_t per = RuntimeLimits::kTextUnitsPerInstruction;
  // A started group of text units costs a whole instruction: 2 elements and per + 1 units cost 2 +
  // 1 + 1 = 4.
  const std::uint64_t cost = elements + textUnits / per + (textUnits % per != 0);
  // The budget can be set below what is already spent; zero then avoids casting a negative
  // difference to a huge unsigned value.
  const auto left =
      static_cast<std::uint64_t>(instructions_ >= instructionBudget_ ? 0 : instructionBudget_ - instructions_);
  if (cost > left) {
    error.set(kAPMPErrorBudgetExhausted);
    return false;
  }
  instructions_ += static_cast<std::int64_t>(cost);
  return true;
}

bool RuntimeState::chargeCells(std::uint64_t cells, APMPError& error) {
  // Compares with what is left instead of adding first, so a huge request cannot wrap around and
  // pass.
  if (cells > RuntimeLimits::kCellBudget -
                  (cells_ > RuntimeLimits::kCellBudget ? RuntimeLimits::kCellBudget : cells_)) {
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  cells_ += cells;
  return true;
}

bool RuntimeState::chargeString(std::uint64_t units, APMPError& error) {
  if (units > RuntimeLimits::kMaxStringLength) {
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  return chargeCells(RuntimeLimits::kCellsPerString + units, error);
}

bool RuntimeState::chargeTextWork(std::uint64_t textUnits, APMPError& error) {
  // Short texts are not worth the bookkeeping.
  if (textUnits < RuntimeLimits::kTextUnitsPerInstruction) return true;
  return chargeWork(0, textUnits, error);
}

namespace {
thread_local RuntimeState* tActive = nullptr;
}

RuntimeState* RuntimeState::active() {
  return tActive;
}

// Remembers the state active before, so activations can nest if they end in reverse order.
RuntimeState::Activation::Activation(RuntimeState* state) : previous_(tActive) {
  tActive = state;
}

RuntimeState::Activation::~Activation() {
  tActive = previous_;
}

bool chargeActiveTextWork(std::uint64_t textUnits, APMPError& error) {
  return chargeTextWork(nullptr, textUnits, error);
}

bool chargeActiveCells(std::uint64_t cells, APMPError& error) {
  RuntimeState* state = RuntimeState::active();
  return state == nullptr || state->chargeCells(cells, error);
}

// With neither a given nor an active state, the work goes uncharged and succeeds.
bool chargeTextWork(RuntimeState* state, std::uint64_t textUnits, APMPError& error) {
  if (state == nullptr) state = RuntimeState::active();
  return state == nullptr || state->chargeTextWork(textUnits, error);
}

}  // namespace measurement::interpreter
