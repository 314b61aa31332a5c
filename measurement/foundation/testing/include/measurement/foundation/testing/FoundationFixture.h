#pragma once

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMPersistentDictionary.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/preferences/Preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

// The environment of a test of the measurement component, fresh per test: a
// container in a temporary folder, a console that keeps what it is given, a
// manual clock, a seeded random source, a class registry and the
// container's preferences. MonitorFixture adds a monitor on them.
class FoundationFixture : public ::testing::Test {
 protected:
  explicit FoundationFixture(std::uint64_t seed = 42)
      : container(directory.path() / "container"), capture(console), random(seed) {
    (void)container.createStandardDirectories();
    restartPreferences();
  }

  // The preferences of the container as a new process finds them: unsaved
  // changes of the old ones are written first.
  void restartPreferences() {
    preferences.reset();
    preferences = std::make_unique<platform::Preferences>(
        container, "org.pellor.tests", platform::UserDefaultsOptions{&preferencesQueue, &console});
  }

  // The lines logged with a message code, as "<code> <message>".
  std::vector<std::string> codedLines() const {
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
      if (line.record && !line.record->code.empty()) lines.push_back(line.record->code + " " + line.record->message);
    }
    return lines;
  }

  // A preferences suite of this test's container (the standard domain for
  // an empty name).
  std::shared_ptr<APMUserDefaults> openPreferences(std::string_view name) {
    return std::make_shared<APMUserDefaults>(name, APMUserDefaults::Environment{preferences.get(), &console});
  }

  // Persisted settings of this test's container, over `shared` as the
  // application's own preferences.
  // `lockWait`: how long a write waits for another process's lock on the
  // settings.
  std::unique_ptr<APMPersistedConfig> openPersistedConfig(std::string_view suiteName,
                                                          std::shared_ptr<APMConfigStore> shared,
                                                          std::chrono::milliseconds lockWait = kFolderLockWait) {
    APMPersistedConfig::Environment environment;
    environment.lockWait = lockWait;
    environment.container = &container;
    environment.clock = &clock;
    environment.random = &random;
    environment.console = &console;
    environment.sharedPreferences = std::move(shared);
    environment.forgetPreferencesSuite = [](std::string_view) {};
    return APMPersistedConfig::make(suiteName, environment);
  }

  APMMonitor::Environment monitorEnvironment(std::vector<std::string> arguments = {}, bool fromStore = false) {
    if (!sharedPreferences) sharedPreferences = openPreferences("");
    if (!monitorSuite) monitorSuite = openPreferences(kMonitorSuiteName);
    APMMonitor::Environment environment;
    environment.sharedPreferences = sharedPreferences;
    environment.monitorSuite = monitorSuite;
    environment.launchArguments = std::move(arguments);
    environment.isInstalledFromStore = [fromStore] { return fromStore; };
    environment.classes = &classes;
    environment.clock = &clock;
    environment.random = &random;
    return environment;
  }

  // Makes a monitor on this test's console the process-wide one while the
  // test runs.
  std::shared_ptr<APMMonitor> installMonitor() {
    auto monitor = std::make_shared<APMMonitor>(6, APMASLLogger(&console), 110100, monitorEnvironment());
    FoundationHooks hooks;
    hooks.monitor = monitor;
    scopedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
    return monitor;
  }

  bool logged(std::string_view code) const {
    auto lines = codedLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(code); });
  }

  platform::TemporaryDirectory directory;
  platform::Container container;
  platform::Console console;
  platform::ConsoleCapture capture;
  platform::ManualClock clock;
  platform::SeededRandom random;
  platform::ClassRegistry classes;
  platform::SerialQueue preferencesQueue{"preferences", {&clock, &console}};
  std::unique_ptr<platform::Preferences> preferences;
  std::shared_ptr<APMConfigStore> sharedPreferences;
  std::shared_ptr<APMConfigStore> monitorSuite;
  std::unique_ptr<ScopedFoundationHooks> scopedHooks;
};

}  // namespace measurement::testing
