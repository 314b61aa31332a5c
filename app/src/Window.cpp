#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Desktop.h"
#include "Programs.h"

namespace app {

namespace {
WindowRunner windowRunner = nullptr;
}  // namespace

void setWindowRunner(WindowRunner runner) { windowRunner = runner; }

int startInPlace(const char* name, std::span<const std::string> args, std::ostream& err) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path program = self.parent_path() / name;
  std::vector<std::string> arguments(args.begin(), args.end());
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = program.string();
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Nothing has started yet: the program takes this process's place.
  std::cout.flush();
  err.flush();
  ::execv(program.c_str(), argv.data());
  const char* what = name == std::string_view(kWindowProgram) ? "the window program " : "";
  err << "pellor: cannot start " << what << program.string() << ": " << std::strerror(errno) << '\n';
  return 1;
}

int runWindow(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err) {
  if (windowRunner) return windowRunner(options, args, err);
  return startInPlace(kWindowProgram, args, err);
}

}  // namespace app
