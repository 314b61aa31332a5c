#pragma once

#include "platform/foundation/Console.h"

#include <string_view>

// The measurement vendor's console logging entry points, over the Console:
// one process-wide level (the console's), a force flag that bypasses it, a
// subsystem, a category and a message code. The message is plain text,
// never a format string. Every function takes the console to write to; the
// process-wide one by default.
namespace platform {

void DULOSLogBasic(LogLevel level, std::string_view subsystem, std::string_view category, bool force,
                   std::string_view messageCode, std::string_view message,
                   Console& console = Console::shared());
void DULOSLogWarning(std::string_view subsystem, std::string_view category, bool force,
                     std::string_view messageCode, std::string_view message,
                     Console& console = Console::shared());
void DULOSLogError(std::string_view subsystem, std::string_view category, bool force,
                   std::string_view messageCode, std::string_view message,
                   Console& console = Console::shared());

// Sets the level up to which records are written.
void DULSetLoggerLevel(LogLevel level, Console& console = Console::shared());
// Whether a record of `level` would be written without forcing.
bool DULIsLoggableLevel(LogLevel level, Console& console = Console::shared());

}  // namespace platform
