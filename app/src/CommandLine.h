#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "CalculateCommand.h"
#include "MeasureCommand.h"
#include "app/Cli.h"
#include "platform/foundation/Container.h"

namespace app {

// The command line as read, before anything runs. Plain values only: the
// small front program reads it too, and must not pull in what the
// application needs to come up.
struct CommandLine {
  enum class Command { window, headless, calculate, script, measure };
  Command command = Command::window;

  std::optional<std::string> containerRoot;
  // --debug, or one of the measurement component's switches that turn its
  // logging on.
  bool debug = false;
  std::optional<std::string> remoteConfig;

  // The device of the window, --headless and script.
  std::string windowIdiom = "phone";
  std::optional<std::string> windowStyle;
  std::optional<double> windowScale;
  std::optional<std::string> selfTestImage;

  // calculate
  CalculateTask task;
  bool json = false, batch = false, example = false;

  // script
  std::string scriptFile;
  std::optional<std::string> shareDir;

  // measure
  MeasureOptions measure;
};

// Reads the arguments (args[0] is the program name). Help, the version and
// usage errors end the run here: printed on `out` or `err`, the exit status
// is the answer. Else the command line.
std::variant<int, CommandLine> readCommandLine(std::span<const std::string> args, std::ostream& out,
                                               std::ostream& err);

// Sets the process up as the command line says: the container (made and
// checked for the commands that keep data in it), where the diagnostics go,
// the remote-config source. `unwritable` runs for a container the
// application cannot write to, before it goes on without saving. Answers
// the exit status when the run ends here (after a line on `err`), else
// nothing.
std::optional<int> prepareRun(const CommandLine& line, std::ostream& err,
                              const std::function<void()>& unwritable);

// Makes `container` the process's container, with the keychain that goes
// with it (see platform::security::Keychain::pathFor).
void useContainer(const platform::Container& container);

// The example calculation the history is seeded with, as a task.
CalculateTask exampleTask();

}  // namespace app
