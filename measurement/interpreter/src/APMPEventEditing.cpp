/*
 * Lets a loaded program edit an event and create further ones. While loading, the program calls
 * internal.registerCallback, which files its functions in the handler's edit and create
 * registries. For each event, handleEvent resets the shared context, runs the edit callbacks and
 * then the create callbacks on an object that wraps that context, and reports whether anything
 * came of it. Created events reach the context through internal.eventLogger. Copies and
 * conversions made for a program are charged to its runtime state, so their cost stays bounded.
 */
#include "measurement/interpreter/APMPEventEditing.h"

#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPRuntimeEntityConverter.h"
#include "measurement/interpreter/ValueRoutines.h"
#include "platform/foundation/NoDestructor.h"

#include <cassert>
#include <cfloat>
#include <cmath>

namespace measurement::interpreter {

namespace {

using platform::plist::Dictionary;
using platform::plist::Type;
using platform::plist::Value;
using V = APMPRuntimeValue;

// A name a program hands the host (an event's, a parameter's), as UTF-8:
// the conversion charged as text work. A name beyond kMaxNameLength is
// error 19, or, where `absentWhenLong` (a lookup), simply matches nothing.
std::optional<std::string> hostName(const V& value, RuntimeState* state, bool absentWhenLong,
                                    APMPError& error) {
  Text storage;
  const TextView name = value.textViewOrError(storage, error);
  if (error) return std::nullopt;
  // The length is in UTF-16 units and is tested before the charge, so a name that is too long
  // costs no text work.
  if (name.size() > RuntimeLimits::kMaxNameLength) {
    // A lookup therefore gets nullopt without an error, and its caller has to test the two
    // separately.
    if (!absentWhenLong) error.set(kAPMPErrorResourceLimit);
    return std::nullopt;
  }
  if (!chargeTextWork(state, name.size(), error)) return std::nullopt;
  return utf8FromUtf16(name);
}

// About the bytes a copy of the value makes: its text and data, and a word
// for each value.
std::uint64_t copyWeight(const Value& value) {
  // Containers add up their members recursively: a dictionary holding the integer 5 under "a"
  // weighs 8 + 1 + 8 = 17.
  switch (value.type()) {
    case Type::String:
      return 8 + value.string()->size();
    case Type::Data:
      return 8 + value.data()->size();
    case Type::Array: {
      std::uint64_t weight = 8;
      for (const Value& element : *value.array()) weight += copyWeight(element);
      return weight;
    }
    case Type::Dictionary: {
      std::uint64_t weight = 8;
      for (const auto& [key, member] : *value.dictionary()) weight += key.size() + copyWeight(member);
      return weight;
    }
    default:
      return 8;
  }
}

// An event named "buy" with the integer parameter "n" weighs 3 + 1 + 8 = 12.
std::uint64_t copyWeight(const APMPEvent& event) {
  std::uint64_t weight = event.name().size();
  for (const auto& [key, value] : event.parameters()) weight += key.size() + copyWeight(value);
  return weight;
}

// Events of everyday size are copied for free.
constexpr std::uint64_t kFreeCopyBytes = 4096;

bool isNumber(const Value& value) {
  return value.type() == Type::Integer || value.type() == Type::Real;
}

// A number as a 64-bit integer: truncated, saturated, NaN as 0.
Value integerOf(const Value& number) {
  if (number.type() == Type::Integer) return number;
  return Value(saturatingInt64(*number.real()));
}

}  // namespace

APMPEvent::APMPEvent(std::string name, double timestamp, Dictionary parameters)
    : event_{std::move(name), timestamp, std::move(parameters)} {}

// The pointer leads into the event's own parameters, so don't keep it across a setParameter call.
const Value* APMPEvent::parameterForName(std::string_view name) const {
  auto it = event_.parameters.find(name);
  return it == event_.parameters.end() ? nullptr : &it->second;
}

// No value means removal, and removing a name that isn't there does nothing.
void APMPEvent::setParameter(std::optional<Value> value, std::string_view name) {
  if (!value) {
    if (auto it = event_.parameters.find(name); it != event_.parameters.end())
      event_.parameters.erase(it);
    return;
  }
  // The stored value decides the type of the new one, so this must come before the insert replaces
  // it.
  Value normalized = normalizedValue(name, parameterForName(name), std::move(*value));
  event_.parameters.insert_or_assign(std::string(name), std::move(normalized));
}

// Fits a number to the type the parameter already has, so a program can't change that type by
// writing a number. Over a stored integer 5, 7.9 becomes 7; over a stored string it becomes text.
// Values that aren't numbers pass through whatever is stored.
Value APMPEvent::normalizedValue(std::string_view name, const Value* stored, Value value) {
  if (!isNumber(value)) return value;
  // These names become integers even when nothing is stored yet. The test comes before the
  // underscore rule below, which would otherwise keep their stored integer and ignore the write.
  if (name == "_syn" || name == "_err" || name == "_el") return integerOf(value);
  if (stored == nullptr) return value;
  switch (stored->type()) {
    case Type::Real:
      return value;
    case Type::Integer:
      // Internal integer parameters keep their value; programs may not
      // change them.
      if (!name.empty() && name.front() == '_') return *stored;
      return integerOf(value);
    case Type::String:
      return Value(numberToAscii(*value.number()));
    default:
      return value;
  }
}

bool APMPEvent::isEqualToEvent(const APMPEvent& other) const {
  if (this == &other) return true;
  // The tolerance is absolute. From 2.0 upwards neighbouring doubles lie further apart than this,
  // so ordinary timestamps must match exactly.
  if (std::fabs(timestamp() - other.timestamp()) > DBL_EPSILON) return false;
  if (name() != other.name()) return false;
  // Values compare as plain values: an integer never equals a double, and
  // doubles by representation (-0.0 differs from 0.0, NaN equals NaN).
  if (parameters().size() != other.parameters().size()) return false;
  // Keys are unique and the sizes are equal, so finding each of ours in the other event is enough.
  for (const auto& [key, value] : parameters()) {
    const Value* theirs = other.parameterForName(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

// Starts afresh: the output begins as a copy of the input, and events created earlier are dropped.
// handleEvent also uses it to throw away the results of a run.
void APMPEventContext::setInputEvent(APMPEvent event) {
  input_ = std::move(event);
  output_ = input_;
  eventsToLog_.clear();
}

bool APMPEventContext::logEventWithName(std::string name, double timestamp,
                                        const Dictionary& parameters, APMPError& error) {
  if (eventsToLog_.size() >= kMaxCreatedEvents) {
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  Dictionary normalized;
  // Types follow the input event, not the edited output. If the input holds "price" as an integer,
  // a created event given 9.99 for it carries 9.
  for (const auto& [key, value] : parameters)
    normalized.emplace(key, APMPEvent::normalizedValue(key, input_.parameterForName(key), value));
  eventsToLog_.emplace_back(std::move(name), timestamp, std::move(normalized));
  return true;
}

bool APMPEditingCallbackHandler::registerWithPriority(std::int32_t priority,
                                                      std::shared_ptr<APMPFunctionValue> callback,
                                                      TextView ruleType, APMPError& error) {
  // Both registries share one limit, tested before the rule type, so a full handler reports too
  // many callbacks even for an unknown type.
  if (edit_.size() + create_.size() >= kMaxCallbacks) {
    error.set(kAPMPEventEditingTooManyCallbacks);
    return false;
  }
  Registry* registry = ruleType == u"create" ? &create_ : (ruleType == u"edit" ? &edit_ : nullptr);
  if (registry == nullptr) {
    error.set(kAPMPEventEditingUnknownRuleType);
    return false;
  }
  addCallback(*registry, std::move(callback), priority);
  return true;
}

std::int64_t APMPEditingCallbackHandler::addCallback(Registry& registry,
                                                     std::shared_ptr<APMPFunctionValue> callback,
                                                     std::int64_t priority) {
  std::int64_t key = priority;
  // A taken priority moves the callback behind all the others, not just behind its equal.
  // Registering 1, 1000 and 1 again gives the keys 1, 1000 and 1001, so the second 1 runs last.
  if (registry.contains(key)) key = registry.rbegin()->first + 1;
  registry.emplace(key, std::move(callback));
  return key;
}

std::int32_t APMPEditingCallbackHandler::invokeCallbackWithScope(APMPScope& scope,
                                                                 APMPFunctionValue& callback,
                                                                 const V& eventHandler,
                                                                 APMPError& error) {
  V result = callback.invokeWithArguments(ValueList{eventHandler}, scope, error);
  // Both 2 and -1 make triggerCallbacksWithScope undo the callback's edits. An edit callback that
  // returns no number thus loses its changes.
  if (error) return 2;
  if (result.isNumber()) return APMPToInt32(result.numberPayload());
  return -1;
}

bool APMPEditingCallbackHandler::triggerCallbacksWithScope(
    APMPScope& scope, const std::shared_ptr<APMPEventContext>& shared, APMPError& error) {
  APMPEventContext& context = *shared;
  // All callbacks for this event share one object, so each sees the output event as earlier
  // callbacks left it.
  const V eventObject =
      V::fromMap(std::make_shared<APMPEventNativeFunctions>(shared, scope.state()));
  // Callbacks may store on it, itself included: tracked, it is emptied once
  // nothing reaches it.
  if (APMPObjectManager* manager = scope.objectManager()) manager->addObject(eventObject.map());
  // Callbacks may register more callbacks while these run; they wait for
  // the next event.
  const std::vector<Registry::value_type> edits(edit_.begin(), edit_.end());
  // The copied list also shares ownership of the callbacks, so each stays alive until its turn.
  for (const auto& [key, callback] : edits) {
    // The copy kept to undo the callback's edits is charged by its size,
    // so edits that grow the event cannot make a thousand callbacks copy
    // it a thousand times for free.
    const std::uint64_t weight = copyWeight(context.outputEvent());
    // Only the part above the free size is charged: a weight of 5000 costs 904.
    if (weight > kFreeCopyBytes && !chargeTextWork(scope.state().get(), weight - kFreeCopyBytes, error))
      return false;
    APMPEvent before = context.outputEvent();
    const std::int32_t code = invokeCallbackWithScope(scope, *callback, eventObject, error);
    if (error) {
      // Only the failing callback's edits are undone. Those of callbacks that finished earlier
      // stay in the output event, and the remaining callbacks don't run.
      context.setOutputEvent(std::move(before));
      return false;
    }
    // This restores the output event alone; events the callback logged remain. Any other number
    // keeps the edits.
    if (code == 2 || code == -1) context.setOutputEvent(std::move(before));
  }
  // What create callbacks change on the output event stays.
  const std::vector<Registry::value_type> creates(create_.begin(), create_.end());
  for (const auto& [key, callback] : creates) {
    // The returned code is ignored here; only an error stops the run.
    invokeCallbackWithScope(scope, *callback, eventObject, error);
    if (error) return false;
  }
  return true;
}

// The handler is a garbage collection root of the runtime, so these marks keep functions reachable
// that the program itself no longer refers to.
void APMPEditingCallbackHandler::traceChildren(APMPTracer& tracer) {
  for (const auto& [key, callback] : edit_) tracer.mark(callback.get());
  for (const auto& [key, callback] : create_) tracer.mark(callback.get());
}

APMPEventNativeFunctions::APMPEventNativeFunctions(std::shared_ptr<APMPEventContext> context,
                                                   RuntimeStatePtr state)
    : APMPMapValue(std::move(state)), context_(std::move(context)) {}

APMPRuntimeValue APMPEventNativeFunctions::applyWithName(TextView name, const ValueList& arguments,
                                                         APMPScope& scope, APMPError& error) {
  // Maps each method to the number of arguments it takes. These names are matched before the map's
  // own members, so a property a program stores under one of them doesn't replace the method in
  // such a call.
  static const platform::NoDestructor<std::map<TextView, std::size_t>> kCounts(
      std::map<TextView, std::size_t>{
          {u"getEventName", 0}, {u"getParamValue", 1}, {u"getParams", 0},
          {u"getTimestamp", 0}, {u"setEventName", 1},  {u"setParamValue", 2},
      });
  auto method = kCounts->find(name);
  if (method == kCounts->end()) return APMPMapValue::applyWithName(name, arguments, scope, error);
  // Arguments are evaluated before the event is touched, so a nested call that edits it takes
  // effect first. They are evaluated even if their number turns out wrong.
  ValueList a = APMPEvaluateArguments(arguments, scope, error);
  if (error || !APMPCheckArgumentCount(a, method->second, error)) return {};
  APMPEvent& event = context_->outputEvent();
  RuntimeState* state = scope.state().get();
  if (name == u"getEventName") {
    if (!chargeTextWork(state, event.name().size(), error)) return {};
    return makeString(utf16FromUtf8(event.name()), state, error);
  }
  if (name == u"getTimestamp") return V::number(event.timestamp());
  if (name == u"getParamValue") {
    // A name beyond the limit can't belong to a parameter a program set, so it is answered like a
    // missing one instead of failing.
    std::optional<std::string> key = hostName(a[0], state, true, error);
    if (error) return {};
    const Value* value = key ? event.parameterForName(*key) : nullptr;
    return APMPRuntimeEntityConverter::runtimeValueFromNSObject(
        value ? std::optional<Value>(*value) : std::nullopt, scope, error);
  }
  if (name == u"getParams") {
    // One instruction a parameter, like any bulk copy.
    if (state && !state->chargeWork(event.parameters().size(), 0, error)) return {};
    // The program gets a new map. Storing into it leaves the event unchanged; that takes
    // setParamValue.
    std::shared_ptr<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope, error);
    if (!map) return {};
    for (const auto& [key, value] : event.parameters()) {
      V converted = APMPRuntimeEntityConverter::runtimeValueFromNSObject(value, scope, error);
      if (error || !chargeTextWork(state, key.size(), error)) return {};
      map->setValue(std::move(converted), utf16FromUtf8(key), error);
      if (error) return {};
    }
    return V(map);
  }
  if (name == u"setEventName") {
    // A name can be replaced but not taken away, unlike a parameter, which null removes.
    if (a[0].isUndefined() || a[0].isNull()) {
      error.set(kAPMPErrorWrongType);
      return {};
    }
    std::optional<std::string> text = hostName(a[0], state, false, error);
    if (!text) return {};
    event.setName(std::move(*text));
    // The answer is the new name as a string. A string argument is returned as it is, which saves
    // a second conversion.
    if (a[0].isString()) return a[0];
    return makeString(utf16FromUtf8(event.name()), state, error);
  }
  // setParamValue: null converts to nothing and removes the parameter.
  std::optional<std::string> key = hostName(a[0], state, false, error);
  if (!key) return {};
  // Conversion comes before the write, so a value that can't be converted leaves the parameter as
  // it was.
  std::optional<Value> value = APMPRuntimeEntityConverter::objectFromRuntimeValue(a[1], error);
  if (error) return {};
  event.setParameter(std::move(value), *key);
  // This is the argument as given, not as stored: writing 7.9 over an integer stores 7 and returns
  // 7.9.
  return a[1];
}

// The handler owns the callbacks, and their scopes may hold this function. A weak pointer keeps
// that from becoming a cycle of owners.
APMPRegisterCallbackNativeFunctionValue::APMPRegisterCallbackNativeFunctionValue(
    std::weak_ptr<APMPEditingCallbackHandler> handler)
    : APMPNativeFunctionValue(u"internal.registerCallback"), handler_(std::move(handler)) {}

APMPRuntimeValue APMPRegisterCallbackNativeFunctionValue::invokeWithArguments(
    const ValueList& arguments, APMPScope& scope, APMPError& error) {
  // Here the count is tested first, so a call with the wrong number of arguments evaluates none of
  // them.
  if (!APMPCheckArgumentCount(arguments, 3, error)) return {};
  ValueList a = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  if (!a[1].isFunction() || !a[2].isMap()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  const APMPMapValue& options = *a[2].map();
  // The type has no default and its absence has an error of its own; priority may be left out.
  if (!options.hasProperty(u"type")) {
    error.set(kAPMPEventEditingMissingType);
    return {};
  }
  Text type = options.valueForProperty(u"type").stringValueOrError(error);
  if (error) return {};
  // Lower numbers run earlier, so callbacks that give no priority run after those below 1000.
  std::int32_t priority = 1000;
  if (options.hasProperty(u"priority")) {
    const double number = options.valueForProperty(u"priority").doubleValueOrError(error);
    if (error) return {};
    priority = APMPToInt32(number);
  }
  // If the handler is gone, nothing is registered and no error is set. Refusals by the handler
  // reach the caller through the error, as the return value is empty either way.
  if (std::shared_ptr<APMPEditingCallbackHandler> handler = handler_.lock())
    handler->registerWithPriority(priority, a[1].function(), type, error);
  return {};
}

APMPEventLogger::APMPEventLogger(std::weak_ptr<APMPEventContext> context)
    : APMPNativeFunctionValue(u"internal.eventLogger"), context_(std::move(context)) {}

APMPRuntimeValue APMPEventLogger::invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                                      APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 3, error)) return {};
  ValueList a = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  std::optional<std::string> name = hostName(a[0], scope.state().get(), false, error);
  if (!name) return {};
  const double seconds = a[1].doubleValueOrError(error);
  if (error) return {};
  // Created events carry whole seconds, as the configuration's programs
  // expect, though "getTimestamp" answers fractions.
  const auto timestamp = static_cast<double>(saturatingInt64(APMPToInteger(seconds)));
  if (!a[2].isMap()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  // The parameters are a copy for the host: one instruction a member.
  const APMPPropertyMap& members = a[2].map()->propertyMap();
  if (RuntimeState* state = scope.state().get(); state && !state->chargeWork(members.count(), 0, error))
    return {};
  Dictionary parameters;
  bool failed = false;
  // The loop has no early exit, so after a failure the flag makes the remaining members return at
  // once, without more conversions or charges.
  members.forEach([&](const Text& key, const V& member) {
    if (failed) return;
    std::optional<Value> value = APMPRuntimeEntityConverter::objectFromRuntimeValue(member, error);
    if (error) {
      failed = true;
      return;
    }
    if (!chargeTextWork(scope.state().get(), key.size(), error)) {
      failed = true;
      return;
    }
    // A member that converts to nothing, such as null, is left out of the event.
    if (value) parameters.insert_or_assign(utf8FromUtf16(key), std::move(*value));
  });
  if (failed) return {};
  if (std::shared_ptr<APMPEventContext> context = context_.lock())
    context->logEventWithName(std::move(*name), timestamp, parameters, error);
  return {};
}

// Catches a second thread entering while one is inside (debug builds).
class APMPEventEditing::UseGuard {
 public:
  // Setting the flag and reading its old value is one atomic step, so of two threads entering
  // together one is sure to see it busy. The entry points that take this guard must not call each
  // other, as the second guard would find the flag set by the first.
  explicit UseGuard(std::atomic<bool>& inUse) : inUse_(inUse) {
    [[maybe_unused]] const bool busy = inUse.exchange(true);
    assert(!busy && "APMPEventEditing is used by one thread at a time");
  }
  ~UseGuard() { inUse_.store(false); }
  UseGuard(const UseGuard&) = delete;
  UseGuard& operator=(const UseGuard&) = delete;

 private:
  std::atomic<bool>& inUse_;
};

APMPEventEditing::APMPEventEditing() : APMPEventEditing(std::make_unique<APMPRuntime>()) {}

APMPEventEditing::APMPEventEditing(std::unique_ptr<APMPRuntime> runtime)
    : runtime_(std::move(runtime)) {
  // Without this root, callbacks held only by the handler would look unreachable to the collector.
  runtime_->addGarbageCollectionRoot(handler_);
  std::weak_ptr<APMPEditingCallbackHandler> handler = handler_;
  // The creators hold the handler and the context weakly, so the runtime never keeps either alive.
  // Both modules are in place before any program can be loaded and ask for them.
  runtime_->setModuleCreator(
      [handler] {
        return std::optional<V>(
            V::fromFunction(std::make_shared<APMPRegisterCallbackNativeFunctionValue>(handler)));
      },
      "internal.registerCallback");
  std::weak_ptr<APMPEventContext> context = context_;
  runtime_->setModuleCreator(
      [context] {
        return std::optional<V>(V::fromFunction(std::make_shared<APMPEventLogger>(context)));
      },
      "internal.eventLogger");
}

APMPEventEditing::~APMPEventEditing() = default;

// Modules a program asks for while it loads must be set before loadProgram.
void APMPEventEditing::setModuleCreator(ModuleCreator creator, const std::string& name) {
  runtime_->setModuleCreator(std::move(creator), name);
}

bool APMPEventEditing::loadProgram(const RuntimeProgram& program, APMPError& error) {
  UseGuard guard(inUse_);
  // Converting the program is paid for from the load's budget before it
  // begins, so no program costs more to load than a budget's worth.
  std::optional<ProgramSize> size = APMPRuntimeEntityConverter::programSize(program, error);
  RuntimeState& state = *runtime_->state();
  if (!size ||
      !state.chargeWork(size->entities * RuntimeLimits::kInstructionsPerEntity, size->textBytes,
                        error) ||
      !state.chargeCells(size->entities * RuntimeLimits::kCellsPerEntity, error))
    return false;
  // The lambda gathers the early exits, so garbage is collected after a failed load as well as a
  // good one.
  bool loaded = [&] {
    V last = runtime_->executeStatements(program.instructions, error);
    if (error) return false;
    // There is nothing around the top level to act on a control value, so one left over here
    // refuses the program.
    if (last.isControl()) {
      error.set(kAPMPEventEditingControlValueAtTop);
      return false;
    }
    for (const RuntimeActivity& activity : program.activities)
      if (!loadActivityData(activity, error)) return false;
    return true;
  }();
  // A program that keeps too much is refused like one that fails.
  if (!runtime_->collectGarbage()) error.set(kAPMPErrorResourceLimit);
  return loaded && !error;
}

// Each data entry is evaluated to a rule map and handed at once to the function named after the
// activity. The first failure ends the load, though rules already handed over have had their
// effect.
bool APMPEventEditing::loadActivityData(const RuntimeActivity& activity, APMPError& error) {
  for (const RuntimeEntity& entity : activity.data) {
    V rule = runtime_->executeStatements({entity}, error);
    if (error) return false;
    if (!rule.isMap()) {
      error.set(kAPMPEventEditingActivityNotMap);
      return false;
    }
    if (!registerRuleWithName(activity.name, rule, error)) return false;
  }
  return true;
}

bool APMPEventEditing::registerRuleWithName(const std::string& name, const V& rule,
                                            APMPError& error) {
  std::shared_ptr<APMPScope> scope = runtime_->getRunScope(error);
  if (!scope) return false;
  // The program's instructions must have defined this function by now, which is why activities are
  // loaded after them.
  V function = scope->valueForName(utf16FromUtf8(name));
  if (!function.isFunction()) {
    error.set(kAPMPEventEditingActivityNotFunction);
    return false;
  }
  // The function is invoked directly and not through APMPEvaluator::evaluateStatement, so the
  // state has to be made active here.
  RuntimeState::Activation activation(runtime_->state().get());
  function.function()->invokeWithArguments(ValueList{rule}, *scope, error);
  return !error;
}

// Returns true when the output differs from the event or new events were created. False means
// either no change or a failure, and only the error tells them apart.
bool APMPEventEditing::handleEvent(const APMPEvent& event, APMPError& error) {
  UseGuard guard(inUse_);
  // Done before any early return, so results of the previous event can't be taken for this one's.
  context_->setInputEvent(event);
  // A program given up for keeping too much runs no more.
  if (runtime_->state()->isSpent()) {
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  // Each event starts with a fresh instruction count, so what loading or earlier events used
  // doesn't count against it.
  runtime_->resetInstructionCount();
  bool ran = false;
  if (std::shared_ptr<APMPScope> scope = runtime_->getRunScope(error)) {
    RuntimeState::Activation activation(runtime_->state().get());
    ran = handler_->triggerCallbacksWithScope(*scope, context_, error);
  }
  // Garbage is collected even when a callback failed.
  if (!runtime_->collectGarbage()) {
    // The run that made the program keep too much leaves nothing behind.
    context_->setInputEvent(event);
    error.set(kAPMPErrorResourceLimit);
    return false;
  }
  if (!ran) return false;
  return !context_->outputEvent().isEqualToEvent(event) || hasCreatedEvents();
}

// Compares contents, so edits that were undone, or that put back the original values, don't count.
bool APMPEventEditing::hasEdits() const {
  return !context_->outputEvent().isEqualToEvent(context_->inputEvent());
}

}  // namespace measurement::interpreter
