#pragma once

#include "measurement/interpreter/APMPArrayValue.h"

namespace measurement::interpreter::detail {

// The built-in methods of arrays (for names the array has no own property
// of) and of strings.
APMPRuntimeValue applyArrayMethod(const std::shared_ptr<APMPArrayValue>& array, TextView name,
                                  const ValueList& arguments, APMPScope& scope, APMPError& error);
APMPRuntimeValue applyStringMethod(const APMPRuntimeValue& string, TextView name,
                                   const ValueList& arguments, APMPScope& scope, APMPError& error);

}  // namespace measurement::interpreter::detail
