#include "app/Cli.h"

#include "ApplicationCommand.h"
#include "CalculateCommand.h"
#include "CommandLine.h"
#include "app/Host.h"
#include "MeasureCommand.h"
#include "Programs.h"
#include "ScriptCommand.h"

#include "app/Diagnostics.h"
#include "app/StopSignals.h"
#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/RUZIzaveridoConnector.h"
#include "platform/foundation/LockWait.h"
#include "platform/foundation/MallocArenas.h"
#include "platform/preferences/Preferences.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <variant>

namespace app {

namespace {

platform::ui::InterfaceStyle styleNamed(const std::string& name) {
  return name == "dark" ? platform::ui::InterfaceStyle::Dark : platform::ui::InterfaceStyle::Light;
}

// The device without a window (--headless, script): no monitor to ask, so
// the device's own scale and the light look, unless chosen.
HostOptions deviceHost(const CommandLine& line) {
  HostOptions host;
  host.screen = line.windowIdiom == "pad" ? platform::ui::Screen::pad() : platform::ui::Screen::phone();
  if (line.windowScale) host.screen.scale = *line.windowScale;
  if (line.windowStyle) host.style = styleNamed(*line.windowStyle);
  return host;
}

}  // namespace

int runCli(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  // What the libraries print is a diagnostic: the log file's, and the
  // terminal's only when asked for; the program's own output goes to `out`.
  const Diagnostics::Scope diagnostics(err);
  auto read = readCommandLine(args, out, err);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const CommandLine& line = std::get<CommandLine>(read);
  if (isReceive(line)) return startInPlace(kReceiverProgram, args, err);
  const auto unwritable = [] {
    platform::Preferences::setSharedOptions({.inMemoryOnly = true});
    leaveMeasurementOut();
  };
  if (const std::optional<int> status = prepareRun(line, err, unwritable)) return *status;

  using Command = CommandLine::Command;
  switch (line.command) {
    case Command::calculate:
      if (line.batch) return runCalculateBatch(in, out);
      return runCalculate(line.example ? exampleTask() : line.task, line.json, out, err);
    case Command::measure:
      return runMeasure(line.measure, out, err);
    case Command::script: {
      ScriptOptions options;
      options.file = line.scriptFile;
      if (line.shareDir) options.shareDir = std::filesystem::path(*line.shareDir);
      options.containerChosen = line.containerRoot.has_value();
      options.host = deviceHost(line);
      return runScript(options, args, out, err);
    }
    case Command::headless:
      return runApplicationHeadless(deviceHost(line), args, out, err);
    case Command::window:
      break;
  }
  DesktopOptions desktop;
  desktop.pad = line.windowIdiom == "pad";
  if (line.windowStyle) desktop.style = styleNamed(*line.windowStyle);
  desktop.scale = line.windowScale;
  if (line.selfTestImage) desktop.selfTestImage = std::filesystem::path(*line.selfTestImage);
  return runWindow(desktop, args, err);
}

int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  std::istringstream none;
  return runCli(args, none, out, err);
}

int runApplicationProgram(int argc, char** argv, WindowRunner window) {
  // From the start: SIGINT and SIGTERM end every command through the same
  // end as below.
  watchStopSignals();
  // Waits for a lock another process holds, far below the commands, end on
  // the same request, and the measurement component starts no request from
  // then on.
  platform::StopRequest::installForProcess(
      platform::StopRequest(&stopRequested, stopDescriptor(), platform::kLockWaitAfterStop, &stopRequestedAt));
  // Before any thread starts: the measurement queues hand bursts of events
  // from thread to thread, and one arena keeps the process's resident size
  // at one burst's worth however many threads they pass through.
  platform::useOneMallocArena();
  // Before anything else, as the measurement component counts from here.
  measurement::APMAnalytics::load();
  // Sibling components find the interop connector through the app core.
  measurement::RUZIzaveridoConnector::load();
  // The standard streams need not stay in step with C's, and reading a task
  // must not flush the answers written so far.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  // A standard output closed by its reader ends them the same way; set
  // after the line above, which gives std::cout a buffer of its own.
  watchStandardOutput();
  // Diagnostics go where the command line says, also while the program
  // ends and after.
  Diagnostics::install(std::cerr);
  // The window program's: the window opens here, not in yet another process.
  setWindowRunner(window);
  std::vector<std::string> args(argv, argv + argc);
  int status = runCli(args, std::cin, std::cout, std::cerr);
  // What the command printed is out before the end, which may take a while.
  std::cout.flush();
  // Every way the program ends passes here: what it holds is written before
  // the exit tears down what the workers use.
  endProcess();
  // Output lost on the way makes no run a success.
  status = reportStandardOutput(status, std::cerr);
  endByTheStopSignal();
  return status;
}

}  // namespace app
