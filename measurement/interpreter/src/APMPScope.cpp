#include "measurement/interpreter/APMPScope.h"

#include "DeferredRelease.h"

#include <utility>

namespace measurement::interpreter {

std::shared_ptr<APMPScope> APMPScope::initWithParentScope(std::shared_ptr<APMPScope> parent,
                                                          RuntimeStatePtr state) {
  return std::make_shared<APMPScope>(std::move(parent), std::move(state));
}

APMPScope::APMPScope(std::shared_ptr<APMPScope> parent, RuntimeStatePtr state)
    : parent_(std::move(parent)), bindings_(parent_ ? parent_->state() : std::move(state)) {}

APMPScope::~APMPScope() {
  detail::DeferredRelease release;
  release.adopt(std::shared_ptr<const void>(std::move(parent_)));
}

std::shared_ptr<APMPScope> APMPScope::createChildScope(APMPError& error) {
  if (state() && !state()->chargeCells(RuntimeLimits::kCellsPerObject, error)) return nullptr;
  return std::make_shared<APMPScope>(shared_from_this(), nullptr);
}

namespace {

// The cost of a walk up the chain: the units compared in each scope's
// bindings plus kUnitsPerStep for each scope beyond the first kFreeSteps.
// Charged every kSettleUnits as it goes, so a walk up a chain of any length
// stops at the budget.
class ScopeWalk {
 public:
  static constexpr std::uint64_t kSettleUnits = 4096;

  explicit ScopeWalk(RuntimeState* state) : state_(state) {}
  std::uint64_t& units() { return units_; }
  // One scope passed; false (error 18) once the budget is gone.
  bool step(APMPError& error) {
    if (++scopes_ > RuntimeLimits::kFreeSteps) units_ += RuntimeLimits::kUnitsPerStep;
    return units_ < kSettleUnits || settle(error);
  }
  bool settle(APMPError& error) {
    return chargeTextWork(state_, std::exchange(units_, 0), error);
  }

 private:
  RuntimeState* state_;
  std::uint64_t scopes_ = 0;
  std::uint64_t units_ = 0;
};

}  // namespace

APMPScope::Binding APMPScope::binding(TextView name, APMPError& error) const {
  // No binding has a longer name.
  if (name.size() > RuntimeLimits::kMaxNameLength) return {};
  ScopeWalk walk(state().get());
  for (const APMPScope* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    if (const APMPRuntimeValue* value = scope->bindings_.findMetered(name, walk.units()))
      return walk.settle(error) ? Binding{scope, value} : Binding{};
    if (!walk.step(error)) return {};
  }
  walk.settle(error);
  return {};
}

bool APMPScope::hasName(TextView name, APMPError& error) const {
  return binding(name, error).scope != nullptr;
}

void APMPScope::addValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  bindings_.setValue(name, std::move(value), error);
}

void APMPScope::addImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  bindings_.setImmutableValue(name, std::move(value), error);
}

void APMPScope::setValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  if (bindings_.isImmutable()) return;
  const Binding found = binding(name, error);
  if (error) return;
  // An unbound name is declared here. The property map ignores the write
  // when the target or the name there is immutable.
  APMPScope* target = found.scope != nullptr ? const_cast<APMPScope*>(found.scope) : this;
  target->bindings_.setValue(name, std::move(value), error);
}

APMPRuntimeValue APMPScope::valueForName(TextView name, APMPError& error) const {
  const Binding found = binding(name, error);
  return found.value != nullptr ? *found.value : APMPRuntimeValue();
}

APMPRuntimeValue APMPScope::valueForName(TextView name) const {
  for (const APMPScope* scope = this; scope != nullptr; scope = scope->parent_.get())
    if (const APMPRuntimeValue* value = scope->bindings_.find(name)) return *value;
  return {};
}

APMPObjectManager* APMPScope::objectManager() const {
  return state() ? state()->objectManager() : nullptr;
}

void APMPScope::traceChildren(APMPTracer& tracer) {
  tracer.count(RuntimeLimits::kCellsPerObject);
  bindings_.traceValues(tracer);
  tracer.mark(parent_.get());
}

}  // namespace measurement::interpreter
