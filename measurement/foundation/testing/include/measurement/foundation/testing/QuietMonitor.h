#pragma once

#include "measurement/foundation/APMASLLogger.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/testing/MemoryConfigStore.h"

#include "platform/foundation/Console.h"

#include <memory>
#include <utility>

namespace measurement::testing {

// Makes the process's monitor one whose health entry stays in memory and
// whose console drops every line; the other hooks in force stay. For fuzz
// targets, where most inputs are invalid and logged: the standard monitor
// writes a preferences file a second and a line per message, more than the
// code under test costs. `flush` after each input keeps the monitor's queue
// from working beside the fuzzer's own bookkeeping (and its leak check).
// Installed for good: the object must outlive every use of the monitor.
class QuietMonitor {
 public:
  QuietMonitor() {
    console_.setSink([](const platform::ConsoleLine&) {});
    APMMonitor::Environment environment;
    environment.sharedPreferences = std::make_shared<MemoryConfigStore>();
    environment.monitorSuite = std::make_shared<MemoryConfigStore>();
    environment.isInstalledFromStore = [] { return false; };
    monitor_ = std::make_shared<APMMonitor>(6, APMASLLogger(&console_), 110100, std::move(environment));
    FoundationHooks hooks = *foundationHooks();
    hooks.monitor = monitor_;
    setFoundationHooks(std::make_shared<const FoundationHooks>(std::move(hooks)));
  }
  QuietMonitor(const QuietMonitor&) = delete;
  QuietMonitor& operator=(const QuietMonitor&) = delete;

  void flush() { monitor_->flush(); }

 private:
  platform::Console console_;
  std::shared_ptr<APMMonitor> monitor_;
};

}  // namespace measurement::testing
