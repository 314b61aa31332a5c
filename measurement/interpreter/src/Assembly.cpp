// What the language is made of: the command sets every runtime evaluates
// with and the modules every runtime offers.

#include "measurement/interpreter/APMPCommandSets.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPModules.h"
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

void assembleRuntimeModules(APMPRuntime& runtime) {
  APMPError ignored;  // bindings of our own are within every budget
  const APMPRuntimeValue require =
      APMPRuntimeValue::fromFunction(std::make_shared<APMPRequire>(runtime.moduleProvider()));
  trackModuleObjects(require, &runtime.objectManager());
  runtime.globalScope()->setValue(u"require", require, ignored);
  runtime.setModuleCreator(
      [] {
        return std::optional<APMPRuntimeValue>(
            APMPRuntimeValue::fromFunction(std::make_shared<APMPRuntimePlatform>()));
      },
      "internal.platform");
}

}  // namespace measurement::interpreter
