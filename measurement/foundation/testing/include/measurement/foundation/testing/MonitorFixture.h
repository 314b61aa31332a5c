#pragma once

#include "measurement/foundation/APMASLLogger.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/preferences/Preferences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// For the tests of the layers above the foundation: a fresh container, a
// console that keeps what it is given (debug lines included), a manual clock
// and a monitor on them (levels up to `level` printed) installed as the
// process's, per test.
class MonitorFixture : public ::testing::Test {
 protected:
  explicit MonitorFixture(int level = 7)
      : container(directory.path() / "container"), capture(console), level_(level) {
    (void)container.createStandardDirectories();
    console.setLevel(platform::LogLevel::Debug);
    preferences = std::make_unique<platform::Preferences>(
        container, "org.pellor.tests", platform::UserDefaultsOptions{&preferencesQueue, &console});
    sharedPreferences = openPreferences("");
    installMonitor();
  }

  // Makes a monitor on this test's console, reading `launchArguments`, the
  // process's monitor.
  void installMonitor(std::vector<std::string> launchArguments = {}) {
    APMMonitor::Environment environment;
    environment.sharedPreferences = sharedPreferences;
    environment.monitorSuite = openPreferences(kMonitorSuiteName);
    environment.launchArguments = std::move(launchArguments);
    environment.isInstalledFromStore = [] { return false; };
    environment.classes = &classes;
    environment.clock = &clock;
    environment.random = &random;
    // Tests read every line printed, however quickly they come.
    environment.maxConsoleBacklog = std::numeric_limits<std::size_t>::max();
    scopedHooks.reset();
    monitor = std::make_shared<APMMonitor>(level_, APMASLLogger(&console), 110100,
                                           std::move(environment));
    FoundationHooks hooks;
    hooks.monitor = monitor;
    scopedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
  }

  // A preferences suite of this test's container (the standard domain for
  // an empty name).
  std::shared_ptr<APMUserDefaults> openPreferences(std::string_view name) {
    return std::make_shared<APMUserDefaults>(name, APMUserDefaults::Environment{preferences.get(), &console});
  }

  // Measurement settings persisted in this test's container, over its
  // shared preferences.
  std::unique_ptr<APMPersistedConfig> makePersistedConfig() {
    APMPersistedConfig::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.random = &random;
    environment.console = &console;
    environment.sharedPreferences = sharedPreferences;
    environment.forgetPreferencesSuite = [](std::string_view) {};
    return APMPersistedConfig::make("org.pellor.measurement.test", environment);
  }

  // The message codes the monitor printed, in order.
  std::vector<std::int64_t> printedCodes() {
    monitor->flush();
    std::vector<std::int64_t> codes;
    for (const auto& line : capture.lines()) {
      if (!line.record || !line.record->code.starts_with(kMessageCodePrefix)) continue;
      codes.push_back(std::stoll(line.record->code.substr(kMessageCodePrefix.size())));
    }
    return codes;
  }
  // The message codes printed since the last call, in order.
  std::vector<std::int64_t> takeCodes() {
    auto codes = printedCodes();
    capture.clear();
    return codes;
  }
  // The health record of the messages of levels 1, 2, 4 and 5 since the last
  // call (2 and 5 are never printed): "<count>:1<E|W>_110100:<text>", the
  // text one of them; empty when there was none. Moves the clock a day on.
  std::string takeSampled() {
    monitor->flush();
    clock.advance(86'401);
    return monitor->monitoringDataForDispatch(86'400, 0).value_or("");
  }

  platform::TemporaryDirectory directory;
  platform::Container container;
  platform::Console console;
  platform::ConsoleCapture capture;
  platform::ManualClock clock;
  platform::SeededRandom random{7};
  platform::ClassRegistry classes;
  platform::SerialQueue preferencesQueue{"preferences", {&clock, &console}};
  std::unique_ptr<platform::Preferences> preferences;
  std::shared_ptr<APMUserDefaults> sharedPreferences;
  std::shared_ptr<APMMonitor> monitor;
  std::unique_ptr<ScopedFoundationHooks> scopedHooks;

 private:
  int level_;
};

}  // namespace measurement::testing
