/*
 * Function values of the interpreted language, each holding a name, parameters, body statements
 * and the scope it was defined in. A function bound in its own defining scope forms a reference
 * loop that shared pointers cannot free. The collector therefore follows traceChildren to learn
 * what a live function reaches, and calls sweep on a function it did not reach.
 */
#include "measurement/interpreter/APMPFunctionValue.h"

#include "DeferredRelease.h"
#include "measurement/interpreter/APMPScope.h"

namespace measurement::interpreter {

APMPFunctionValue::APMPFunctionValue(Text functionName, std::vector<Text> parameters,
                                     ValueList statements, std::shared_ptr<APMPScope> definingScope,
                                     RuntimeStatePtr state)
    : APMPPropertyHolder(std::move(state)),
      functionName_(std::move(functionName)),
      parameters_(std::move(parameters)),
      statements_(std::move(statements)),
      definingScope_(std::move(definingScope)) {}

APMPFunctionValue::~APMPFunctionValue() {
  detail::DeferredRelease release;
  for (APMPRuntimeValue& statement : statements_) release.adopt(std::move(statement));
  release.adopt(std::shared_ptr<const void>(std::move(definingScope_)));
}

void APMPFunctionValue::traceChildren(APMPTracer& tracer) {
  // What the factory charged: the object, its name, its parameters and its
  // body's slots.
  std::uint64_t cells = RuntimeLimits::kCellsPerObject + functionName_.size() +
                        parameters_.size() + statements_.size();
  for (const Text& parameter : parameters_) cells += parameter.size();
  tracer.count(cells);
  properties_.traceValues(tracer);
  for (const APMPRuntimeValue& statement : statements_) tracer.mark(statement);
  tracer.mark(definingScope_.get());
}

// The members are emptied before anything is released, so a release that leads back to this
// function finds it already hollow. The object itself stays valid, since the caller still holds
// it, but it has lost its body and scope.
void APMPFunctionValue::sweep() {
  ValueList statements = std::move(statements_);
  statements_.clear();
  std::shared_ptr<APMPScope> scope = std::move(definingScope_);
  definingScope_.reset();
  properties_.clear();
  detail::DeferredRelease release;
  for (APMPRuntimeValue& statement : statements) release.adopt(std::move(statement));
  release.adopt(std::shared_ptr<const void>(std::move(scope)));
}

}  // namespace measurement::interpreter
