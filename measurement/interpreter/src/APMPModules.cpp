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

APMPNativeFunctionValue::APMPNativeFunctionValue(Text name)
    : APMPFunctionValue(std::move(name), {}, {}, APMPScope::initWithParentScope(nullptr)) {}

APMPRuntimeValue APMPNativeFunctionValue::invokeWithArguments(const ValueList&, APMPScope&,
                                                              APMPError&) {
  return {};
}

APMPRuntimeValue APMPNativeFunctionValue::invokeWithEvaluatedArguments(const ValueList& arguments,
                                                                       APMPError& error) {
  return invokeWithArguments(arguments, *definingScope(), error);
}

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

APMPRuntimeValue APMPRequire::invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                                  APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 1, error)) return {};
  V argument = APMPEvaluator::evaluateStatement(arguments[0], scope, error);
  if (error) return {};
  Text name = argument.stringValueOrError(error);
  if (error) return {};
  const std::string key = utf8FromUtf16(name);
  if (auto it = modules_.find(key); it != modules_.end()) return it->second;
  V module = provider_->moduleForName(key, error);
  if (error || module.isUndefined()) return {};
  trackModuleObjects(module, scope.objectManager());
  modules_.emplace(key, module);
  return module;
}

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

std::shared_ptr<APMPLogMonitor> measurementLogMonitor() {
  static const auto monitor = std::make_shared<MeasurementMonitor>();
  return monitor;
}

APMPixieLogger::APMPixieLogger(std::shared_ptr<APMPLogMonitor> monitor)
    : monitor_(std::move(monitor)) {}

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

APMPRuntimeValue APMPFunctionLog::invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                                      APMPError& error) {
  if (!APMPCheckMinimumArgumentCount(arguments, 1, error)) return {};
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  std::int64_t level = 4;
  std::size_t messageAt = 0;
  if (values.size() >= 2) {
    // NaN reads as 0, which logs like any unknown level.
    level = saturatingInt64(values[0].doubleValueOrError(error));
    if (error) return {};
    messageAt = 1;
  }
  Text message = values[messageAt].stringValueOrError(error);
  if (error) return {};
  std::vector<std::string> contexts;
  for (std::size_t i = messageAt + 1; i < values.size() && contexts.size() < 3; ++i) {
    Text context = values[i].stringValueOrError(error);
    if (error) return {};
    contexts.push_back(utf8FromUtf16(context));
  }
  logger_->logWithLevel(level, utf8FromUtf16(message), contexts, silent_, monitored_);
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

APMPRuntimeValue APMPKeyValueStoreGetValue::invokeWithArguments(const ValueList& arguments,
                                                                APMPScope& scope,
                                                                APMPError& error) {
  if (!APMPCheckArgumentCount(arguments, 2, error)) return {};
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  if (error) return {};
  Text key = values[0].stringValueOrError(error);
  if (error) return {};
  std::optional<std::string> setting = block_ ? block_(utf8FromUtf16(key)) : std::nullopt;
  if (!setting) return values[1];
  return makeString(utf16FromUtf8(*setting), scope.state().get(), error);
}

APMPObjectProvider::APMPObjectProvider(Text name, ObjectBlock block)
    : APMPNativeFunctionValue(std::move(name)), block_(std::move(block)) {}

APMPRuntimeValue APMPObjectProvider::invokeWithArguments(const ValueList&, APMPScope& scope,
                                                         APMPError& error) {
  std::optional<platform::plist::Value> object = block_ ? block_() : std::nullopt;
  return APMPRuntimeEntityConverter::runtimeValueFromNSObject(object, scope, error);
}

}  // namespace measurement::interpreter
