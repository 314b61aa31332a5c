#pragma once

#include "measurement/foundation/testing/FoundationFixture.h"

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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// FoundationFixture with a monitor on its console and clock (levels up to
// `level` printed, debug lines kept) installed as the process's, per test.
class MonitorFixture : public FoundationFixture {
 protected:
  explicit MonitorFixture(int level = 7) : FoundationFixture(7), level_(level) {
    console.setLevel(platform::LogLevel::Debug);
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

  // Measurement settings persisted in this test's container, over its
  // shared preferences.
  std::unique_ptr<APMPersistedConfig> makePersistedConfig() {
    return openPersistedConfig("org.pellor.measurement.test", sharedPreferences);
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
  // Whether the monitor printed a line with the code; what it printed stays.
  bool printed(std::int64_t code) {
    auto codes = printedCodes();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  // The text of the first line printed with the code, empty when none.
  std::string printedText(std::int64_t code) {
    monitor->flush();
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "I-MEA%06lld", static_cast<long long>(code));
    for (const auto& line : capture.lines()) {
      if (line.record && line.record->code == wanted) return line.record->message;
    }
    return {};
  }
  void clearPrinted() {
    monitor->flush();
    capture.clear();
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

  std::shared_ptr<APMMonitor> monitor;

 private:
  int level_;
};

}  // namespace measurement::testing
