#pragma once

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"

namespace measurement::interpreter::detail {

// The built-in methods of arrays (for names the array has no own property
// of) and of strings.
APMPRuntimeValue applyArrayMethod(const std::shared_ptr<APMPArrayValue>& array, TextView name,
                                  const ValueList& arguments, APMPScope& scope, APMPError& error);
APMPRuntimeValue applyStringMethod(const APMPRuntimeValue& string, TextView name,
                                   const ValueList& arguments, APMPScope& scope, APMPError& error);

// A built-in method calling back into the program (a callback, a
// comparator, a replacer). The method's own frames lie between the two
// evaluations, so the call counts as one more level against
// RuntimeLimits::kMaxEvaluationDepth (beyond it, error 19): the deepest
// nesting of such calls the limit allows fits the worker's stack as plain
// recursion does.
APMPRuntimeValue callBack(APMPFunctionValue& function, const ValueList& arguments, APMPScope& scope,
                          APMPError& error);

}  // namespace measurement::interpreter::detail
