#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "app/Cli.h"

namespace app {

// The window program's window runner (app/Cli.h): the window when a
// display can be opened, until it is closed (0, or 1 after a line on
// `err`), else 1 after a line on `err` naming the other ways. The
// self-test instead passes the first start as a new user would on a fresh
// container, types a task, calculates, saves the window once the result
// page shows, calculates until the rating prompt asks, then presses Enter
// on the emptied page and saves the window with the message, and answers
// 0; a step that fails or is not reached in time answers 1, naming the
// step.
int runWindowHere(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err);

}  // namespace app
