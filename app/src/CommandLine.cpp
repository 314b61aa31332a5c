#include "CommandLine.h"

#include "app/Diagnostics.h"
#include "engine/ExampleCalculation.h"
#include "engine/Keys.h"
#include "measurement/foundation/Constants.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/remoteconfig/RemoteConfigSource.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <vector>

namespace app {

namespace {
constexpr const char* kVersion = "0.1.0";

// The measurement component's own launch switches, which its diagnostics
// tell the user to pass: taken as they stand (the component reads them from
// the process's arguments), and those that turn its logging on show the
// diagnostics as --debug does.
struct ComponentSwitches {
  std::vector<std::string> rest;  // the arguments without them
  bool showDiagnostics = false;
};

ComponentSwitches takeComponentSwitches(std::span<const std::string> args) {
  ComponentSwitches taken;
  auto among = [](const std::string& arg, const auto& names) {
    return std::find(std::begin(names), std::end(names), arg) != std::end(names);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool on = among(arg, measurement::kArgDebugEnabled) || among(arg, measurement::kArgVerboseEnabled);
    if (i > 0 && (on || among(arg, measurement::kArgDebugDisabled) || among(arg, measurement::kArgVerboseDisabled))) {
      taken.showDiagnostics = taken.showDiagnostics || on;
      continue;
    }
    taken.rest.push_back(arg);
  }
  return taken;
}

enum class ContainerState { usable, notAFolder, notWritable };

// Whether the container folder can hold the program's data: made when it is
// missing, and writable.
ContainerState checkContainer(const std::filesystem::path& root) {
  std::error_code error;
  const auto status = std::filesystem::status(root, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return ContainerState::notAFolder;
  std::filesystem::create_directories(root, error);
  if (error || ::access(root.c_str(), W_OK) != 0) return ContainerState::notWritable;
  return ContainerState::usable;
}

}  // namespace

CalculateTask exampleTask() {
  CalculateTask task;
  task.kind = engine::kExampleKind;
  task.operatorIndex = engine::kExampleOperator;
  for (size_t i = 0; i < task.fields.size(); ++i) {
    task.fields[i] = engine::exampleInputParameters().at(engine::keys::kFieldIds[i]);
  }
  return task;
}

std::variant<int, CommandLine> readCommandLine(std::span<const std::string> args, std::ostream& out,
                                               std::ostream& err) {
  const ComponentSwitches switches = takeComponentSwitches(args);
  CommandLine line;
  CLI::App cli{"pellor: powers and terms with powers, worked out step by step.\n"
               "Without a command it starts the application in a window.",
               "pellor"};
  cli.set_version_flag("--version", kVersion);
  cli.require_subcommand(0, 1);
  cli.add_option("--container", line.containerRoot,
                 "Folder for the program's data (default: $PELLOR_CONTAINER, else the XDG data home)");
  bool debug = false;
  cli.add_flag("--debug", debug,
               "Show the diagnostics (kept in the container's Library/Logs/pellor.log) on standard error too");
  cli.add_option("--remote-config", line.remoteConfig,
                 "Where remote values are fetched from: a JSON file (path or file:// URL) or an "
                 "http(s):// URL (default: $PELLOR_REMOTE_CONFIG, else none)");

  bool headless = false;
  auto* headlessFlag = cli.add_flag(
      "--headless", headless,
      "Start the application without a window: launch and first activation, then print the window's "
      "view tree and exit");
  cli.add_option("--idiom", line.windowIdiom, "The device, in the window or --headless: phone or pad (default phone)")
      ->check(CLI::IsMember({"phone", "pad"}));
  cli.add_option("--style", line.windowStyle, "light or dark (default: the desktop's, else light; --headless: light)")
      ->check(CLI::IsMember({"light", "dark"}));
  cli.add_option("--scale", line.windowScale,
                 "Pixels per point of the device's screen (default: the monitor's; --headless: the device's 2)")
      ->check(CLI::Range(0.25, 4.0));
  cli.add_option("--selftest", line.selfTestImage,
                 "Pass the first start in the window on a fresh container, work out a task, save the window "
                 "as this PNG and exit")
      ->excludes(headlessFlag);

  CLI::App* calculate = cli.add_subcommand(
      "calculate", "Work out one power expression and print its solution steps");
  CalculateTask& task = line.task;
  calculate->add_option("--kind", task.kind,
                        "0 c·x^a, 1 c·(x^a)^b, 2 (c·x^a)^b, 3 same base, 4 different bases")
      ->check(CLI::Range(0, engine::kKindCount - 1));
  calculate->add_option("--operator", task.operatorIndex,
                        "0 +, 1 -, 2 ·, 3 : (others are taken as +)");
  const char* names[] = {"--a", "--b", "--c1", "--c2", "--x", "--y"};
  const char* helps[] = {"first exponent", "second exponent", "first coefficient (1)",
                         "second coefficient (1)", "first base (x)", "second base (y)"};
  for (size_t i = 0; i < task.fields.size(); ++i) {
    calculate->add_option(names[i], task.fields[i], helps[i])->allow_extra_args(false);
  }
  calculate->add_flag("--json", line.json, "Print the result as one JSON object");
  auto* batchFlag = calculate->add_flag(
      "--batch", line.batch, "Read one JSON task per line on standard input, answer one per line");
  auto* exampleFlag =
      calculate->add_flag("--example", line.example, "Work out the application's example calculation");
  batchFlag->excludes(exampleFlag);

  CLI::App* script = cli.add_subcommand(
      "script", "Play a script of user actions against the application on a manual clock, one command a line");
  script->add_option("FILE", line.scriptFile, "The script")->required();
  script->add_option("--share-dir", line.shareDir, "Folder the shared images are written to as PNG");
  script->add_option("--scale", line.scriptScale, "Pixels per point of the screen (default 2)")
      ->check(CLI::Range(0.25, 4.0));
  script->add_option("--idiom", line.scriptIdiom, "phone or pad (default phone)")
      ->check(CLI::IsMember({"phone", "pad"}));
  script->add_option("--style", line.scriptStyle, "light or dark (default light)")
      ->check(CLI::IsMember({"light", "dark"}));

  CLI::App* measure = cli.add_subcommand(
      "measure", "The measurement component: log events, upload them, show what waits, receive uploads");
  // The options of `measure` may also follow its commands.
  measure->fallthrough();
  measure->require_subcommand(1);
  MeasureOptions& measureOptions = line.measure;
  measure->add_option("--server", measureOptions.server,
                      "Upload to URL/a, fetch the configuration and the experiments from URL (default: "
                      "nowhere, the component's .invalid addresses)");
  measure->add_option("--ca-file", measureOptions.caFile,
                      "PEM file of the authorities an HTTPS server must chain to (default: the system's)");
  measure->add_option("--app-id", measureOptions.appID, "App ID to start with (default: the package's)");
  measure->add_flag("--debug", measureOptions.debug, "Show the component's diagnostics on standard error");
  measure->add_option("--linger", measureOptions.linger,
                      "Keep the component running SECONDS after the command, so timers due meanwhile run "
                      "(the experiment fetch: 10 s after start)")
      ->check(CLI::Range(0.0, 3600.0));
  CLI::App* measureLog = measure->add_subcommand(
      "log", "Start the component as the application does, log one event and print what became of it");
  measureLog->add_option("NAME", measureOptions.eventName, "Event name")->required();
  measureLog->add_option("PARAMETERS", measureOptions.parameters,
                         "KEY=VALUE parameters: integers, decimals, else text");
  CLI::App* measureUpload = measure->add_subcommand(
      "upload", "Upload now, as when the application goes to the background; exit 0 on 200 or 204");
  CLI::App* measureStatus = measure->add_subcommand(
      "status", "Raw events, queued bundles, the last upload times and the next one");
  measureStatus->add_flag("--json", measureOptions.json, "Print one JSON object");
  CLI::App* measureReceive = measure->add_subcommand(
      "receive", "Receive uploads on 127.0.0.1 and print each batch until interrupted");
  measureReceive->add_option("--port", measureOptions.port, "Port to listen on (default: a free one)")
      ->check(CLI::Range(0, 65535));
  measureReceive->add_option("--answer", measureOptions.answer, "HTTP status answered to uploads (default 204)")
      ->check(CLI::Range(100, 599));
  measureReceive->add_flag("--https", measureOptions.https,
                           "Serve HTTPS with a fresh certificate (printed: pass it to --ca-file)");

  std::vector<const char*> argv;
  argv.reserve(switches.rest.size());
  for (const auto& arg : switches.rest) argv.push_back(arg.c_str());
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
    if (calculate->parsed() && !line.batch && !line.example && calculate->count("--kind") == 0) {
      throw CLI::RequiredError("--kind");
    }
  } catch (const CLI::CallForHelp&) {
    const CLI::App* asked = &cli;
    for (const CLI::App* command : {calculate, script, measure, measureLog, measureUpload, measureStatus, measureReceive})
      if (command->parsed()) asked = command;
    out << asked->help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << kVersion << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "pellor: " << e.what() << '\n';
    return 2;
  }

  if (calculate->parsed()) {
    line.command = CommandLine::Command::calculate;
  } else if (measure->parsed()) {
    line.command = CommandLine::Command::measure;
    if (measureLog->parsed()) measureOptions.command = MeasureOptions::Command::log;
    if (measureUpload->parsed()) measureOptions.command = MeasureOptions::Command::upload;
    if (measureStatus->parsed()) measureOptions.command = MeasureOptions::Command::status;
    if (measureReceive->parsed()) measureOptions.command = MeasureOptions::Command::receive;
  } else if (script->parsed()) {
    line.command = CommandLine::Command::script;
  } else if (headless) {
    line.command = CommandLine::Command::headless;
  }
  line.debug = debug || switches.showDiagnostics;
  measureOptions.debug = measureOptions.debug || line.debug;
  return line;
}

std::optional<int> prepareRun(const CommandLine& line, std::ostream& err,
                              const std::function<void()>& unwritable) {
  using Command = CommandLine::Command;
  std::optional<platform::Container> chosenContainer;
  if (line.containerRoot) {
    auto container = platform::Container::forProgram("pellor", std::filesystem::path(*line.containerRoot));
    if (!container) {
      err << "pellor: " << container.error().message << '\n';
      return 2;
    }
    chosenContainer = container.value();
  } else if (auto container = platform::Container::forProgram("pellor", std::nullopt)) {
    // pellor's, also in the window program, whose own name would choose another.
    chosenContainer = container.value();
  }
  // The commands that keep data in the chosen container (a script without
  // --container and the self-test make a fresh one of their own; receiving
  // keeps nothing).
  const bool measuring = line.command == Command::measure;
  const bool keepsData = (measuring && line.measure.command != MeasureOptions::Command::receive) ||
                         (line.command == Command::script && line.containerRoot) ||
                         ((line.command == Command::window || line.command == Command::headless) &&
                          !line.selfTestImage);
  if (keepsData) {
    const std::filesystem::path root =
        (chosenContainer ? *chosenContainer : platform::Container::processDefault()).root();
    // Named as the user named it.
    const std::string variable(platform::kContainerVariable);
    const char* fromEnvironment = std::getenv(variable.c_str());
    const std::string named = line.containerRoot                    ? "--container "
                              : fromEnvironment && *fromEnvironment ? "$" + variable + " "
                                                                    : "the container ";
    switch (checkContainer(root)) {
      case ContainerState::usable:
        break;
      case ContainerState::notAFolder:
        err << "pellor: " << named << root.string() << " is not a folder\n";
        return 2;
      case ContainerState::notWritable:
        if (measuring) {
          err << "pellor: " << named << root.string() << " cannot be written\n";
          return 1;
        }
        // The calculator still works; what it would keep lives in memory.
        err << "pellor: " << named << root.string()
            << " cannot be written: measurement is off and nothing is saved in this run\n";
        unwritable();
        break;
    }
  }
  if (chosenContainer) platform::Container::setProcessDefault(*chosenContainer);
  // The user's container keeps the log, also for the commands that then
  // work on a fresh one of their own.
  Diagnostics::shared().setMirrored(line.measure.debug);
  if (line.measure.debug) platform::Console::shared().setLevel(platform::LogLevel::Debug);
  Diagnostics::shared().setLogFile(platform::Container::processDefault().libraryDirectory() / "Logs" /
                                   Diagnostics::kLogFileName);
  auto remoteSource = platform::remoteconfig::chooseSource(line.remoteConfig);
  if (!remoteSource) {
    err << "pellor: " << remoteSource.error().message << '\n';
    return 2;
  }
  platform::remoteconfig::setProcessSource(remoteSource.value());
  return std::nullopt;
}

}  // namespace app
