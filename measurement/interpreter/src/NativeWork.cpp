#include "NativeWork.h"

#include <algorithm>
#include <limits>

namespace measurement::interpreter::detail {

namespace {

// A call is timed by the monotonic clock alone until it has run this long;
// then, and again whenever this much more time has passed, it reads the
// CPU clock too. A reading costs a system call (1.5 us on a virtual
// machine), so at most about 1 % of a long call goes to them. A
// preemption, which would inflate the monotonic time, lasts longer.
constexpr std::int64_t kCpuReadingInterval = 100'000;

}  // namespace

NativeWork::NativeWork(RuntimeState* state, bool clocked) : state_(state), clocked_(clocked && state != nullptr) {
  if (!clocked_) return;
  const NativeClock& clock = state_->nativeClock();
  std::optional<std::int64_t>& mark = state_->nativeCpuMark();
  if (!mark) mark = clock.threadCpu();
  cpuMark_ = *mark;
  wallStart_ = clock.monotonic();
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

void NativeWork::syncCpu(std::int64_t now) {
  cpuLast_ = state_->nativeClock().threadCpu();
  timed_ = std::max(timed_, instructionsOf(std::min(now - wallStart_, cpuLast_ - cpuMark_)));
  lastSync_ = now;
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
    if (now - lastSync_ >= kCpuReadingInterval) syncCpu(now);
  }
  return chargeUpTo(std::max(reported_, timed_));
}

bool NativeWork::finish(APMPError& error) {
  if (clocked_ && !spent_) {
    const std::int64_t now = state_->nativeClock().monotonic();
    if (!synced_ && now - wallStart_ < kCpuReadingInterval) {
      timed_ = std::max(timed_, instructionsOf(now - wallStart_));
    } else {
      syncCpu(now);
      state_->nativeCpuMark() = cpuLast_;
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
