#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace measurement {

// A diagnostic of the wire layer meant for the measurement component's
// monitor: a level, a message code and text, and at most one context.
struct WireMonitorMessage {
  // The context object: a class, named by `className`, or the null object
  // when `className` is empty.
  struct Context {
    std::optional<std::string> className;
    bool operator==(const Context&) const = default;
  };

  int64_t level;
  int64_t code;
  std::string message;
  std::optional<Context> context;

  bool operator==(const WireMonitorMessage&) const = default;
};

using WireMonitorLog = std::function<void(const WireMonitorMessage&)>;

// The wire layer sits below the monitor, so the layer that owns the monitor
// binds it here, passing each message on unchanged. Until it is bound (or
// after an empty log is set) messages go to the wire log as one line each.
// Answers the previous binding. Safe from any thread.
WireMonitorLog setWireMonitorLog(WireMonitorLog log);

void wireMonitorLog(const WireMonitorMessage& message);

}  // namespace measurement
