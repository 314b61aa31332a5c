#pragma once

#include "measurement/interpreter/APMPArrayValue.h"

#include <memory>
#include <unordered_map>

namespace measurement::interpreter {

// The built-in methods of arrays ("push", "slice", ...): a shared table,
// read-only once made.
class APMPArrayCommandEvaluator {
 public:
  using Handler = APMPRuntimeValue (*)(const std::shared_ptr<APMPArrayValue>& array,
                                       const ValueList& arguments, APMPScope& scope,
                                       APMPError& error);
  static const APMPArrayCommandEvaluator& sharedInstance();

  // An unknown name is error 17 before any argument is evaluated; then the
  // arguments are evaluated in the caller's scope and the method runs.
  APMPRuntimeValue evaluateCommand(TextView name, const std::shared_ptr<APMPArrayValue>& array,
                                   const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const;

 private:
  APMPArrayCommandEvaluator();
  std::unordered_map<TextView, Handler> handlers_;
};

// The built-in methods of strings ("split", "indexOf", ...). Positions and
// lengths count UTF-16 units.
class APMPStringCommandEvaluator {
 public:
  using Handler = APMPRuntimeValue (*)(const APMPRuntimeValue& string, const ValueList& arguments,
                                       APMPScope& scope, APMPError& error);
  static const APMPStringCommandEvaluator& sharedInstance();

  APMPRuntimeValue evaluateCommand(TextView name, const APMPRuntimeValue& string,
                                   const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const;

 private:
  APMPStringCommandEvaluator();
  std::unordered_map<TextView, Handler> handlers_;
};

}  // namespace measurement::interpreter
