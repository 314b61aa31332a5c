#include "measurement/interpreter/APMPScope.h"

#include "DeferredRelease.h"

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

bool APMPScope::hasName(TextView name) const {
  for (const APMPScope* scope = this; scope != nullptr; scope = scope->parent_.get())
    if (scope->bindings_.hasName(name)) return true;
  return false;
}

void APMPScope::addValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  bindings_.setValue(name, std::move(value), error);
}

void APMPScope::addImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  bindings_.setImmutableValue(name, std::move(value), error);
}

void APMPScope::setValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  if (bindings_.isImmutable()) return;
  APMPScope* target = this;
  if (!bindings_.hasName(name)) {
    for (APMPScope* scope = parent_.get(); scope != nullptr; scope = scope->parent_.get()) {
      if (scope->bindings_.hasName(name)) {
        target = scope;
        break;
      }
    }
  }
  // The property map ignores the write when the target or the name there
  // is immutable.
  target->bindings_.setValue(name, std::move(value), error);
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
  bindings_.traceValues(tracer);
  tracer.mark(parent_.get());
}

}  // namespace measurement::interpreter
