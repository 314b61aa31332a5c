#pragma once

// Native work metered on a run's budget. A native call cannot be stopped
// between two of its reports, nor told from the outside what its shape will
// cost, so it is charged what it did as it reports it, and what it took by
// the clock: the larger of the two.

#include "measurement/interpreter/APMPError.h"
#include "measurement/interpreter/RuntimeState.h"
#include "measurement/interpreter/Text.h"

#include <cstdint>
#include <utility>

namespace measurement::interpreter::detail {

// One native call on a runtime (nothing is metered without one). Its
// charge grows with what it reports and with the time it took. A call over
// within 100 us is timed by the monotonic clock alone, which costs next to
// nothing to read; a longer one also reads its thread's CPU clock, every
// 100 us while it runs and when it ends, and is charged no more CPU time
// than the thread used since the budget's last such reading. So a call
// that a busy machine preempted (its monotonic time inflated by other
// processes' turns) pays at most its share of CPU time, and all such
// calls of a run together at most the run's own CPU time again; and no
// call pays less than it took.
class NativeWork {
 public:
  // `clocked` false: only what the call prepays and reports is charged.
  explicit NativeWork(RuntimeState* state, bool clocked = true);
  NativeWork(const NativeWork&) = delete;
  NativeWork& operator=(const NativeWork&) = delete;

  // Charges `instructions` more now, for work about to be done: false, with
  // error 18, when the budget cannot pay them (the work must not be done).
  bool prepay(std::uint64_t instructions, APMPError& error);
  // The work the call reports so far, in instructions (a running total),
  // charged as reported; `checkClock` reads the monotonic clock now, else
  // every eighth report does. False once the budget is spent: the call
  // should stop.
  bool report(std::uint64_t instructionsSoFar, bool checkClock = false);
  // The end: charges what the call took beyond what it paid. False, with
  // error 18, when the budget could not pay for it (now or during it).
  bool finish(APMPError& error);

  // Whether the budget ran out during the call.
  bool spent() const { return spent_; }

 private:
  void syncCpu(std::int64_t now);
  bool chargeUpTo(std::uint64_t total);
  static std::uint64_t instructionsOf(std::int64_t nanoseconds);

  RuntimeState* state_;
  bool clocked_;
  // The CPU clock's reading before the call (the budget's last), and its
  // latest during it.
  std::int64_t cpuMark_ = 0;
  std::int64_t cpuLast_ = 0;
  std::int64_t wallStart_ = 0;
  std::int64_t lastSync_ = 0;
  bool synced_ = false;
  std::uint32_t reports_ = 0;
  std::uint64_t paid_ = 0;
  std::uint64_t reported_ = 0;
  std::uint64_t timed_ = 0;
  std::uint64_t charged_ = 0;
  bool spent_ = false;
};

// Instructions for `textUnits` units of text work (one per
// RuntimeLimits::kTextUnitsPerInstruction, rounded up).
inline std::uint64_t textInstructions(std::uint64_t textUnits) {
  const std::uint64_t per = RuntimeLimits::kTextUnitsPerInstruction;
  return textUnits / per + (textUnits % per != 0);
}

// Native work over a text of `length` units, charged `textUnits` units of
// text work before it begins and, once the text is long enough that the
// clock costs little beside it, what it took beyond that. False with the
// error set when the budget cannot pay: then `work` did not run, or its
// result must be dropped.
template <class Work>
bool meteredTextWork(RuntimeState* state, std::uint64_t length, std::uint64_t textUnits, APMPError& error,
                     Work&& work) {
  NativeWork meter(state, length >= RuntimeLimits::kClockedTextUnits);
  if (!meter.prepay(textInstructions(textUnits), error)) return false;
  std::forward<Work>(work)();
  return meter.finish(error);
}

// Text read as a number (textToNumber), charged to the active runtime as
// `unitsPerUnit` text units a unit (the free allowance of chargeTextWork
// included), and metered once the text is long. NaN with the error set when
// the budget cannot pay.
double readNumber(TextView text, std::uint64_t unitsPerUnit, APMPError& error);

}  // namespace measurement::interpreter::detail
