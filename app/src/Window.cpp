#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Programs.h"
#include "platform/foundation/MallocArenas.h"

namespace app {

namespace {
WindowRunner windowRunner = nullptr;
}  // namespace

void setWindowRunner(WindowRunner runner) { windowRunner = runner; }

int startInPlace(const char* name, std::span<const std::string> args, std::ostream& err) {
  std::filesystem::path folder;
  if (const char* chosen = std::getenv("PELLOR_LIBEXEC"); chosen && *chosen) {
    folder = chosen;
  } else {
    // Never a bare name, which exec would look for in the current folder.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      err << "pellor: cannot start a helper program: this program's own path cannot be read: " << error.message()
          << '\n';
      return 1;
    }
    // pellor finds its helpers below its prefix; a helper finds the others beside it.
    const std::filesystem::path here = self.parent_path();
    const std::filesystem::path helpers = PELLOR_HELPER_DIR;
    const bool inHelpers = here.parent_path().filename() / here.filename() == helpers;
    folder = inHelpers ? here : here.parent_path() / helpers;
  }
  const std::filesystem::path program = folder / name;
  std::vector<std::string> arguments(args.begin(), args.end());
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = program.string();
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (name == std::string_view(kApplicationProgram)) {
    // The application's heap grows 4 MiB at a time, in transparent huge
    // pages: a start builds a few megabytes of small values, and where page
    // faults are dear, as on virtual machines, taking them 4 KiB at a time
    // costs a fifth of it. The pad fixes the thresholds the C library would
    // otherwise move, so the mapping threshold is fixed at its own upper
    // bound and a script's large arrays stay in the heap. The C library
    // takes the huge pages from its environment only, and the same pad set
    // later by mallopt measured slower, so all three go here; the user's
    // own tunables follow, so theirs win.
    std::string tunables = platform::kApplicationHeapTunables;
    if (const char* own = std::getenv("GLIBC_TUNABLES"); own && *own) (tunables += ':') += own;
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  }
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
