#pragma once

#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/LogContext.h"

#include <cstdint>
#include <string>
#include <string_view>

// Logging of the values, the validator, sanitizing and the records: every
// message goes to the process's monitor.
namespace measurement::value_log {

void log(std::int64_t level, std::int64_t code, std::string_view message, LogContexts contexts = {});

// `format` with its first "%d" or "%@" replaced by `value`.
std::string fill(std::string_view format, std::string_view value);
std::string fill(std::string_view format, std::int64_t value);

// A caller's object as a message context.
LogContext contextOf(const RawValue& object);

}  // namespace measurement::value_log
