#pragma once

#include "engine/Digit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace engine {

class QuexStringOutput;

// The result of an arithmetic operation: the result term (null when the
// operation refused its arguments, and then no steps) and up to two LaTeX
// texts showing the working.
struct OperationResult {
  DigitRef term;
  std::optional<std::string> firstStep;
  std::optional<std::string> secondStep;
};

struct CancelResult {
  DigitRef term;  // null when nothing could be cancelled
  std::optional<std::string> step;
};

// Exact fraction arithmetic on terms, with the LaTeX of each working. The
// arguments are never changed; every result is a fresh term. Holds
// per-calculation state (`withFraction`, `divisor`): one calculation at a
// time, on one thread.
class QuexMathOperation {
 public:
  explicit QuexMathOperation(QuexStringOutput& outputHelper);

  // The application's instance, bound to the shared step output.
  static QuexMathOperation& shared();

  OperationResult add(const Digit& a, const Digit& b);
  OperationResult subtract(const Digit& a, const Digit& b);
  OperationResult multiply(const Digit& a, const Digit& b);
  OperationResult divide(const Digit& a, const Digit& b, bool asDecimal);

  // Cancels `term` by the greatest common divisor of its (truncated)
  // numerator and denominator, and by a constant that both carry alike.
  // Always writes `divisor`.
  CancelResult cancelDown(const Digit& term);

  QuexStringOutput& outputHelper;
  // Set while reading input that holds a fraction; chooses fraction-style
  // working. Cleared by the caller after each calculation.
  bool withFraction = false;
  // The divisor of the last cancelDown, times the sign of the denominator.
  std::optional<int64_t> divisor;

 private:
  OperationResult sumOrDifference(const Digit& a, const Digit& b, bool subtracting);
  std::optional<std::string> reductionStep(DigitRef& result);
};

// `value` rounded to `places` decimals (halves away from zero), and whether
// that rounding lost digits that matter (not a run of 0000 or 9999).
std::pair<double, bool> roundedIfNearlyExact(int places, double value);

}  // namespace engine
