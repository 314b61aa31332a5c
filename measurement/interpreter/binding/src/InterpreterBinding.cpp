/*
 * Lets the measurement engine run event-editing programs on the interpreter, converting events,
 * errors and programs between the two sides. The factory makes a host, registers the configuration
 * modules on it and, in a separate call, loads a wire program into it. For an event, handleEvent
 * runs the program first; outputEvent and eventsToLog then read the results from the context held
 * by the wrapped editing object, so they follow handleEvent.
 */
#include "measurement/interpreter/binding/InterpreterBinding.h"

#include "measurement/interpreter/APMPRuntime.h"
#include "measurement/interpreter/RuntimeProgramAdapter.h"

#include <string>
#include <utility>

namespace measurement {

namespace {

using interpreter::APMPRuntimeValue;

// installConfigurationModules spells these names again as narrow literals, the keys its creators
// are registered under; change both spellings together.
constexpr const char16_t* kRemoteConfigModule = u"internal.remoteConfig";
constexpr const char16_t* kAppMetadataModule = u"internal.appMetadata";

}  // namespace

Error errorFromInterpreterError(const interpreter::APMPError& error) {
  return Error(std::string(error.domain()), error.code());
}

bool InterpreterEventEditingHost::handleEvent(const APMEditEvent& event, Error* error) {
  // The host answers whether anything changed; the pipeline asks whether
  // the run failed. An event the program leaves alone is a success
  // (hasEdits() tells the rest).
  interpreter::APMPError failure;
  editing_->handleEvent(interpreter::APMPEvent(event), failure);
  if (failure) {
    // Written on failure alone: after a success *error keeps its old value, so callers go by the
    // returned bool.
    if (error) *error = errorFromInterpreterError(failure);
    return false;
  }
  return true;
}

std::optional<APMEditEvent> InterpreterEventEditingHost::outputEvent() const {
  // The optional is filled whether or not the program edited the event; hasEdits() is what tells
  // the two apart.
  return editing_->eventContext().outputEvent().editEvent();
}

std::vector<APMEditEvent> InterpreterEventEditingHost::eventsToLog() const {
  std::vector<APMEditEvent> events;
  const auto& created = editing_->eventContext().eventsToLog();
  events.reserve(created.size());
  for (const interpreter::APMPEvent& event : created) events.push_back(event.editEvent());
  return events;
}

void InterpreterEventEditingFactory::installConfigurationModules(
    interpreter::APMPEventEditing& editing, APMEventEditingSources sources,
    std::shared_ptr<interpreter::APMPLogMonitor> monitor) {
  using namespace interpreter;
  // The creators run when a program first requires the module, possibly
  // long after this call: each keeps its own copy of what it reads.
  editing.setModuleCreator(
      [settingForKey = std::move(sources.settingForKey)]() -> std::optional<APMPRuntimeValue> {
        return APMPRuntimeValue::fromFunction(
            std::make_shared<APMPKeyValueStore>(kRemoteConfigModule, settingForKey));
      },
      "internal.remoteConfig");
  editing.setModuleCreator(
      [appMetadata = std::move(sources.appMetadata)]() -> std::optional<APMPRuntimeValue> {
        APMPObjectProvider::ObjectBlock block =
            [appMetadata]() -> std::optional<platform::plist::Value> {
          // Without a metadata source the module is still registered, and its block yields no
          // value.
          if (!appMetadata) return std::nullopt;
          // The source is called when the block runs, not when the module is registered.
          return std::optional<platform::plist::Value>(std::in_place, appMetadata());
        };
        return APMPRuntimeValue::fromFunction(
            std::make_shared<APMPObjectProvider>(kAppMetadataModule, block));
      },
      "internal.appMetadata");
  editing.setModuleCreator(
      [monitor = std::move(monitor)]() -> std::optional<APMPRuntimeValue> {
        auto logger = monitor ? std::make_shared<APMPixieLogger>(monitor)
                              : std::make_shared<APMPixieLogger>();
        return APMPRuntimeValue::fromFunction(
            std::make_shared<APMPMessageLogger>(std::move(logger)));
      },
      "internal.logger");
}

std::shared_ptr<EventEditingHost> InterpreterEventEditingFactory::makeHost(
    APMEventEditingSources sources) {
  auto host = std::make_shared<InterpreterEventEditingHost>();
  // The sources move into this one host, while monitor_ is copied so that the factory can make
  // further hosts.
  installConfigurationModules(host->editing(), std::move(sources), monitor_);
  return host;
}

bool InterpreterEventEditingFactory::loadProgram(EventEditingHost& host,
                                                 const APMPBProgram& program, Error* error) {
  // The pointer form of the cast gives null for a foreign host instead of throwing.
  auto* ours = dynamic_cast<InterpreterEventEditingHost*>(&host);
  if (!ours) {
    apmSetError(error, 1, "The event-editing host was not made by the interpreter");
    return false;
  }
  interpreter::APMPError failure;
  // An oversized program is refused before the runtime's copy of it is made.
  if (interpreter::programWithinLimits(program, failure) &&
      ours->editing().loadProgram(interpreter::runtimeProgramFromProto(program), failure))
    return true;
  // Holds the error of whichever step refused: a program with too much text fails the bounds check
  // with code 19, and loadProgram is then not called.
  if (error) *error = errorFromInterpreterError(failure);
  return false;
}

std::int64_t InterpreterRuntimeServices::runtimeVersion() {
  return interpreter::APMPRuntime::runtimeVersion();
}

}  // namespace measurement
