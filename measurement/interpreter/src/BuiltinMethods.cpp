#include "BuiltinMethods.h"

namespace measurement::interpreter::detail {

// Arrays and strings have no built-in methods yet: every name is unknown.
APMPRuntimeValue applyArrayMethod(const std::shared_ptr<APMPArrayValue>&, TextView, const ValueList&, APMPScope&,
                                  APMPError& error) {
  error.set(kAPMPErrorUnknownMethod);
  return {};
}

APMPRuntimeValue applyStringMethod(const APMPRuntimeValue&, TextView, const ValueList&, APMPScope&, APMPError& error) {
  error.set(kAPMPErrorUnknownMethod);
  return {};
}

}  // namespace measurement::interpreter::detail
