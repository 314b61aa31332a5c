/*
 * Sets up and runs one interpreter: the state that keeps its budgets, a root scope with the global
 * scope below it, the object manager and the modules. Statements are converted and evaluated one
 * after another in the global scope. A collection refreshes the live cell count, or marks the
 * runtime spent when too much is live. A spent runtime refuses further statements.
 */
#include "measurement/interpreter/APMPRuntime.h"

#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntimeEntityConverter.h"

namespace measurement::interpreter {

void APMPDynamicProvider::setModuleCreator(ModuleCreator creator, const std::string& name) {
  if (creator) {
    creators_.insert_or_assign(name, std::move(creator));
  } else {
    creators_.erase(name);
  }
}

// An unregistered name gives undefined and no error, leaving the caller to decide. A registered
// creator that returns nothing is an error.
APMPRuntimeValue APMPDynamicProvider::moduleForName(const std::string& name,
                                                    APMPError& error) const {
  auto it = creators_.find(name);
  if (it == creators_.end()) return {};
  std::optional<APMPRuntimeValue> module = it->second();
  if (!module) {
    error.set(kAPMPErrorModuleMissing);
    return {};
  }
  return *module;
}

// Both scopes are registered as roots by hand, and the manager holds them weakly, so the runtime's
// own members keep them alive. The state learns of the manager before the modules are assembled.
// The reset comes last so that setup does not count against the program.
APMPRuntime::APMPRuntime(const APMPCommandRegistrar* registrar)
    : state_(std::make_shared<RuntimeState>()) {
  state_->setRegistrar(registrar);
  rootScope_ = APMPScope::initWithParentScope(nullptr, state_);
  APMPError error;
  globalScope_ = rootScope_->createChildScope(error);
  objectManager_.addRoot(rootScope_);
  objectManager_.addRoot(globalScope_);
  state_->setObjectManager(&objectManager_);
  assembleRuntimeModules(*this);
  resetInstructionCount();
}

APMPRuntime::~APMPRuntime() {
  releaseEverything();
  // Values that outlive the runtime (held by the host) must not reach a
  // collector that is gone.
  state_->setObjectManager(nullptr);
}

void APMPRuntime::releaseEverything() {
  objectManager_.sweepAll();
  globalScope_->clearBindings();
  rootScope_->clearBindings();
}

// False means the runtime is spent, either before the call or because of it. Over the limit the
// marks are incomplete and cannot tell live from dead, so everything is emptied, live objects
// included.
bool APMPRuntime::collectGarbage() {
  if (state_->isSpent()) return false;
  if (std::optional<std::uint64_t> live =
          objectManager_.collectGarbage(RuntimeLimits::kMaxLiveCells)) {
    state_->setLiveCells(*live);
    return true;
  }
  releaseEverything();
  state_->setLiveCells(0);
  state_->markSpent();
  return false;
}

void APMPRuntime::setModuleCreator(ModuleCreator creator, const std::string& name) {
  provider_->setModuleCreator(std::move(creator), name);
}

// Returns the value of the last statement, or a default value for an empty list. The first error
// ends the run, but effects of earlier statements on the global scope remain.
APMPRuntimeValue APMPRuntime::executeStatements(const std::vector<RuntimeEntity>& entities,
                                                APMPError& error) {
  if (state_->isSpent()) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  // Makes this state the one found by RuntimeState::active() during the run, which property maps
  // and log calls without their own state depend on.
  RuntimeState::Activation activation(state_.get());
  APMPRuntimeValue result;
  for (const RuntimeEntity& entity : entities) {
    APMPRuntimeValue statement =
        APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, state_.get(), error);
    if (error) return {};
    result = APMPEvaluator::evaluateStatement(statement, *globalScope_, error);
    if (error) return {};
  }
  return result;
}

std::shared_ptr<APMPScope> APMPRuntime::getRunScope(APMPError& error) {
  return globalScope_->createChildScope(error);
}

std::int32_t APMPRuntime::getInstructionCount(APMPError&) const {
  return static_cast<std::int32_t>(state_->instructionCount());
}

void APMPRuntime::resetInstructionCount() {
  state_->resetBudget();
}

}  // namespace measurement::interpreter
