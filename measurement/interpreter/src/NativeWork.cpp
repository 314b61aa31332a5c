#include "NativeWork.h"

#include <algorithm>
#include <limits>

namespace measurement::interpreter::detail {

namespace {

// The CPU clock is read during a call once this much time has passed
// since its last reading: a reading costs a system call (1.5 us on a
// virtual machine), so at most about 1 % of a long call goes to them.
constexpr std::int64_t kCpuReadingInterval = 100'000;
// A call over within this time is timed by the monotonic clock alone: a
// preemption, which would inflate it, lasts far longer.
constexpr std::int64_t kShortCall = 20'000;

}  // namespace

NativeWork::NativeWork(RuntimeState* state, bool clocked) : state_(state), clocked_(clocked && state != nullptr) {
  if (!clocked_) return;
  const NativeClock& clock = state_->nativeClock();
  // The monotonic reading first, so a short call's time holds the CPU
  // clock's reading too.
  wallStart_ = clock.monotonic();
  cpuStart_ = clock.threadCpu();
  lastSync_ = wallStart_;
}

std::uint64_t NativeWork::instructionsOf(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return 0;
  const auto per = RuntimeLimits::kNativeNanosecondsPerInstruction;
  const auto ns = static_cast<std::uint64_t>(nanoseconds);
  return ns / per + (ns % per != 0);
}

bool NativeWork::chargeUpTo(std::uint64_t total) {
  if (spent_) return false;
  if (state_ == nullptr || total <= charged_) return true;
  APMPError error;
  if (!state_->chargeWork(total - charged_, 0, error)) {
    // What is left of the budget went into the work done so far.
    spent_ = true;
    state_->setInstructionCount(state_->instructionBudget());
    return false;
  }
  charged_ = total;
  return true;
}

void NativeWork::syncCpu() {
  const std::int64_t cpu = state_->nativeClock().threadCpu();
  timed_ = std::max(timed_, instructionsOf(cpu - cpuStart_));
  synced_ = true;
}

bool NativeWork::prepay(std::uint64_t instructions, APMPError& error) {
  paid_ += instructions;
  reported_ = std::max(reported_, paid_);
  if (chargeUpTo(std::max(reported_, timed_))) return true;
  error.set(kAPMPErrorBudgetExhausted);
  return false;
}

bool NativeWork::report(std::uint64_t instructionsSoFar, bool checkClock) {
  reported_ = std::max(reported_, paid_ + instructionsSoFar);
  if (clocked_ && (checkClock || (++reports_ & 7) == 0)) {
    const std::int64_t now = state_->nativeClock().monotonic();
    if (now - lastSync_ >= kCpuReadingInterval) {
      syncCpu();
      lastSync_ = now;
    }
  }
  return chargeUpTo(std::max(reported_, timed_));
}

bool NativeWork::finish(APMPError& error) {
  if (clocked_ && !spent_) {
    const std::int64_t elapsed = state_->nativeClock().monotonic() - wallStart_;
    if (!synced_ && elapsed < kShortCall) {
      timed_ = std::max(timed_, instructionsOf(elapsed));
    } else {
      syncCpu();
    }
  }
  if (chargeUpTo(std::max(reported_, timed_))) return true;
  error.set(kAPMPErrorBudgetExhausted);
  return false;
}

double readNumber(TextView text, std::uint64_t unitsPerUnit, APMPError& error) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (text.size() < RuntimeLimits::kClockedTextUnits) {
    if (!chargeActiveTextWork(text.size() * unitsPerUnit, error)) return kNaN;
    return textToNumber(text);
  }
  double number = kNaN;
  if (!meteredTextWork(RuntimeState::active(), text.size(), text.size() * unitsPerUnit, error,
                       [&] { number = textToNumber(text); }))
    return kNaN;
  return number;
}

}  // namespace measurement::interpreter::detail
