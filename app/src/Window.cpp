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

#include "Desktop.h"
#include "Programs.h"

namespace app {

namespace {
WindowRunner windowRunner = nullptr;

// The application's start builds a few megabytes of small values (the
// history, the view tree, the measurement component's state). Where page
// faults are dear, as on virtual machines, faulting that in 4 KiB at a time
// took a fifth of a start: the C library's allocator is asked to grow its
// heap in steps the kernel can back with transparent huge pages, and to take
// large blocks from it too. Ignored by a C library that does not know them;
// a setting of the user's own is left as it is.
constexpr const char* kApplicationAllocatorTunables =
    "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=4194304:glibc.malloc.mmap_threshold=67108864:"
    "glibc.malloc.trim_threshold=67108864";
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
  if (name == std::string_view(kApplicationProgram)) setenv("GLIBC_TUNABLES", kApplicationAllocatorTunables, 0);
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
