#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/InterfaceStyle.h"

namespace app {

// The program's name, which chooses its containers and names the window.
inline constexpr const char* kProgramName = "pellor";

// How the application opens in a desktop window, as the command line says.
struct DesktopOptions {
  bool pad = false;
  // None: the desktop's choice, else light.
  std::optional<platform::ui::InterfaceStyle> style;
  // Pixels per point of the screen; none: the monitor's.
  std::optional<double> scale;
  // Set: the self-test, which writes the window to this PNG.
  std::optional<std::filesystem::path> selfTestImage;
};

// Opens the window in this process, answering the exit status. The window
// lives in a program of its own, the only one that loads the toolkit; the
// commands never do. That program's runner is app/window/Window.h's.
using WindowRunner = int (*)(const DesktopOptions&, std::span<const std::string>, std::ostream&);

// The main of the programs that bring the application up: pellor-app, and
// the window's, whose `window` runner opens the window in its own process
// (without one, the window program is started in this process's place).
int runApplicationProgram(int argc, char** argv, WindowRunner window = nullptr);

// Runs the pellor command line on `args` (args[0] is the program name) and
// answers the process exit status: 0 success, 1 a refused task, 2 a usage error.
// `in` is read by commands that take standard input.
int runCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err);

// As above, with nothing to read.
int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The small front program's run: help, the version, usage errors and
// calculate are answered here; any other command is served by the program
// that brings the application up, or by the window's, started from the
// helper folder in this process's place with the same arguments. Brings
// nothing up itself, so it needs no endProcess.
int runFront(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

// The receiver program's run (pellor-receive, which the others start for
// `measure receive`): its usage errors, help and exit codes are those of the
// whole command line; any other command is handed to the application's program.
int runReceiver(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The one end of the program, called once runCli has answered, however the
// command ended (a closed window, a signal, a finished script): lets the
// application's queues finish (once it was started), finishes the
// measurement component (queues drained, requests in flight given a short
// deadline, settings written, database closed), writes every preferences
// domain, and only then removes a temporary container. Main thread; once
// per process, later calls do nothing.
void endProcess();

}  // namespace app
