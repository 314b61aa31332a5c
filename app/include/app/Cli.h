#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace app {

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
