// What the language is made of: the command sets every runtime evaluates
// with and the modules every runtime offers.

#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntime.h"

namespace measurement::interpreter {

void assembleCommandRegistrar(APMPCommandRegistrar&) {}

void assembleRuntimeModules(APMPRuntime&) {}

}  // namespace measurement::interpreter
