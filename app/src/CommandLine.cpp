/*
 * Turns the program's arguments into one CommandLine and gets the process ready to carry it out.
 * readCommandLine takes out the measurement component's switches, builds the CLI11 command tree
 * with options that write straight into the CommandLine, parses, judges the words left over and
 * picks the command. prepareRun then takes that line, settles and checks the container, and sets
 * the process-wide log, console level and remote-config source. Its order matters, because the
 * log's place is read from the process's default container. Both functions can answer an exit
 * status instead, which ends the run.
 */
#include "CommandLine.h"
#include "CalculateCommand.h"

#include "app/Diagnostics.h"
#include "app/Host.h"
#include "app/script/ScriptParser.h"
#include "engine/ExampleCalculation.h"
#include "engine/Keys.h"
#include "measurement/foundation/Constants.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/remoteconfig/RemoteConfigSource.h"
#include "platform/security/Keychain.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace app {

namespace {
constexpr const char* kVersion = PELLOR_VERSION;

// The measurement component's own launch switches, which its diagnostics
// tell the user to pass: taken as they stand (the component reads them from
// the process's arguments), and those that turn its logging on show the
// diagnostics as --debug does.
struct ComponentSwitches {
  std::vector<std::string> rest;  // the arguments without them
  bool showDiagnostics = false;
};

// Splits the arguments in one pass, comparing whole words and keeping the order of the rest. With
// a switch that turns logging on between "pellor" and "status", rest is {"pellor", "status"} and
// showDiagnostics is true. Left in, such a switch would reach the parser as an unknown option and
// be refused.
ComponentSwitches takeComponentSwitches(std::span<const std::string> args) {
  ComponentSwitches taken;
  auto among = [](const std::string& arg, const auto& names) {
    return std::find(std::begin(names), std::end(names), arg) != std::end(names);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool on = among(arg, measurement::kArgDebugEnabled) || among(arg, measurement::kArgVerboseEnabled);
    // The program's name at index 0 stays whatever it is, because the parser takes the first
    // element of rest for the name and reads options from the second on.
    if (i > 0 && (on || among(arg, measurement::kArgDebugDisabled) || among(arg, measurement::kArgVerboseDisabled))) {
      // Once set it stays set: a switch that turns logging off is taken out as well, but does not
      // undo an earlier one that turned it on.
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
  // Judged before anything is created, so that a plain file at this path is reported as such and
  // not as a folder that cannot be written. A missing path does not count as existing and goes on
  // to be made.
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return ContainerState::notAFolder;
  std::filesystem::create_directories(root, error);
  // For a folder that is already there create_directories succeeds even when it is read-only, so
  // write access is asked for separately.
  if (error || ::access(root.c_str(), W_OK) != 0) return ContainerState::notWritable;
  return ContainerState::usable;
}

}  // namespace

CalculateTask exampleTask() {
  CalculateTask task;
  task.kind = engine::kExampleKind;
  task.operatorIndex = engine::kExampleOperator;
  // Field i of the task belongs to kFieldIds[i]; the example's values are looked up by that id,
  // not by position.
  for (size_t i = 0; i < task.fields.size(); ++i) {
    task.fields[i] = engine::exampleInputParameters().at(engine::keys::kFieldIds[i]);
  }
  return task;
}

namespace {

// These two lists are shown in refusals only. They are written by hand, so a command added or
// renamed below has to be changed here too.
constexpr const char* kCommandNames = "calculate, script, measure";
constexpr const char* kMeasureCommandNames = "log, upload, status, receive";

// The footer of every command's help: the options of the whole program
// stand before or after a command alike.
constexpr const char* kGlobalOptionsNote =
    "Options of pellor itself may stand before or after the command: --container DIR, --remote-config SOURCE,\n"
    "--debug, --idiom phone|pad, --style light|dark, --scale N (see pellor --help).";

// A bound as people write it: 0, 0.25, 3600.
std::string numberText(double value) {
  std::array<char, 32> buffer{};
  // Without a format to_chars writes the shortest text that reads back as the same double, so 0.25
  // is "0.25" where to_string would give "0.250000". 32 characters hold any double written this
  // way.
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return error == std::errc() ? std::string(buffer.data(), end) : std::to_string(value);
}

// Refuses a number outside low..high (a whole number when `whole`), the
// number named as it was typed. The help text of the option gives the bounds.
CLI::Validator within(double low, double high, bool whole = false) {
  const std::string bounds = numberText(low) + " to " + numberText(high);
  // Captures by copy, since the validator is kept by the option and runs during the parse, long
  // after this call has returned. An empty text answered means accepted; any other text is the
  // refusal.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const char* const end = text.data() + text.size();
        double value = 0;
        bool read = false;
        if (whole) {
          long long integer = 0;
          const auto [stop, error] = std::from_chars(text.data(), end, integer);
          // The number must reach to the end of the text. For a whole number "2.5" stops at the
          // point and "12abc" at the a, so both are refused; so are an empty text and an integer
          // too large for long long.
          read = error == std::errc() && stop == end;
          value = static_cast<double>(integer);
        } else {
          const auto [stop, error] = std::from_chars(text.data(), end, value);
          read = error == std::errc() && stop == end;
        }
        // A typed "nan" is read as a number but fails both comparisons, so it is refused as well.
        // With bounds 0 to 65535, "70000" gives "70000 is not a whole number from 0 to 65535".
        if (read && value >= low && value <= high) return {};
        return text + " is not " + (whole ? "a whole number" : "a number") + " from " + bounds;
      },
      "");
}

// The window's device, which --headless and script bring the application
// up on too: options of pellor itself and of script, on the same values.
void addDeviceOptions(CLI::App& app, CommandLine& line, const char* styleDefault, const char* scaleDefault) {
  app.add_option("--idiom", line.windowIdiom, "The device: phone or pad (default phone)")
      ->check(CLI::IsMember({"phone", "pad"}));
  // Style and scale stay unset when they are not given, and whoever starts the application fills
  // in its own default. styleDefault and scaleDefault only word the help; they set nothing.
  app.add_option("--style", line.windowStyle, std::string("light or dark (default: ") + styleDefault + ")")
      ->check(CLI::IsMember({"light", "dark"}));
  app.add_option("--scale", line.windowScale,
                 std::string("Pixels per point of the images made of the device's screen (a shared solution, "
                             "the self-test's whole screen), 0.25 to 4 (default: ") +
                     scaleDefault + ")")
      ->type_name("N")
      ->check(within(0.25, 4.0));
}

CLI::App* addCalculate(CLI::App& cli, CommandLine& line) {
  CLI::App* calculate = cli.add_subcommand("calculate", "Work out one power expression and print its solution steps");
  CalculateTask& task = line.task;
  // Not marked as required, because --example and --batch do without it; readCommandLine asks for
  // it once it knows which flags were given. The upper bound follows kKindCount, while the list in
  // the help text is written out.
  calculate->add_option("--kind", task.kind, "0 c·x^a, 1 c·(x^a)^b, 2 (c·x^a)^b, 3 same base, 4 different bases")
      ->type_name("N")
      ->check(within(0, engine::kKindCount - 1, true));
  calculate->add_option("--operator", task.operatorIndex, "0 +, 1 -, 2 ·, 3 : (others are taken as +)")
      ->type_name("N");
  // Both arrays run parallel to task.fields: index 2 ties --c1 to "first coefficient (1)" and
  // fields[2]. The loop runs over the fields, so another field needs an entry in each array.
  const char* names[] = {"--a", "--b", "--c1", "--c2", "--x", "--y"};
  const char* helps[] = {"first exponent", "second exponent", "first coefficient (1)",
                         "second coefficient (1)", "first base (x)", "second base (y)"};
  for (size_t i = 0; i < task.fields.size(); ++i) {
    calculate->add_option(names[i], task.fields[i], helps[i])->type_name("TERM")->allow_extra_args(false);
  }
  calculate->add_flag("--json", line.json, "Print the result as one JSON object");
  auto* batchFlag = calculate->add_flag(
      "--batch", line.batch, "Read one JSON task per line on standard input, answer one JSON object per line");
  auto* exampleFlag =
      calculate->add_flag("--example", line.example, "Work out the application's example calculation");
  // Giving both is a parse error and ends with status 2, so the commands never have to choose
  // between the two.
  batchFlag->excludes(exampleFlag);
  calculate->footer(
      std::string(kTermsHelp) + "\n" +
      "A task of --batch is one JSON object a line: \"kind\" and \"operator\" as --kind and --operator take\n"
      "them, the terms as texts under \"fields\" (a, b, c1, c2, x, y), for example\n"
      "  {\"kind\":0,\"operator\":0,\"fields\":{\"a\":\"2\",\"c1\":\"2\",\"x\":\"3\"}}\n"
      "Each line is answered by one line: the result as --json prints it, or {\"error\":\"...\"}.\n\n" +
      std::string(kGlobalOptionsNote));
  return calculate;
}

std::string scriptCommandsHelp() {
  std::string help = "Script commands, one a line (# starts a comment):\n";
  // The list comes from the parser's own table, so a command added there shows up in the help
  // without a change here.
  for (const script::CommandHelp& command : script::commands()) {
    std::string usage = "  " + std::string(command.name);
    if (!command.synopsis.empty()) usage += " " + std::string(command.synopsis);
    // Summaries line up at column 22. A usage of 10 characters is padded to 22; one of 25 is too
    // long for the column and becomes 26, which still leaves one blank before its summary.
    usage.resize(std::max<std::size_t>(usage.size() + 1, 22), ' ');
    help += usage + std::string(command.summary) + '\n';
  }
  return help;
}

CLI::App* addScript(CLI::App& cli, CommandLine& line) {
  CLI::App* script = cli.add_subcommand(
      "script", "Play a script of user actions against the application on a manual clock, one command a line");
  script->add_option("FILE", line.scriptFile, "The script")->required();
  script->add_option("--share-dir", line.shareDir, "Folder the shared images are written to as PNG")
      ->type_name("DIR");
  // Registered a second time for script, on the same fields of line that pellor's own options
  // write to, so both places have one result and script --help lists them with its own defaults.
  addDeviceOptions(*script, line, "light", "2");
  script->footer(scriptCommandsHelp() + '\n' +
                 "Without --container the run has a fresh temporary container of its own.\n" + kGlobalOptionsNote);
  return script;
}

// The pointers belong to the CLI::App the commands were added to and are valid only as long as it
// lives.
struct MeasureCommands {
  CLI::App* measure = nullptr;
  std::vector<std::pair<CLI::App*, MeasureOptions::Command>> commands;
};

MeasureCommands addMeasure(CLI::App& cli, MeasureOptions& options) {
  MeasureCommands added;
  CLI::App* measure = added.measure = cli.add_subcommand(
      "measure", "The measurement component: log events, upload them, show what waits, receive uploads");
  measure->add_option("--server", options.server,
                      "Upload to URL/a, fetch the configuration and the experiments from URL (default: "
                      "nowhere, the component's .invalid addresses)")
      ->type_name("URL");
  measure->add_option("--ca-file", options.caFile,
                      "PEM file of the authorities an HTTPS server must chain to (default: the system's)")
      ->type_name("FILE");
  measure->add_option("--app-id", options.appID, "App ID to start with (default: the package's)")->type_name("ID");
  measure->add_option("--linger", options.linger,
                      "Keep the component running SECONDS (0 to 3600) after the command, so timers due "
                      "meanwhile run (the experiment fetch: 10 s after start)")
      ->type_name("SECONDS")
      ->check(within(0, 3600));
  CLI::App* log = measure->add_subcommand(
      "log", "Start the component as the application does, log one event and print what became of it");
  log->add_option("NAME", options.eventName, "Event name")->required();
  log->add_option("PARAMETERS", options.parameters, "KEY=VALUE parameters: integers, decimals, else text");
  CLI::App* upload = measure->add_subcommand(
      "upload", "Upload now, as when the application goes to the background; exit 0 on 200 or 204");
  CLI::App* status =
      measure->add_subcommand("status", "Raw events, queued bundles, the last upload times and the next one");
  status->add_flag("--json", options.json, "Print one JSON object");
  CLI::App* receive =
      measure->add_subcommand("receive", "Receive uploads on 127.0.0.1 and print each batch until interrupted");
  receive->add_option("--port", options.port, "Port to listen on, 0 to 65535 (default 0: a free one)")
      ->type_name("PORT")
      ->check(within(0, 65535, true));
  receive->add_option("--answer", options.answer, "HTTP status answered to uploads, 100 to 599 (default 204)")
      ->type_name("CODE")
      ->check(within(100, 599, true));
  receive->add_flag("--https", options.https, "Serve HTTPS with a fresh certificate (printed: pass it to --ca-file)");
  // Ties each parsed subcommand to the value readCommandLine stores for it. A subcommand left out
  // here would parse but leave options.command unchanged.
  added.commands = {{log, MeasureOptions::Command::log},
                    {upload, MeasureOptions::Command::upload},
                    {status, MeasureOptions::Command::status},
                    {receive, MeasureOptions::Command::receive}};
  measure->footer(std::string("The options above may also follow the subcommand.\n") + kGlobalOptionsNote);
  for (const auto& [command, _] : added.commands) {
    command->footer("The options of pellor measure (--server, --ca-file, --app-id, --linger) may stand before or\n"
                    "after the subcommand.\n" +
                    std::string(kGlobalOptionsNote));
  }
  return added;
}

// "pellor", "pellor measure", "pellor measure log": the command as far as
// it was read.
std::string commandPath(const CLI::App& cli) {
  std::string path = cli.get_name();
  for (const CLI::App* app = &cli;;) {
    // Without arguments get_subcommands() gives the subcommands that were parsed, not those that
    // exist. Following the first at each level ends at the deepest one reached, which also works
    // after a parse that broke off.
    const auto parsed = app->get_subcommands();
    if (parsed.empty()) return path;
    app = parsed.front();
    path += " " + app->get_name();
  }
}

// Why the words the parser left over are not taken, or nothing.
std::optional<std::string> leftOver(const CLI::App& cli, const MeasureCommands& measure) {
  // Includes the words left over inside subcommands. Only the first is named in the refusal.
  const std::vector<std::string> rest = cli.remaining(true);
  if (rest.empty()) return std::nullopt;
  const std::string& first = rest.front();
  const std::string path = commandPath(cli);
  // Options are judged first, at any level. A lone "-" is no option and goes on to be named as a
  // command or an argument.
  if (first.starts_with("-") && first.size() > 1) return path + ": unknown option \"" + first + "\"";
  // No command was recognised, so the word stands where one was expected: "pellor clac" is an
  // unknown command, "pellor measure lgo" an unknown subcommand, and "pellor calculate 5" an
  // unexpected argument.
  if (cli.get_subcommands().empty())
    return path + ": unknown command \"" + first + "\"; commands: " + kCommandNames;
  if (measure.measure->parsed() && measure.measure->get_subcommands().empty())
    return path + ": unknown subcommand \"" + first + "\"; subcommands: " + kMeasureCommandNames;
  return path + ": unexpected argument \"" + first + "\"";
}

}  // namespace

// Answers the exit status when the run is already over, 0 after help or version and 2 after a
// refusal, or else the line to carry out. Only the words are judged here; the container and the
// remote-config source are looked at in prepareRun.
std::variant<int, CommandLine> readCommandLine(std::span<const std::string> args, std::ostream& out,
                                               std::ostream& err) {
  const ComponentSwitches switches = takeComponentSwitches(args);
  // Declared before cli, so it outlives the options, which hold references into it and write to it
  // during the parse.
  CommandLine line;
  CLI::App cli{"pellor: powers and terms with powers, worked out step by step.\n"
               "Without a command it starts the application in a window.",
               "pellor"};
  cli.set_version_flag("--version", kVersion);
  // One command at most, and none is allowed: that is how the window, --headless and --selftest
  // are started.
  cli.require_subcommand(0, 1);
  // Inherited by the commands: what a command does not know is offered to
  // pellor's own options, so those may follow the command too.
  cli.fallthrough();
  cli.add_option("--container", line.containerRoot,
                 "Folder for the program's data (default: $PELLOR_CONTAINER, else the XDG data home)")
      ->type_name("DIR");
  bool debug = false;
  cli.add_flag("--debug", debug,
               "Show the diagnostics (kept in the container's Library/Logs/pellor.log) on standard error too");
  cli.add_option("--remote-config", line.remoteConfig,
                 "Where remote values are fetched from: a JSON file (path or file:// URL) or an "
                 "http(s):// URL (default: $PELLOR_REMOTE_CONFIG, else none)")
      ->type_name("SOURCE");
  bool headless = false;
  auto* headlessFlag = cli.add_flag(
      "--headless", headless,
      "Start the application without a window: launch and first activation, then print the window's "
      "view tree and exit");
  addDeviceOptions(cli, line, "the desktop's, else light; --headless: light",
                   "the monitor's; --headless: the device's 2");
  cli.add_option("--selftest", line.selfTestImage,
                 "Play a new user in the window on a fresh container (the first start, a task worked out) and "
                 "save the images OUT-start.png, OUT-message.png, OUT-input.png and OUT.png, then exit")
      ->type_name("OUT.png")
      ->excludes(headlessFlag);

  // The commands come after fallthrough() because CLI11 hands that setting down when a subcommand
  // is created; added earlier, they would not offer unknown options to pellor.
  CLI::App* calculate = addCalculate(cli, line);
  CLI::App* script = addScript(cli, line);
  const MeasureCommands measure = addMeasure(cli, line.measure);
  cli.footer("pellor COMMAND --help shows a command's options; the options above may also follow the command.");
  // Words nothing took are judged below, where they can be named.
  cli.allow_extras();

  std::vector<const char*> argv;
  argv.reserve(switches.rest.size());
  // The pointers borrow the texts of switches.rest, which has to stay unchanged until the parse is
  // done.
  for (const auto& arg : switches.rest) argv.push_back(arg.c_str());
  // CLI11 reports help and version by throwing too, and both types derive from ParseError. Their
  // handlers must stand before the general one, or --help would end as an error with status 2.
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // The help of the command asked for, under its whole name.
    out << cli.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << kVersion << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    err << commandPath(cli) << ": " << e.what() << '\n';
    return 2;
  }
  // The first refusal found is the one printed; each check below runs only while there is none.
  // Leftover words come first, so a mistyped subcommand is named instead of being reported as
  // missing.
  std::optional<std::string> refusal = leftOver(cli, measure);
  if (!refusal && measure.measure->parsed() && measure.measure->get_subcommands().empty())
    refusal = std::string("pellor measure: a subcommand is required; subcommands: ") + kMeasureCommandNames;
  // Asks whether the option was typed, not what the kind is: 0 is a valid kind, so the value alone
  // cannot tell.
  if (!refusal && calculate->parsed() && !line.batch && !line.example && calculate->count("--kind") == 0)
    refusal = "pellor calculate: --kind is required (or --example, or --batch)";
  // Covers "pellor --headless script FILE", which parses without complaint, since the flag belongs
  // to pellor and may stand beside a command.
  if (!refusal && !cli.get_subcommands().empty() && (headless || line.selfTestImage))
    refusal = commandPath(cli) + ": " + (headless ? "--headless" : "--selftest") +
              " starts the application without a command; leave out one or the other";
  if (refusal) {
    err << *refusal << '\n';
    return 2;
  }

  MeasureOptions& measureOptions = line.measure;
  // At most one command was parsed, and --headless beside a command was refused above, so one
  // branch at most applies. If none does, line.command keeps its initial value.
  if (calculate->parsed()) {
    line.command = CommandLine::Command::calculate;
  } else if (measure.measure->parsed()) {
    line.command = CommandLine::Command::measure;
    for (const auto& [command, which] : measure.commands)
      if (command->parsed()) measureOptions.command = which;
  } else if (script->parsed()) {
    line.command = CommandLine::Command::script;
  } else if (headless) {
    line.command = CommandLine::Command::headless;
  }
  line.debug = debug || switches.showDiagnostics;
  // Copied whatever the command is, because prepareRun reads the flag from line.measure for all of
  // them.
  measureOptions.debug = line.debug;
  return line;
}

// Moves the default container and the keychain's file together, so that keys are kept in the same
// container as the other data.
void useContainer(const platform::Container& container) {
  platform::Container::setProcessDefault(container);
  platform::security::Keychain::shared().setFile(platform::security::Keychain::pathFor(container, kProgramName));
}

// Reads the default container at the moment of the call, so useContainer has to come first;
// otherwise the log would go to the previous default.
void logInContainer() {
  Diagnostics::shared().setLogFile(platform::Container::processDefault().libraryDirectory() / "Logs" /
                                   Diagnostics::kLogFileName);
}

// Answers nothing when the run may go on, else its exit status: 2 for a container or remote-config
// source that is refused, 1 when measure log or upload cannot write its container. Nothing
// process-wide is changed before the container has passed its check, except through unwritable.
std::optional<int> prepareRun(const CommandLine& line, std::ostream& err,
                              const std::function<void()>& unwritable) {
  using Command = CommandLine::Command;
  // A container that fails is refused only when --container named it. Without the option a failure
  // passes silently, this stays empty and the process's default container remains in use.
  std::optional<platform::Container> chosenContainer;
  if (line.containerRoot) {
    auto container = platform::Container::forProgram(kProgramName, std::filesystem::path(*line.containerRoot));
    if (!container) {
      err << "pellor: " << container.error().message << '\n';
      return 2;
    }
    chosenContainer = container.value();
  } else if (auto container = platform::Container::forProgram(kProgramName, std::nullopt)) {
    // pellor's, also in the window program, whose own name would choose another.
    chosenContainer = container.value();
  }
  // The commands that keep data in the chosen container (a script without
  // --container and the self-test make a fresh one of their own; receiving
  // keeps nothing).
  const bool measuring = line.command == Command::measure;
  // The status is read from a copy: the container may be read-only.
  const bool onlyReads = measuring && line.measure.command == MeasureOptions::Command::status;
  // Decides whether the container is checked, and thereby made if missing. The calculate command
  // is not among these, so a folder that cannot be written does not stop it. The status is
  // included although it only reads: a plain file in the folder's place is still refused.
  const bool keepsData = (measuring && line.measure.command != MeasureOptions::Command::receive) ||
                         (line.command == Command::script && line.containerRoot) ||
                         ((line.command == Command::window || line.command == Command::headless) &&
                          !line.selfTestImage);
  if (keepsData) {
    // The chosen container is not the process's default yet, so its root is taken from the choice
    // itself.
    const std::filesystem::path root =
        (chosenContainer ? *chosenContainer : platform::Container::processDefault()).root();
    // Named as the user named it.
    const std::string variable(platform::kContainerVariable);
    const char* fromEnvironment = std::getenv(variable.c_str());
    // Follows the order of precedence: the option, then the environment variable, then neither. A
    // variable that is set but empty counts as not set.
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
        // Leaves the switch, not just the condition: the status goes on without a message.
        if (onlyReads) break;
        // Of the measure commands only log and upload get here, as receive keeps no data and
        // status has just left.
        if (measuring) {
          err << "pellor: " << named << root.string() << " cannot be written\n";
          return 1;
        }
        // The calculator still works; what it would keep lives in memory.
        err << "pellor: " << named << root.string()
            << " cannot be written: measurement is off and nothing is saved in this run\n";
        // Reached by the window, --headless and a script with --container. What happens is up to
        // the caller: runCli keeps the preferences in memory and leaves measurement out. The run
        // then goes on with the set-up below.
        unwritable();
        break;
    }
  }
  // After the check, so a refused container never becomes the default, and before logInContainer,
  // which reads that default.
  if (chosenContainer) useContainer(*chosenContainer);
  Diagnostics::shared().setMirrored(line.measure.debug);
  if (line.measure.debug) platform::Console::shared().setLevel(platform::LogLevel::Debug);
  // The container keeps the log. A script without --container and the
  // self-test keep it in the temporary container they make, and the status
  // in its copy (the lines logged until then are held for it), so they
  // leave nothing behind.
  const bool temporaryContainer =
      line.selfTestImage || (line.command == Command::script && !line.containerRoot) || onlyReads;
  // "script FILE" gets no log file here, while "script FILE --container DIR" logs in DIR from now
  // on.
  if (!temporaryContainer) logInContainer();
  // Done for every command, so a source that is refused ends even a calculate run with status 2.
  auto remoteSource = platform::remoteconfig::chooseSource(line.remoteConfig);
  if (!remoteSource) {
    err << "pellor: " << remoteSource.error().message << '\n';
    return 2;
  }
  platform::remoteconfig::setProcessSource(remoteSource.value());
  return std::nullopt;
}

}  // namespace app
