#pragma once

// Small steps the deferring command sets share.

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPCommandSets.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPScope.h"

namespace measurement::interpreter::detail {

inline APMPRuntimeValue evaluate(const APMPRuntimeValue& statement, APMPScope& scope,
                                 APMPError& error) {
  return APMPEvaluator::evaluateStatement(statement, scope, error);
}

// The statement's value as a boolean.
inline bool truthOf(const APMPRuntimeValue& statement, APMPScope& scope, APMPError& error) {
  APMPRuntimeValue value = evaluate(statement, scope, error);
  if (error) return false;
  return value.booleanValueOrError(error);
}

// The statement evaluated to a list of names (parameters, loop variables):
// the text of each element. Not a list: error 10.
inline std::vector<Text> namesOf(const APMPRuntimeValue& statement, APMPScope& scope,
                                 APMPError& error) {
  APMPRuntimeValue list = evaluate(statement, scope, error);
  if (error) return {};
  if (!list.isArray()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  std::vector<Text> names;
  for (const APMPRuntimeValue& name : list.array()->allElements(error)) {
    if (error) return {};
    names.push_back(name.stringValueOrError(error));
    if (error) return {};
  }
  return names;
}

}  // namespace measurement::interpreter::detail
