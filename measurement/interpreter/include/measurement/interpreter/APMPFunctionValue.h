#pragma once

#include "measurement/interpreter/APMPMarkable.h"
#include "measurement/interpreter/APMPPropertyMap.h"
#include "measurement/interpreter/APMPRuntimeValue.h"

#include <memory>
#include <vector>

namespace measurement::interpreter {

class APMPScope;

// A program's function: a name (empty when anonymous), parameter names, a
// body of statements and the scope it was made in, plus named properties.
// Module objects derive from it and answer calls natively.
class APMPFunctionValue : public APMPPropertyHolder,
                          public std::enable_shared_from_this<APMPFunctionValue> {
 public:
  APMPFunctionValue(Text functionName, std::vector<Text> parameters, ValueList statements,
                    std::shared_ptr<APMPScope> definingScope, RuntimeStatePtr state = nullptr);
  ~APMPFunctionValue() override;

  const Text& functionName() const { return functionName_; }
  const std::vector<Text>& parameters() const { return parameters_; }
  const ValueList& statements() const { return statements_; }
  // Null once the collector swept the function: calling it then answers
  // undefined.
  const std::shared_ptr<APMPScope>& definingScope() const { return definingScope_; }

  // A call: the arguments are evaluated in the caller's scope, then bound
  // to the parameters in a new child of the defining scope, where the body
  // runs. A "return" gives its data. Module objects answer natively.
  virtual APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                               APMPError& error);
  virtual APMPRuntimeValue invokeWithEvaluatedArguments(const ValueList& arguments,
                                                        APMPError& error);

  void traceChildren(APMPTracer& tracer) override;
  void sweep() override;

 private:
  Text functionName_;
  std::vector<Text> parameters_;
  ValueList statements_;
  std::shared_ptr<APMPScope> definingScope_;
};

}  // namespace measurement::interpreter
