/*
 * Sends messages to the process's current monitor and prepares their parts: placeholders are
 * filled in, and raw objects become typed contexts.
 */
#include "ValueLog.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

namespace measurement::value_log {

void log(std::int64_t level, std::int64_t code, std::string_view message, LogContexts contexts) {
  // The monitor is looked up for each message; with none installed the message is dropped.
  if (auto monitor = currentMonitor()) monitor->logWithLevel(level, code, message, contexts);
}

std::string fill(std::string_view format, std::string_view value) {
  std::string out(format);
  std::size_t at = out.find('%');
  // Skips a percent sign that starts no known placeholder: in "5% of %d" the search moves on to
  // the second one. A trailing percent sign ends the search and is left alone.
  while (at != std::string::npos && at + 1 < out.size() && out[at + 1] != 'd' && out[at + 1] != '@') {
    at = out.find('%', at + 1);
  }
  if (at != std::string::npos && at + 1 < out.size()) out.replace(at, 2, value);
  return out;
}

std::string fill(std::string_view format, std::int64_t value) { return fill(format, std::to_string(value)); }

LogContext contextOf(const RawValue& object) {
  if (object.isNil()) return LogContext();
  if (const std::string* text = object.string()) return LogContext(*text);
  if (const auto* plist = object.plist()) {
    if (auto integer = plist->integer()) return LogContext(*integer);
    if (auto real = plist->real()) return LogContext(*real);
    // Booleans are logged as the integers 1 and 0.
    if (auto boolean = plist->boolean()) return LogContext(static_cast<std::int64_t>(*boolean));
  }
  if (const APMValue* value = object.value()) {
    if (value->isInt64()) return LogContext(value->int64Value());
    if (value->isDouble()) return LogContext(value->doubleValue());
    if (value->isString()) return LogContext(*value->stringValue());
  }
  // Whatever matched no scalar type above is shown by class name and description.
  return LogContext::object(object.className(), object.description());
}

}  // namespace measurement::value_log
