#pragma once

#include <string_view>

#include "platform/foundation/Console.h"

namespace platform {

// A line the user must act on (a source that cannot be read, a folder that
// cannot be used): a forced record of its own subsystem, so it passes every
// level, and a program that keeps its diagnostics off the terminal can still
// tell it apart and show its message there.
inline constexpr std::string_view kUserNoticeSubsystem = "pellor";

void tellUser(std::string_view text, Console& console = Console::shared());

// The text to show when `line` is such a notice; empty otherwise.
std::string_view userNoticeText(const ConsoleLine& line);

}  // namespace platform
