/*
 * Passes messages to a bound monitor, or writes them through wireLogf while none is bound. The
 * binding is a shared pointer swapped under a mutex; each call takes its own reference and runs
 * outside the lock, so a replaced monitor can still finish a call in progress.
 */
#include "measurement/wire/WireMonitor.h"

#include <memory>
#include <mutex>
#include <utility>

#include "WireTexts.h"
#include "measurement/wire/WireLog.h"
#include "platform/foundation/NoDestructor.h"

namespace measurement {

namespace {

std::mutex& bindingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const WireMonitorLog>& binding() {
  static platform::NoDestructor<std::shared_ptr<const WireMonitorLog>> log;
  return *log;
}

}  // namespace

WireMonitorLog setWireMonitorLog(WireMonitorLog log) {
  // An empty function becomes a null pointer, the one sign of no monitor that wireMonitorLog
  // tests.
  auto next = log ? std::make_shared<const WireMonitorLog>(std::move(log)) : nullptr;
  std::lock_guard lock(bindingMutex());
  auto previous = std::exchange(binding(), std::move(next));
  // Copied, not moved: a running call may still share it.
  return previous ? *previous : WireMonitorLog{};
}

void wireMonitorLog(const WireMonitorMessage& message) {
  std::shared_ptr<const WireMonitorLog> log;
  {
    std::lock_guard lock(bindingMutex());
    log = binding();
  }
  // Called outside the lock: the monitor may take its time or log again.
  if (log) {
    (*log)(message);
    return;
  }
  std::string context;
  if (message.context) {
    context = " (" + message.context->className.value_or(texts::kNullClassName) + ")";
  }
  wireLogf(texts::kUnboundMonitorLine, static_cast<long long>(message.level),
           static_cast<long long>(message.code), message.message.c_str(), context.c_str());
}

}  // namespace measurement
