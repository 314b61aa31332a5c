#pragma once

#include <functional>
#include <string>

namespace platform::appcore {

// The app-core start: components (the measurement component among them)
// register what they do when the application configures the core, and the
// application calls `configure()` once at launch, before it builds its window.
//
// The state is process-wide; every function may be called from any thread.
class ZIZApp {
 public:
  using Start = std::function<void()>;

  // Adds a component; starts run in registration order. A component
  // registered once the core is configured starts at once, on the caller's
  // thread, since the one configuration it waited for has passed.
  static void registerComponent(std::string name, Start start);

  // Runs every registered start synchronously, in order, on the caller's
  // thread. Only the first call per process does so; later calls print one
  // line and do nothing. The core counts as configured from the moment the
  // first start runs, so a component may rely on it while starting. A start
  // that throws is reported on the console and the next one runs.
  static void configure();

  // Whether `configure()` has been called.
  static bool isConfigured();
  // The same answer under the name the measurement facade asks for.
  static bool isDefaultAppConfigured() { return isConfigured(); }

  // Forgets the registered components and the configuration, so a test
  // starts from a process that has not configured its core.
  static void resetForTesting();
};

}  // namespace platform::appcore
