/*
 * Runs a program's statements. A value that holds no statement evaluates to itself; a statement
 * goes to the command evaluator the registrar finds for its function name, and argument lists come
 * back through APMPEvaluator, so nested code recurses here. The runtime state reached from the
 * scope counts instructions and depth, which is what bounds a long or deeply nested program.
 * Errors travel in the APMPError argument, so a returned value means nothing until that has been
 * checked.
 */
#include "measurement/interpreter/APMPEvaluator.h"

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/RuntimeState.h"

#include <optional>

namespace measurement::interpreter {

namespace {

// Counts one level of nesting for as long as it lives, so each way out of the evaluation gives the
// level back. With no runtime state there is no counter and nothing is ever too deep.
class DepthGuard {
 public:
  explicit DepthGuard(RuntimeState* state)
      : depth_(state != nullptr ? &state->evaluationDepth() : nullptr) {
    if (depth_ != nullptr) ++*depth_;
  }
  ~DepthGuard() {
    if (depth_ != nullptr) --*depth_;
  }
  // A copy would take the same level off the counter twice.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool tooDeep() const { return depth_ != nullptr && *depth_ > RuntimeLimits::kMaxEvaluationDepth; }

 private:
  int* depth_;
};

}  // namespace

APMPRuntimeValue APMPCommandEvaluator::evaluateCommand(const Text&, const ValueList&, APMPScope&,
                                                       APMPError&) const {
  return {};
}

APMPRuntimeValue APMPFunctionEvaluator::evaluateCommand(const Text& name,
                                                        const ValueList& arguments,
                                                        APMPScope& scope, APMPError& error) const {
  APMPRuntimeValue value = scope.valueForName(name, error);
  if (error) return {};
  // The arguments are handed on unevaluated, with the caller's scope to evaluate them in. A name
  // bound to something other than a function gives an empty value and sets no error here.
  if (const auto& function = value.function())
    return function->invokeWithArguments(arguments, scope, error);
  return {};
}

const APMPCommandRegistrar& APMPCommandRegistrar::sharedInstance() {
  static const APMPCommandRegistrar* const shared = [] {
    static APMPCommandRegistrar registrar;
    // The table is filled before the pointer is initialized, so threads that race on the first
    // call wait and then see a complete registrar.
    assembleCommandRegistrar(registrar);
    return &registrar;
  }();
  return *shared;
}

void APMPCommandRegistrar::registerEvaluator(
    std::shared_ptr<const APMPCommandEvaluator> evaluator) {
  if (!evaluator) return;
  // The table keeps plain pointers and evaluators_ keeps the owners. A name registered twice goes
  // to the later evaluator.
  for (Text& name : evaluator->allSupportedCommands()) table_[std::move(name)] = evaluator.get();
  evaluators_.push_back(std::move(evaluator));
}

const APMPCommandEvaluator& APMPCommandRegistrar::evaluatorForCommand(const Text& name) const {
  auto it = table_.find(name);
  return it != table_.end() ? *it->second : fallback_;
}

APMPRuntimeValue APMPCommandRegistrar::evaluateStatement(const APMPRuntimeValue& value,
                                                         APMPScope& scope, APMPError& error) const {
  RuntimeState* state = scope.state().get();
  // Plain values cost an instruction too, because the count comes before the test for a statement.
  if (state != nullptr && !state->countInstruction(error)) return {};
  const auto& statement = value.statement();
  if (!statement) return value;
  DepthGuard depth(state);
  if (depth.tooDeep()) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  APMPStatementValue::Dispatch& dispatch = statement->dispatch();
  // The lookup by name is done once and kept on the statement; only another registrar makes it run
  // again. Register evaluators before running statements that name them.
  if (dispatch.registrar != this) {
    dispatch = {this, &evaluatorForCommand(statement->functionName()), nullptr};
  }
  return static_cast<const APMPCommandEvaluator*>(dispatch.evaluator)
      ->evaluateStatementCommand(*statement, scope, error);
}

APMPRuntimeValue APMPEvaluator::evaluateStatement(const APMPRuntimeValue& value, APMPScope& scope,
                                                  APMPError& error) {
  RuntimeState* state = scope.state().get();
  const APMPCommandRegistrar* registrar = state != nullptr ? state->registrar() : nullptr;
  // Text work is charged to the runtime that runs.
  std::optional<RuntimeState::Activation> activation;
  // Nested evaluations find their state already active and skip this; the outermost one keeps it
  // active until it returns.
  if (state != nullptr && RuntimeState::active() != state) activation.emplace(state);
  return (registrar != nullptr ? *registrar : APMPCommandRegistrar::sharedInstance())
      .evaluateStatement(value, scope, error);
}

APMPRuntimeValue APMPEvaluator::executeStatements(const ValueList& statements, APMPScope& scope,
                                                  APMPError& error) {
  APMPRuntimeValue result;
  for (const APMPRuntimeValue& statement : statements) {
    result = evaluateStatement(statement, scope, error);
    if (error) return {};
    // A control value ends the list and is passed up for the caller to act on.
    if (result.isControl()) return result;
  }
  return result;
}

APMPRuntimeValue APMPEvaluator::executeStatements(const APMPArrayValue& statements,
                                                  APMPScope& scope, APMPError& error) {
  APMPRuntimeValue result;
  // The count is read again on each pass, so statements appended by a running one are run as well.
  for (std::uint64_t i = 0; i < statements.count(); ++i) {
    // A copy: the statement stays alive while it runs, whatever it does to
    // the list.
    const APMPRuntimeValue statement = statements.elementAt(i);
    result = evaluateStatement(statement, scope, error);
    if (error) return {};
    if (result.isControl()) return result;
  }
  return result;
}

ValueList APMPEvaluateArguments(const ValueList& arguments, APMPScope& scope, APMPError& error) {
  ValueList values;
  values.reserve(arguments.size());
  for (const APMPRuntimeValue& argument : arguments) {
    values.push_back(APMPEvaluator::evaluateStatement(argument, scope, error));
    // The list is cut short here, so callers must check the error before they index it.
    if (error) break;
  }
  return values;
}

bool APMPCheckArgumentCount(const ValueList& arguments, std::size_t count, APMPError& error) {
  if (arguments.size() == count) return true;
  error.set(kAPMPErrorArgumentCount);
  return false;
}

bool APMPCheckMinimumArgumentCount(const ValueList& arguments, std::size_t count,
                                   APMPError& error) {
  if (arguments.size() >= count) return true;
  error.set(kAPMPErrorArgumentCount);
  return false;
}

bool APMPCheckMaximumArgumentCount(const ValueList& arguments, std::size_t count,
                                   APMPError& error) {
  if (arguments.size() <= count) return true;
  error.set(kAPMPErrorArgumentCount);
  return false;
}

}  // namespace measurement::interpreter
