#pragma once

#include "measurement/foundation/APMEditEvent.h"
#include "measurement/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace measurement {

// What the engine asks of the event-editing interpreter, which sits above
// it. The interpreter module implements these and start-up installs them;
// the defaults below serve the engine run alone: no program runs and the
// runtime version is 0.

// The host that runs the configuration's event-editing program on one event
// at a time (the configuration owns it and hands it out). Used on the worker
// queue only.
class EventEditingHost {
 public:
  virtual ~EventEditingHost() = default;

  // Runs the program on the event. False, with `error` written, when the
  // program failed; the event is then to be stored unedited.
  virtual bool handleEvent(const APMEditEvent& event, Error* error) = 0;
  // After a successful run: whether the program changed the event, and the
  // event as it left the program.
  virtual bool hasEdits() const = 0;
  virtual std::optional<APMEditEvent> outputEvent() const = 0;
  // After a successful run: events the program asked to log besides it.
  virtual bool hasCreatedEvents() const = 0;
  virtual std::vector<APMEditEvent> eventsToLog() const = 0;
};

// The interpreter's process-wide facts. Thread-safe.
class InterpreterServices {
 public:
  virtual ~InterpreterServices() = default;

  // Version of the program runtime, sent with every configuration fetch.
  virtual std::int64_t runtimeVersion() = 0;
};

class DefaultInterpreterServices final : public InterpreterServices {
 public:
  std::int64_t runtimeVersion() override { return 0; }
};

}  // namespace measurement
