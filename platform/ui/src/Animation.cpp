/*
 * Works out the value a basic animation shows at a given time, and runs a transaction's completion
 * once it is committed and the animations counted in it have stopped. Open transactions form a
 * stack, so a completion block goes to the innermost one. The stack has no lock, so its callers
 * must stay on one thread.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MainLoop.h"
#include "TransactionState.h"

namespace platform::ui {

namespace {

// Cubic-bezier timing curves (x1, y1, x2, y2) solved for y at x.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
  auto sample = [](double a1, double a2, double t) {
    double u = 1 - t;
    return 3 * u * u * t * a1 + 3 * u * t * t * a2 + t * t * t;
  };
  // With both control x values within 0 to 1, x never falls as t grows, so halving the interval
  // closes in on the t that belongs to x.
  double lo = 0, hi = 1, t = x;
  for (int i = 0; i < 40; ++i) {
    t = (lo + hi) / 2;
    if (sample(x1, x2, t) < x) lo = t;
    else hi = t;
  }
  return sample(y1, y2, t);
}

std::vector<std::shared_ptr<detail::TransactionState>>& openTransactions() {
  static std::vector<std::shared_ptr<detail::TransactionState>> stack;
  return stack;
}

}  // namespace

double applyTiming(TimingFunction f, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (f) {
    case TimingFunction::Linear: return t;
    case TimingFunction::EaseIn: return cubicBezier(0.42, 0, 1, 1, t);
    case TimingFunction::EaseOut: return cubicBezier(0, 0, 0.58, 1, t);
    case TimingFunction::EaseInEaseOut: return cubicBezier(0.42, 0, 0.58, 1, t);
    case TimingFunction::Default: return cubicBezier(0.25, 0.1, 0.25, 1, t);
  }
  return t;
}

std::optional<double> BasicAnimation::valueAt(double now, double modelValue) const {
  double from = fromValue.value_or(modelValue), to = toValue.value_or(modelValue);
  double local = now - addedAt - delay;
  bool fillsBack = fillMode == FillMode::Backwards || fillMode == FillMode::Both;
  bool fillsForward = fillMode == FillMode::Forwards || fillMode == FillMode::Both;
  if (local < 0) return fillsBack ? std::optional(from) : std::nullopt;
  // Returning here also keeps a zero duration out of the division below.
  if (duration <= 0) return fillsForward ? std::optional(to) : std::nullopt;
  double repeats = repeatCount > 0 ? repeatCount : 1;
  double cycles = local / duration;
  if (cycles >= repeats) {
    if (!fillsForward && removedOnCompletion) return std::nullopt;
    if (!fillsForward) return std::nullopt;
    // Three cumulative repeats from 0 to 10 end at 10 + 20 = 30.
    double last = cumulative ? (to - from) * (std::ceil(repeats) - 1) : 0;
    return to + last;
  }
  double whole = std::floor(cycles);
  double p = applyTiming(timing, cycles - whole);
  double base = cumulative ? (to - from) * whole : 0;
  return from + base + (to - from) * p;
}

namespace detail {

void TransactionState::animationStarted() { ++pending; }

void TransactionState::animationStopped() {
  // Animations that all stop before the commit leave the firing to commit.
  if (--pending == 0 && committed) fire();
}

void TransactionState::fire() {
  if (fired) return;
  fired = true;
  if (completion) completion();
}

std::shared_ptr<TransactionState> currentTransaction() {
  auto& stack = openTransactions();
  return stack.empty() ? nullptr : stack.back();
}

}  // namespace detail

void Transaction::begin() { openTransactions().push_back(std::make_shared<detail::TransactionState>()); }

void Transaction::setCompletionBlock(std::function<void()> completion) {
  if (auto t = detail::currentTransaction()) t->completion = std::move(completion);
}

void Transaction::commit() {
  auto& stack = openTransactions();
  if (stack.empty()) return;
  auto t = stack.back();
  stack.pop_back();
  t->committed = true;
  // The block shares ownership because the stack has already let go of the state. Queuing it means
  // the completion does not run inside commit.
  if (t->pending == 0) detail::mainAsync([t] { t->fire(); });
}

}  // namespace platform::ui
