/*
 * Runs one calculation from a task to a result: it checks the kind, pairs the input texts with
 * their field ids, and lets a QuexPellor work on the given operation and output. Both are shared
 * state that is reset around the run, so calculations using the same pair must not overlap.
 */
#include "engine/Solve.h"

#include "engine/Keys.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"

namespace engine {

std::vector<std::string> requiredFieldIds(int kind) {
  if (kind == 0) return {keys::kExponent1Field};
  return {keys::kExponent1Field, keys::kExponent2Field};
}

platform::Result<CalculateResult> solve(const CalculateTask& task) {
  return solve(task, QuexMathOperation::shared(), QuexStringOutput::shared());
}

platform::Result<CalculateResult> solve(const CalculateTask& task, QuexMathOperation& operation,
                                        QuexStringOutput& output) {
  if (task.kind < 0 || task.kind >= kKindCount) {
    return platform::Error{"The expression kind must be 0 to 4, not " + std::to_string(task.kind) + "."};
  }
  std::array<FieldInput, kFieldCount> fields;
  for (size_t i = 0; i < kFieldCount; ++i) fields[i] = {task.fields[i], keys::kFieldIds[i]};
  // Unlike a bad kind, which is refused, an operator index outside 0 to 3 falls back to 0.
  const int operatorIndex = task.operatorIndex >= 0 && task.operatorIndex <= 3 ? task.operatorIndex : 0;

  output.clear();
  QuexPellor solver(operation, output);
  CalculateResult result = solver.calculate(fields, task.kind, operatorIndex,
                                            task.requiredFields.value_or(requiredFieldIds(task.kind)));
  // Reading a fraction sets the flag even when the input is then refused;
  // the next calculation starts without it either way.
  operation.withFraction = false;
  // The steps are cleared only after calculate has returned its result, so none remain in the
  // output between calculations.
  output.clear();
  return result;
}

}  // namespace engine
