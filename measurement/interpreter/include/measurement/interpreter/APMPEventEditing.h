#pragma once

#include "measurement/foundation/APMEditEvent.h"
#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPModules.h"
#include "measurement/interpreter/APMPRuntime.h"

#include "platform/foundation/Plist.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace measurement::interpreter {

// An event as programs edit it: name, time in seconds and parameters as
// plain values, where 64-bit integers and doubles stay distinct.
class APMPEvent {
 public:
  APMPEvent() = default;
  APMPEvent(std::string name, double timestamp, platform::plist::Dictionary parameters);
  explicit APMPEvent(measurement::APMEditEvent event) : event_(std::move(event)) {}

  const measurement::APMEditEvent& editEvent() const { return event_; }
  const std::string& name() const { return event_.name; }
  void setName(std::string name) { event_.name = std::move(name); }
  double timestamp() const { return event_.timestamp; }
  void setTimestamp(double timestamp) { event_.timestamp = timestamp; }
  const platform::plist::Dictionary& parameters() const { return event_.parameters; }
  const platform::plist::Value* parameterForName(std::string_view name) const;
  bool hasParameterName(std::string_view name) const { return parameterForName(name) != nullptr; }
  // Nothing removes the parameter; a value is normalised against the one
  // stored under the name.
  void setParameter(std::optional<platform::plist::Value> value, std::string_view name);

  // The value a number becomes under `name` given the stored value: counts
  // ("_syn", "_err", "_el") and integer parameters stay integers (internal
  // ones keep their value), text stays text; anything else as it is.
  static platform::plist::Value normalizedValue(std::string_view name,
                                                const platform::plist::Value* stored,
                                                platform::plist::Value value);

  // Same name, times within DBL_EPSILON and the same parameters, integers
  // and doubles told apart. A parameter only `other` has counts too, so a
  // removal alone is an edit.
  bool isEqualToEvent(const APMPEvent& other) const;

 private:
  measurement::APMEditEvent event_;
};

// One event's run: the event as handed over, the copy callbacks edit and the
// events they create.
class APMPEventContext {
 public:
  static constexpr std::size_t kMaxCreatedEvents = 1000;

  APMPEventContext() : APMPEventContext(APMPEvent()) {}
  explicit APMPEventContext(APMPEvent event) { setInputEvent(std::move(event)); }

  void setInputEvent(APMPEvent event);
  const APMPEvent& inputEvent() const { return input_; }
  const APMPEvent& outputEvent() const { return output_; }
  APMPEvent& outputEvent() { return output_; }
  void setOutputEvent(APMPEvent event) { output_ = std::move(event); }
  const std::vector<APMPEvent>& eventsToLog() const { return eventsToLog_; }
  // A new event whose values are normalised against the input event's. At
  // most kMaxCreatedEvents per run: then error 19.
  bool logEventWithName(std::string name, double timestamp,
                        const platform::plist::Dictionary& parameters, APMPError& error);

 private:
  APMPEvent input_;
  APMPEvent output_;
  std::vector<APMPEvent> eventsToLog_;
};

// The callbacks programs registered, by effective priority (lower first).
class APMPEditingCallbackHandler : public APMPMarkable {
 public:
  static constexpr std::size_t kMaxCallbacks = 1000;
  using Registry = std::map<std::int64_t, std::shared_ptr<APMPFunctionValue>>;

  // Event-editing errors 4 (full) and 3 (type neither "edit" nor "create").
  bool registerWithPriority(std::int32_t priority, std::shared_ptr<APMPFunctionValue> callback,
                            TextView ruleType, APMPError& error);
  // A taken priority runs after every callback already registered: key one
  // above the largest (64-bit, so no overflow).
  static std::int64_t addCallback(Registry& registry, std::shared_ptr<APMPFunctionValue> callback,
                                  std::int64_t priority);
  // Edit callbacks, then create callbacks, in key order. An edit callback's
  // edits are undone when it fails (which stops the run) or answers 2 or -1.
  bool triggerCallbacksWithScope(APMPScope& scope, const std::shared_ptr<APMPEventContext>& context,
                                 APMPError& error);
  // The callback's code: its number result through APMPToInt32, -1 for any
  // other result, 2 on error.
  static std::int32_t invokeCallbackWithScope(APMPScope& scope, APMPFunctionValue& callback,
                                              const APMPRuntimeValue& eventHandler,
                                              APMPError& error);

  const Registry& editCallbacks() const { return edit_; }
  const Registry& createCallbacks() const { return create_; }
  void traceChildren(APMPTracer& tracer) override;

 private:
  Registry edit_;
  Registry create_;
};

// The event object callbacks receive: methods on the run's output event.
class APMPEventNativeFunctions : public APMPMapValue {
 public:
  APMPEventNativeFunctions(std::shared_ptr<APMPEventContext> context, RuntimeStatePtr state);
  APMPRuntimeValue applyWithName(TextView name, const ValueList& arguments, APMPScope& scope,
                                 APMPError& error) override;

 private:
  std::shared_ptr<APMPEventContext> context_;
};

// "internal.registerCallback": (unused, callback, {type, priority}).
class APMPRegisterCallbackNativeFunctionValue : public APMPNativeFunctionValue {
 public:
  explicit APMPRegisterCallbackNativeFunctionValue(
      std::weak_ptr<APMPEditingCallbackHandler> handler);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;

 private:
  std::weak_ptr<APMPEditingCallbackHandler> handler_;
};

// "internal.eventLogger": (name, seconds, {parameters}) creates an event.
class APMPEventLogger : public APMPNativeFunctionValue {
 public:
  explicit APMPEventLogger(std::weak_ptr<APMPEventContext> context);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;

 private:
  std::weak_ptr<APMPEventContext> context_;
};

// Runs the configuration's event-editing program: loads it once, then lets
// its callbacks edit each event and create new ones. One thread at a time
// (checked in debug builds); no locks.
class APMPEventEditing {
 public:
  APMPEventEditing();
  explicit APMPEventEditing(std::unique_ptr<APMPRuntime> runtime);
  ~APMPEventEditing();
  APMPEventEditing(const APMPEventEditing&) = delete;
  APMPEventEditing& operator=(const APMPEventEditing&) = delete;

  void setModuleCreator(ModuleCreator creator, const std::string& name);
  // Runs the instructions, then loads each activity, then collects. A last
  // instruction that yields a control value is event-editing error 5. The
  // budget is not reset first; converting the program is charged to it
  // before anything runs (RuntimeLimits::kInstructionsPerEntity). A program
  // beyond RuntimeLimits::kMaxProgramEntities or kMaxProgramTextBytes fails
  // with error 19 before anything runs; one that keeps more than the
  // runtime may carry (RuntimeLimits::kMaxLiveCells) fails with error 19 and
  // the runtime is spent.
  bool loadProgram(const RuntimeProgram& program, APMPError& error);
  bool loadActivityData(const RuntimeActivity& activity, APMPError& error);
  bool registerRuleWithName(const std::string& name, const APMPRuntimeValue& rule,
                            APMPError& error);
  // YES when the event was edited or events were created; NO with the
  // error when a callback failed (the output is then the state before it).
  // A run after which the program keeps more than kMaxLiveCells fails with
  // error 19, with no edits and no created events, and the runtime gives
  // the program up: every later run fails with 19 at once. So what a host
  // holds between events stays bounded, and a program that grows without
  // end is stopped, its memory freed, rather than left to grow.
  bool handleEvent(const APMPEvent& event, APMPError& error);
  bool hasEdits() const;
  bool hasCreatedEvents() const { return !context_->eventsToLog().empty(); }
  const APMPEventContext& eventContext() const { return *context_; }

  APMPRuntime& runtime() { return *runtime_; }
  const APMPEditingCallbackHandler& callbackHandler() const { return *handler_; }

 private:
  class UseGuard;

  std::unique_ptr<APMPRuntime> runtime_;
  std::shared_ptr<APMPEventContext> context_ = std::make_shared<APMPEventContext>();
  std::shared_ptr<APMPEditingCallbackHandler> handler_ =
      std::make_shared<APMPEditingCallbackHandler>();
  std::atomic<bool> inUse_{false};
};

}  // namespace measurement::interpreter
