#include "app/Cli.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <vector>

namespace app {

namespace {
constexpr const char* kVersion = "0.1.0";
}

int runCli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  CLI::App cli{"pellor: powers and terms with powers, worked out step by step", "pellor"};
  cli.set_version_flag("--version", kVersion);
  cli.require_subcommand(0, 1);

  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const auto& arg : args) argv.push_back(arg.c_str());
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    out << cli.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    out << kVersion << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "pellor: " << e.what() << '\n';
    return 2;
  }
  if (argv.size() == 1) {
    out << cli.help();
  }
  return 0;
}

}  // namespace app
