/*
 * Passes log messages on to a Console. The warning and error functions supply the level and go
 * through DULOSLogBasic, which builds the LogRecord that is handed over; the remaining two set and
 * ask the console's level directly.
 */
#include "platform/foundation/Logger.h"

#include <string>

namespace platform {

// Makes no level check of its own: the record goes to the console with force as given. The views
// are copied into strings, so the record doesn't depend on the caller's buffers.
void DULOSLogBasic(LogLevel level, std::string_view subsystem, std::string_view category, bool force,
                   std::string_view messageCode, std::string_view message, Console& console) {
  LogRecord record;
  record.level = level;
  record.subsystem = std::string(subsystem);
  record.category = std::string(category);
  record.code = std::string(messageCode);
  record.message = std::string(message);
  record.force = force;
  console.log(std::move(record));
}

void DULOSLogWarning(std::string_view subsystem, std::string_view category, bool force,
                     std::string_view messageCode, std::string_view message, Console& console) {
  DULOSLogBasic(LogLevel::Warning, subsystem, category, force, messageCode, message, console);
}

void DULOSLogError(std::string_view subsystem, std::string_view category, bool force,
                   std::string_view messageCode, std::string_view message, Console& console) {
  DULOSLogBasic(LogLevel::Error, subsystem, category, force, messageCode, message, console);
}

void DULSetLoggerLevel(LogLevel level, Console& console) { console.setLevel(level); }

bool DULIsLoggableLevel(LogLevel level, Console& console) { return console.isLoggable(level); }

}  // namespace platform
