#pragma once

#include "measurement/foundation/testing/FoundationFixture.h"

#include "measurement/foundation/APMValue.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace measurement {
// Readable values in test failures.
inline void PrintTo(const APMValue& value, std::ostream* out) {
  *out << value.className() << "(" << static_cast<int>(value.valueType()) << ": " << value.description() << ")";
}
}  // namespace measurement

namespace measurement::testing {

// `unit` written `count` times.
inline std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// The foundation fixture with the configuration limits the records read,
// a monitor on the test's console and the internal events the layer logs
// captured. The limits may be changed by a test before it logs.
class ValueFixture : public FoundationFixture {
 protected:
  struct LoggedEvent {
    std::string origin;
    std::string name;
    InternalEventParameters parameters;
  };

  ValueFixture() {
    monitor = std::make_shared<APMMonitor>(6, APMASLLogger(&console), 110100, monitorEnvironment());
    FoundationHooks hooks;
    hooks.monitor = monitor;
    hooks.maxPublicEventParameterValueLength = [this] { return maxValueLength; };
    hooks.maxPublicEventParams = [this] { return maxParameters; };
    hooks.itemScopedCustomParameterEnabled = [this] { return itemCustomParameters; };
    hooks.maxItemScopedCustomParameters = [this] { return maxItemCustomParameters; };
    hooks.logInternalEvent = [this](std::string_view origin, std::string_view name,
                                    const InternalEventParameters& parameters) {
      internalEvents.push_back({std::string(origin), std::string(name), parameters});
    };
    scopedHooks = std::make_unique<ScopedFoundationHooks>(std::move(hooks));
  }

  // The message codes logged (and printed) so far, in order; forgets them.
  std::vector<std::int64_t> takeCodes() {
    monitor->flush();
    std::vector<std::int64_t> codes;
    for (const std::string& line : codedLines()) {
      const std::size_t at = line.find("I-MEA");
      if (at != std::string::npos) codes.push_back(std::stoll(line.substr(at + 5, 6)));
    }
    capture.clear();
    return codes;
  }

  static APMValue integer(std::int64_t value) { return APMValue::initWithInt64(value); }
  static APMValue real(double value) { return APMValue::initWithDouble(value); }
  static APMValue text(std::string_view value) { return *APMValue::initWithString(std::string(value)); }

  std::shared_ptr<APMMonitor> monitor;
  std::int32_t maxValueLength = 500;
  std::int32_t maxParameters = 100;
  bool itemCustomParameters = true;
  std::int32_t maxItemCustomParameters = 27;
  std::vector<LoggedEvent> internalEvents;
};

}  // namespace measurement::testing
