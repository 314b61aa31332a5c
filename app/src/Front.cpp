#include "app/Cli.h"

#include "CalculateCommand.h"
#include "CommandLine.h"
#include "Programs.h"

#include "app/Diagnostics.h"

#include <istream>
#include <ostream>
#include <variant>

namespace app {

int runFront(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  const Diagnostics::Scope diagnostics(err);
  auto read = readCommandLine(args, out, err);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const CommandLine& line = std::get<CommandLine>(read);
  switch (line.command) {
    case CommandLine::Command::calculate:
      break;
    case CommandLine::Command::window:
      // The window and its self-test; --headless comes up without it.
      return startInPlace(kWindowProgram, args, err);
    default:
      return startInPlace(isReceive(line) ? kReceiverProgram : kApplicationProgram, args, err);
  }
  // calculate keeps nothing in the container; a container that cannot be
  // written is nothing to it.
  if (const std::optional<int> status = prepareRun(line, err, [] {})) return *status;
  if (line.batch) return runCalculateBatch(in, out);
  return runCalculate(line.example ? exampleTask() : line.task, line.json, out, err);
}

}  // namespace app
