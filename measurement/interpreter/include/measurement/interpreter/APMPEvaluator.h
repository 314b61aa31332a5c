#pragma once

#include "measurement/interpreter/APMPRuntimeValue.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace measurement::interpreter {

class APMPArrayValue;
class APMPScope;

// Runs the statements of one command name (or several).
class APMPCommandEvaluator {
 public:
  virtual ~APMPCommandEvaluator() = default;
  // The command with its unevaluated arguments in the scope. Base: the
  // undefined value.
  virtual APMPRuntimeValue evaluateCommand(const Text& name, const ValueList& arguments,
                                           APMPScope& scope, APMPError& error) const;
  virtual std::vector<Text> allSupportedCommands() const { return {}; }
  // The statement's command; evaluators may remember in the statement
  // where its name led.
  virtual APMPRuntimeValue evaluateStatementCommand(const APMPStatementValue& statement,
                                                    APMPScope& scope, APMPError& error) const {
    return evaluateCommand(statement.functionName(), statement.arguments(), scope, error);
  }
};

// The fallback for names no evaluator registers: a call of the function
// bound under the name, or the undefined value when there is none.
class APMPFunctionEvaluator : public APMPCommandEvaluator {
 public:
  APMPRuntimeValue evaluateCommand(const Text& name, const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const override;
};

// Command name -> evaluator. Read-only once assembled, so runtimes on any
// thread may share one.
class APMPCommandRegistrar {
 public:
  APMPCommandRegistrar() = default;
  APMPCommandRegistrar(const APMPCommandRegistrar&) = delete;
  APMPCommandRegistrar& operator=(const APMPCommandRegistrar&) = delete;

  // The registrar with every command of the language, made once.
  static const APMPCommandRegistrar& sharedInstance();

  // Maps each of the evaluator's commands to it; a later registration
  // replaces an earlier one for the same name.
  void registerEvaluator(std::shared_ptr<const APMPCommandEvaluator> evaluator);
  // The evaluator for a name (the fallback when none is registered).
  const APMPCommandEvaluator& evaluatorForCommand(const Text& name) const;
  // One evaluation: counts an instruction, answers a non-statement as it
  // is, else dispatches the statement.
  APMPRuntimeValue evaluateStatement(const APMPRuntimeValue& value, APMPScope& scope,
                                     APMPError& error) const;

 private:
  std::vector<std::shared_ptr<const APMPCommandEvaluator>> evaluators_;
  std::unordered_map<Text, const APMPCommandEvaluator*> table_;
  APMPFunctionEvaluator fallback_;
};

// Adds every command set of the language to a registrar (what the shared
// one is made of).
void assembleCommandRegistrar(APMPCommandRegistrar& registrar);

// Evaluation with the registrar of the scope's runtime.
class APMPEvaluator {
 public:
  static APMPRuntimeValue evaluateStatement(const APMPRuntimeValue& value, APMPScope& scope,
                                            APMPError& error);
  // Evaluates the list in order; stops at the first error (answering
  // undefined) or at the first control value (answering it).
  static APMPRuntimeValue executeStatements(const ValueList& statements, APMPScope& scope,
                                            APMPError& error);
  // The same over a list value (a loop's body, a branch), reading each
  // element when its turn comes: no copy of the list, so a pass costs one
  // instruction per statement. A list that its own statements change is
  // seen as it is at each step.
  static APMPRuntimeValue executeStatements(const APMPArrayValue& statements, APMPScope& scope,
                                            APMPError& error);
};

// Each argument evaluated in order; stops at the first error.
ValueList APMPEvaluateArguments(const ValueList& arguments, APMPScope& scope, APMPError& error);
// Argument-count checks: error 9 and false when the count is off.
bool APMPCheckArgumentCount(const ValueList& arguments, std::size_t count, APMPError& error);
bool APMPCheckMinimumArgumentCount(const ValueList& arguments, std::size_t count, APMPError& error);
bool APMPCheckMaximumArgumentCount(const ValueList& arguments, std::size_t count, APMPError& error);

}  // namespace measurement::interpreter
