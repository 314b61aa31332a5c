#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "app/Host.h"

namespace app {

// How `pellor script` runs.
struct ScriptOptions {
  std::filesystem::path file;
  std::optional<std::filesystem::path> shareDir;
  HostOptions host;
  // False: the run gets a fresh temporary container.
  bool containerChosen = false;
};

// Plays a script of user actions, one command a line ("#" starts a
// comment), against the application on a manual clock: the application
// comes up as it would for a user, every command acts as a user would and
// what the application then has to do at once is done before the next
// line. Prints a line per effect: events handed to the measurement facade,
// shared images, opened links. Answers 0; 2 (nothing run) for a script that
// cannot be read or holds an unknown command or a missing or bad argument;
// 1 when a command cannot act or an effect fails (its line is named).
int runScript(const ScriptOptions& options, std::span<const std::string> args, std::ostream& out,
              std::ostream& err);

}  // namespace app
