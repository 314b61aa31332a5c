#pragma once

#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPRuntime.h"

#include "platform/foundation/Plist.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace measurement::interpreter {

// A module object: a function value made directly (not by the factories)
// with its name, no parameters, no body and a scope of its own, answering
// calls natively. Programs call its properties as methods, and may store
// anything on it, itself included: "require" has the collector track every
// module object it hands out, so the runtime's end empties them all.
class APMPNativeFunctionValue : public APMPFunctionValue {
 public:
  explicit APMPNativeFunctionValue(Text name);
  // Calling the module object itself answers undefined.
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;
  // Values are already evaluated: they evaluate to themselves.
  APMPRuntimeValue invokeWithEvaluatedArguments(const ValueList& arguments,
                                                APMPError& error) override;
  // Drops what programs stored on it; its own scope stays, so it still
  // answers calls.
  void sweep() override { APMPPropertyHolder::sweep(); }
};

// Has `manager` track the module object and every module object among its
// properties, however deep (null: nothing).
void trackModuleObjects(const APMPRuntimeValue& module, APMPObjectManager* manager);

// "require": the module of a name, made by its creator on the first call
// and the same object ever after.
class APMPRequire : public APMPNativeFunctionValue {
 public:
  explicit APMPRequire(std::shared_ptr<APMPDynamicProvider> provider);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;
  // The cached modules stay alive with everything programs stored on them.
  void traceChildren(APMPTracer& tracer) override;

 private:
  std::shared_ptr<APMPDynamicProvider> provider_;
  std::map<std::string, APMPRuntimeValue, std::less<>> modules_;
};

// "internal.platform": "getVersion".
class APMPRuntimePlatform : public APMPNativeFunctionValue {
 public:
  APMPRuntimePlatform();
};

// Answers the runtime's version, whatever the arguments.
class APMPFunctionGetVersion : public APMPNativeFunctionValue {
 public:
  APMPFunctionGetVersion();
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;
};

// Where program log messages go: the diagnostics monitor, or a recorder in
// tests.
class APMPLogMonitor {
 public:
  virtual ~APMPLogMonitor() = default;
  virtual void log(std::int64_t level, std::int64_t messageCode, const std::string& message,
                   const std::vector<std::string>& contexts) = 0;
};

// The measurement monitor in force, looked up at every message (a monitor
// installed later is used).
std::shared_ptr<APMPLogMonitor> measurementLogMonitor();

// Maps program log levels to monitor levels and writes message code 24005.
class APMPixieLogger {
 public:
  static constexpr std::int64_t kMessageCode = 24005;
  explicit APMPixieLogger(std::shared_ptr<APMPLogMonitor> monitor = measurementLogMonitor());

  // The monitor level for a program level: 2 verbose, 3 debug, 5 and 6
  // warnings and errors (silent, monitored or neither), anything else notice.
  static std::int64_t monitorLevel(std::int64_t level, bool silent, bool monitored);
  void logWithLevel(std::int64_t level, const std::string& message,
                    const std::vector<std::string>& contexts, bool silent, bool monitored) const;

 private:
  std::shared_ptr<APMPLogMonitor> monitor_;
};

// "log": (message) at level 4, or (level, message, up to three contexts).
class APMPFunctionLog : public APMPNativeFunctionValue {
 public:
  APMPFunctionLog(std::shared_ptr<const APMPixieLogger> logger, bool silent, bool monitored);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;

 private:
  std::shared_ptr<const APMPixieLogger> logger_;
  bool silent_;
  bool monitored_;
};

// "silent" of the logger module: its "log" is silent and monitored.
class APMPFunctionLogSilent : public APMPNativeFunctionValue {
 public:
  explicit APMPFunctionLogSilent(std::shared_ptr<const APMPixieLogger> logger);
};

// "unmonitored" of the logger module: its "log" is neither.
class APMPFunctionLogUnmonitored : public APMPNativeFunctionValue {
 public:
  explicit APMPFunctionLogUnmonitored(std::shared_ptr<const APMPixieLogger> logger);
};

// "internal.logger": "log", "silent.log" and "unmonitored.log" over one
// logger.
class APMPMessageLogger : public APMPNativeFunctionValue {
 public:
  explicit APMPMessageLogger(std::shared_ptr<const APMPixieLogger> logger);
};

// A module of settings: "getValue"(key, default) answers the setting as a
// string, or the default itself.
class APMPKeyValueStore : public APMPNativeFunctionValue {
 public:
  using GetValueBlock = std::function<std::optional<std::string>(std::string_view key)>;
  APMPKeyValueStore(Text functionName, GetValueBlock getValueBlock);
};

class APMPKeyValueStoreGetValue : public APMPNativeFunctionValue {
 public:
  explicit APMPKeyValueStoreGetValue(APMPKeyValueStore::GetValueBlock block);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;

 private:
  APMPKeyValueStore::GetValueBlock block_;
};

// A module that answers a fresh host object (a dictionary becomes a new
// map on every call); arguments are ignored and not evaluated.
class APMPObjectProvider : public APMPNativeFunctionValue {
 public:
  using ObjectBlock = std::function<std::optional<platform::plist::Value>()>;
  APMPObjectProvider(Text name, ObjectBlock block);
  APMPRuntimeValue invokeWithArguments(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error) override;

 private:
  ObjectBlock block_;
};

}  // namespace measurement::interpreter
