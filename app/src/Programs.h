#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "CommandLine.h"

namespace app {

// The programs. pellor itself is small: it reads the command line, answers
// help, the version and calculate, and starts one of its helpers for the
// rest, so those never load what the application needs to come up.
// pellor-app brings the application up (--headless, script, measure);
// pellor-window does in a window, the only one that loads the toolkit.
// pellor-receive serves `measure receive`: the local receiver's HTTP server
// and TLS are loaded by it alone.
inline constexpr const char* kApplicationProgram = "pellor-app";
inline constexpr const char* kReceiverProgram = "pellor-receive";
inline constexpr const char* kWindowProgram = "pellor-window";

// Whether the command line is `measure receive`, which kReceiverProgram serves.
inline bool isReceive(const CommandLine& line) {
  return line.command == CommandLine::Command::measure && line.measure.command == MeasureOptions::Command::receive;
}

// Starts the helper program `name` in this process's place with the same
// arguments. The helpers lie in "libexec/pellor" of the prefix pellor is
// installed in (and of the build tree), found from this program's own
// path, or in the folder $PELLOR_LIBEXEC names. Answers 1 after a line on
// `err` when it cannot; else it does not return.
int startInPlace(const char* name, std::span<const std::string> args, std::ostream& err);

// Opens the window: with the runner the window program set, else by
// starting that program in this process's place.
void setWindowRunner(WindowRunner runner);
int runWindow(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err);

}  // namespace app
