#pragma once

#include "measurement/config/APMEventEditingFactory.h"

#include "measurement/engine/InterpreterServices.h"

#include "measurement/interpreter/APMPEventEditing.h"
#include "measurement/interpreter/APMPModules.h"

#include <memory>
#include <optional>
#include <vector>

namespace measurement {

// An interpreter error as a measurement error: the same domain and code.
Error errorFromInterpreterError(const interpreter::APMPError& error);

// The engine's event-editing host over the interpreter's. The pipeline hands
// it events on the worker queue only, like the host it wraps.
class InterpreterEventEditingHost final : public EventEditingHost {
 public:
  InterpreterEventEditingHost() = default;
  explicit InterpreterEventEditingHost(std::unique_ptr<interpreter::APMPEventEditing> editing)
      : editing_(std::move(editing)) {}

  bool handleEvent(const APMEditEvent& event, Error* error) override;
  bool hasEdits() const override { return editing_->hasEdits(); }
  std::optional<APMEditEvent> outputEvent() const override;
  bool hasCreatedEvents() const override { return editing_->hasCreatedEvents(); }
  std::vector<APMEditEvent> eventsToLog() const override;

  interpreter::APMPEventEditing& editing() { return *editing_; }

 private:
  std::unique_ptr<interpreter::APMPEventEditing> editing_ =
      std::make_unique<interpreter::APMPEventEditing>();
};

// The configuration's program-host factory: hosts whose programs can
// require "internal.remoteConfig" (the settings), "internal.appMetadata"
// (the app's description) and "internal.logger" (the measurement monitor,
// code 24005), besides what every host offers.
class InterpreterEventEditingFactory final : public APMEventEditingFactory {
 public:
  // `monitor` null: the measurement monitor in force at each message.
  explicit InterpreterEventEditingFactory(
      std::shared_ptr<interpreter::APMPLogMonitor> monitor = nullptr)
      : monitor_(std::move(monitor)) {}

  std::shared_ptr<EventEditingHost> makeHost(APMEventEditingSources sources) override;
  // Adapts the wire program and loads it; one beyond the interpreter's
  // program bounds is refused (error 19) before it is adapted. A host from
  // elsewhere is refused with error 1 of the measurement domain.
  bool loadProgram(EventEditingHost& host, const APMPBProgram& program, Error* error) override;

  // Registers the three configuration modules on a host over `sources`.
  static void installConfigurationModules(
      interpreter::APMPEventEditing& editing, APMEventEditingSources sources,
      std::shared_ptr<interpreter::APMPLogMonitor> monitor = nullptr);

 private:
  std::shared_ptr<interpreter::APMPLogMonitor> monitor_;
};

// The engine's interpreter seam: the runtime's version.
class InterpreterRuntimeServices final : public InterpreterServices {
 public:
  std::int64_t runtimeVersion() override;
};

}  // namespace measurement
