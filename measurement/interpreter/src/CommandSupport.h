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
// the text of each element. Not a list: error 10; a name longer than
// RuntimeLimits::kMaxNameLength: error 19. The names are copies, charged as
// new text (work and cells) before they are made, so a list holding one
// long text many times is refused, not copied.
inline std::vector<Text> namesOf(const APMPRuntimeValue& statement, APMPScope& scope,
                                 APMPError& error) {
  APMPRuntimeValue list = evaluate(statement, scope, error);
  if (error) return {};
  if (!list.isArray()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  const APMPArrayValue& array = *list.array();
  RuntimeState* state = scope.state().get();
  if (state != nullptr && !state->chargeWork(array.count(), 0, error)) return {};
  std::vector<Text> names;
  names.reserve(array.count());
  for (std::uint64_t i = 0; i < array.count(); ++i) {
    const APMPRuntimeValue element = array.elementAt(i);
    Text storage;
    const TextView name = element.textViewOrError(storage, error);
    if (error) return {};
    if (name.size() > RuntimeLimits::kMaxNameLength) {
      error.set(kAPMPErrorResourceLimit);
      return {};
    }
    if (state != nullptr &&
        !(state->chargeTextWork(name.size(), error) && state->chargeCells(name.size(), error)))
      return {};
    names.emplace_back(name);
  }
  return names;
}

}  // namespace measurement::interpreter::detail
