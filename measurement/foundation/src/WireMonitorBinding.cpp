/*
 * Routes the wire layer's log messages to the process's monitor by registering a callback. Binding
 * again has no effect, even from several threads at once.
 */
#include "measurement/foundation/WireMonitorBinding.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/WireMonitor.h"

#include <mutex>

namespace measurement {

void bindWireMonitor() {
  static std::once_flag bound;
  std::call_once(bound, [] {
    setWireMonitorLog([](const WireMonitorMessage& message) {
      LogContexts contexts;
      if (message.context) {
        // The context is a class: shown by its name, encoded as an object.
        const auto& className = message.context->className;
        // A context without a class name still adds an empty entry, so it stays distinct from a
        // message with no context.
        contexts.push_back(className && !className->empty() ? LogContext::object(*className, *className)
                                                            : LogContext());
      }
      currentMonitor()->logWithLevel(message.level, message.code, message.message, contexts);
    });
  });
}

}  // namespace measurement
