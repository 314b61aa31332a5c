/*
 * Native functions and module objects that a program calls: the module loader, the runtime
 * version, loggers, a key-value lookup and object providers. They derive from
 * APMPNativeFunctionValue and override invokeWithArguments, while members such as log or getValue
 * hang on a module as properties. Arguments arrive unevaluated, so a function that uses them
 * evaluates them in the given scope and stops at the first error. Text is measured and charged
 * before it is converted. Log calls run from APMPFunctionLog through APMPixieLogger, which maps
 * the level, to the monitor.
 */
#include "measurement/interpreter/APMPModules.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntimeEntityConverter.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <set>
#include <vector>

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;

// Module objects are our own: their properties have no budget to keep.
void setProperty(APMPFunctionValue& module, const char16_t* name, V value) {
  APMPError ignored;
  module.setValue(std::move(value), name, ignored);
}

class MeasurementMonitor : public APMPLogMonitor {
 public:
  void log(std::int64_t level, std::int64_t messageCode, const std::string& message,
           const std::vector<std::string>& contexts) override {
    LogContexts objects(contexts.begin(), contexts.end());
    // Data, never a format: the text is the program's.
    currentMonitor()->logWithLevel(level, messageCode, std::string_view(message), objects);
  }
};

}  // namespace

// The defining scope is a new one without a parent, so a native function holds no link to a
// program's scopes. It is the scope that invokeWithEvaluatedArguments passes on.
APMPNativeFunctionValue::APMPNativeFunctionValue(Text name)
    : APMPFunctionValue(std::move(name), {}, {}, APMPScope::initWithParentScope(nullptr)) {}

APMPRuntimeValue APMPNativeFunctionValue::invokeWithArguments(const ValueList&, APMPScope&,
                                                              APMPError&) {
  return {};
}

// Evaluated values enter by the same door as raw arguments, so an implementation that evaluates
// its arguments does so again here, in the function's own defining scope instead of a caller's.
APMPRuntimeValue APMPNativeFunctionValue::invokeWithEvaluatedArguments(const ValueList& arguments,
                                                                       APMPError& error) {
  return invokeWithArguments(arguments, *definingScope(), error);
}

// Module objects are built with make_shared and not by the manager's factories, so they must be
// registered here for a collection to sweep them. The walk uses its own stack instead of
// recursion, and the seen set ends loops and prevents double entries. Only properties that are
// native functions are followed. For APMPMessageLogger that gives six objects: the module, its
// log, and silent and unmonitored with a log each.
void trackModuleObjects(const APMPRuntimeValue& module, APMPObjectManager* manager) {
  if (!manager) return;
  std::vector<std::shared_ptr<APMPFunctionValue>> pending;
  std::set<const APMPFunctionValue*> seen;
  auto visit = [&](const V& value) {
    if (!value.isFunction()) return;
    const std::shared_ptr<APMPFunctionValue>& function = value.function();
    if (dynamic_cast<APMPNativeFunctionValue*>(function.get()) && seen.insert(function.get()).second)
      pending.push_back(function);
  };
  visit(module);
  while (!pending.empty()) {
    std::shared_ptr<APMPFunctionValue> function = std::move(pending.back());
    pending.pop_back();
    manager->addObject(function);
    function->propertyMap().forEach([&](const Text&, const V& value) { visit(value); });
  }
}

APMPRequire::APMPRequire(std::shared_ptr<APMPDynamicProvider> provider)
    : APMPNativeFunctionValue(u"require"), provider_(std::move(provider)) {}

// An unknown name yields undefined without an error, while a creator that fails sets one. Neither
// outcome is cached, so the next call with that name asks the provider again.
APMPRuntimeValue APMPRequire::invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                                  APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 1, error)) return {};
  V argument = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (error) return {};
  Text storage;
  const TextView name = argument.textViewOrError(storage, error);
  if (error) return {};
  // No module has a longer name: such a name is not even converted.
  if (name.size() > RuntimeLimits::kMaxNameLength) return {};
  if (!chargeTextWork(scope.state().get(), name.size(), error)) return {};
  const std::string key = utf8FromUtf16(name);
  // Later calls get the value stored by the first, so properties a program has set on a module are
  // still there. Returning here also keeps the module from being tracked a second time.
  if (auto it = modules_.find(key); it != modules_.end()) return it->second;
  V module = provider_->moduleForName(key, error);
  if (error || module.isUndefined()) return {};
  trackModuleObjects(module, scope.objectManager());
  modules_.emplace(key, module);
  return module;
}

// The cache is not part of the properties, so the base class cannot see it. Without these marks a
// module that the program no longer refers to would be swept, and the next require would hand out
// the emptied object.
void APMPRequire::traceChildren(APMPTracer& tracer) {
  APMPFunctionValue::traceChildren(tracer);
  for (const auto& [name, module] : modules_) tracer.mark(module);
}

APMPRuntimePlatform::APMPRuntimePlatform() : APMPNativeFunctionValue(u"internal.platform") {
  setProperty(*this, u"getVersion", V::fromFunction(std::make_shared<APMPFunctionGetVersion>()));
}

APMPFunctionGetVersion::APMPFunctionGetVersion() : APMPNativeFunctionValue(u"getVersion") {}

APMPRuntimeValue APMPFunctionGetVersion::invokeWithArguments(const ValueList&, APMPScope&,
                                                             APMPError&) {
  return V::number(static_cast<double>(APMPRuntime::runtimeVersion()));
}

// One monitor serves the whole process. It is made on first use, and the language guarantees that
// concurrent first calls create it only once.
std::shared_ptr<APMPLogMonitor> measurementLogMonitor() {
  static const auto monitor = std::make_shared<MeasurementMonitor>();
  return monitor;
}

APMPixieLogger::APMPixieLogger(std::shared_ptr<APMPLogMonitor> monitor)
    : monitor_(std::move(monitor)) {}

// Only levels 5 and 6 depend on the flags, and silent is tested before monitored. Level 5 gives 4
// from the plain log, 3 from the unmonitored one and 5 from the silent one, which is built with
// both flags true. Level 4, used when a program names none, takes the default and gives 6.
std::int64_t APMPixieLogger::monitorLevel(std::int64_t level, bool silent, bool monitored) {
  switch (level) {
    case 2:
      return 8;
    case 3:
      return 7;
    case 5:
      return silent ? 5 : (monitored ? 4 : 3);
    case 6:
      return silent ? 2 : (monitored ? 1 : 0);
    default:
      return 6;
  }
}

void APMPixieLogger::logWithLevel(std::int64_t level, const std::string& message,
                                  const std::vector<std::string>& contexts, bool silent,
                                  bool monitored) const {
  if (monitor_)
    monitor_->log(monitorLevel(level, silent, monitored), kMessageCode, message, contexts);
}

APMPFunctionLog::APMPFunctionLog(std::shared_ptr<const APMPixieLogger> logger, bool silent,
                                 bool monitored)
    : APMPNativeFunctionValue(u"log"),
      logger_(std::move(logger)),
      silent_(silent),
      monitored_(monitored) {}

namespace {

// A message or context as logged: its first kMaxLogTextLength units (a
// surrogate pair is never split), converted to UTF-8 and charged as text
// work. The monitor keys its health record by the message, so a program
// cannot make that record, or the console line, any larger.
bool logText(const APMPRuntimeValue& value, RuntimeState* state, std::string& out,
             APMPError& error) {
  Text storage;
  TextView text = value.textViewOrError(storage, error);
  if (error) return false;
  if (text.size() > RuntimeLimits::kMaxLogTextLength) {
    std::size_t cut = RuntimeLimits::kMaxLogTextLength;
    // A lead surrogate in the last kept place has its partner at index cut, which is dropped, so
    // the lead goes too and the text ends one unit short of the limit.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text = text.substr(0, cut);
  }
  // The charge follows the cut, so a very long text costs no more than the units that are
  // converted.
  if (!chargeTextWork(state, text.size(), error)) return false;
  out = utf8FromUtf16(text);
  return true;
}

}  // namespace

// A single argument is the message; with two or more, the first is the level. So log(5, "m", "a",
// "b", "c", "d") logs "m" at level 5 with contexts a, b and c, and d is evaluated but dropped. All
// arguments are evaluated before the allowance is tested, so their side effects happen even when
// the call logs nothing.
APMPRuntimeValue APMPFunctionLog::invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                                      APMPError& error) {
  if (!APMPCheckMinimumArgumentCount(arguments, 1, error)) return {};
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  // The scope may carry no state, in which case the state of the run in progress pays for the text
  // and supplies the allowance.
  RuntimeState* state = scope.state() ? scope.state().get() : RuntimeState::active();
  // A run's calls beyond its allowance are dropped before any conversion.
  if (state != nullptr && !state->hasLogCallLeft()) return {};
  std::int64_t level = 4;
  std::size_t messageAt = 0;
  if (values.size() >= 2) {
    // NaN reads as 0, which logs like any unknown level.
    level = saturatingInt64(values[0].doubleValueOrError(error));
    if (error) return {};
    messageAt = 1;
  }
  std::string message;
  if (!logText(values[messageAt], state, message, error)) return {};
  std::vector<std::string> contexts;
  for (std::size_t i = messageAt + 1; i < values.size() && contexts.size() < 3; ++i) {
    if (!logText(values[i], state, contexts.emplace_back(), error)) return {};
  }
  // The allowance is used up only here, after every conversion has succeeded, so a call that fails
  // earlier costs no log call.
  if (state != nullptr) state->takeLogCall();
  logger_->logWithLevel(level, message, contexts, silent_, monitored_);
  return {};
}

APMPFunctionLogSilent::APMPFunctionLogSilent(std::shared_ptr<const APMPixieLogger> logger)
    : APMPNativeFunctionValue(u"silent") {
  setProperty(*this, u"log",
              V::fromFunction(std::make_shared<APMPFunctionLog>(std::move(logger), true, true)));
}

APMPFunctionLogUnmonitored::APMPFunctionLogUnmonitored(std::shared_ptr<const APMPixieLogger> logger)
    : APMPNativeFunctionValue(u"unmonitored") {
  setProperty(*this, u"log",
              V::fromFunction(std::make_shared<APMPFunctionLog>(std::move(logger), false, false)));
}

// The three branches share one logger and differ only in the flags given to their log functions.
// The logger must not be null, because those functions call through it directly.
APMPMessageLogger::APMPMessageLogger(std::shared_ptr<const APMPixieLogger> logger)
    : APMPNativeFunctionValue(u"internal.logger") {
  setProperty(*this, u"log",
              V::fromFunction(std::make_shared<APMPFunctionLog>(logger, false, true)));
  setProperty(*this, u"silent", V::fromFunction(std::make_shared<APMPFunctionLogSilent>(logger)));
  setProperty(*this, u"unmonitored",
              V::fromFunction(std::make_shared<APMPFunctionLogUnmonitored>(logger)));
}

APMPKeyValueStore::APMPKeyValueStore(Text functionName, GetValueBlock getValueBlock)
    : APMPNativeFunctionValue(std::move(functionName)) {
  setProperty(
      *this, u"getValue",
      V::fromFunction(std::make_shared<APMPKeyValueStoreGetValue>(std::move(getValueBlock))));
}

APMPKeyValueStoreGetValue::APMPKeyValueStoreGetValue(APMPKeyValueStore::GetValueBlock block)
    : APMPNativeFunctionValue(u"getValue"), block_(std::move(block)) {}

// Both arguments are evaluated, the default included, even when the setting exists. A setting that
// is found comes back as a string, so "5" stays text, whereas the default keeps whatever type the
// program gave it.
APMPRuntimeValue APMPKeyValueStoreGetValue::invokeWithArguments(const ValueList& arguments,
                                                                APMPScope& scope,
                                                                APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 2, error)) return {};
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  Text storage;
  const TextView key = values[0].textViewOrError(storage, error);
  if (error) return {};
  // No setting has a longer name: its default, without a conversion.
  if (key.size() > RuntimeLimits::kMaxNameLength) return values[1];
  if (!chargeTextWork(scope.state().get(), key.size(), error)) return {};
  std::optional<std::string> setting = block_ ? block_(utf8FromUtf16(key)) : std::nullopt;
  if (!setting) return values[1];
  // The charge counts UTF-8 bytes, the size known before conversion: a two-byte "é" costs 2
  // although it becomes a single UTF-16 unit.
  if (!chargeTextWork(scope.state().get(), setting->size(), error)) return {};
  return makeString(utf16FromUtf8(*setting), scope.state().get(), error);
}

APMPObjectProvider::APMPObjectProvider(Text name, ObjectBlock block)
    : APMPNativeFunctionValue(std::move(name)), block_(std::move(block)) {}

// The block runs on every call and its result is converted afresh, so nothing is cached between
// calls. Arguments are ignored, and without a block the converter receives an empty optional.
APMPRuntimeValue APMPObjectProvider::invokeWithArguments(const ValueList&, APMPScope& scope,
                                                         APMPError& error) {
  std::optional<platform::plist::Value> object = block_ ? block_() : std::nullopt;
  return APMPRuntimeEntityConverter::runtimeValueFromNSObject(object, scope, error);
}

}  // namespace measurement::interpreter
