// What the language is made of: the command sets every runtime evaluates
// with and the modules every runtime offers.

#include "measurement/interpreter/APMPCommandSets.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntime.h"

namespace measurement::interpreter {

void assembleCommandRegistrar(APMPCommandRegistrar& registrar) {
  registrar.registerEvaluator(std::make_shared<APMPBitwiseCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPComparisonCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPControlCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPLogicalCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPLoopCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPMathCommandEvaluator>());
  registrar.registerEvaluator(std::make_shared<APMPVariableCommandEvaluator>());
}

void assembleRuntimeModules(APMPRuntime&) {}

}  // namespace measurement::interpreter
