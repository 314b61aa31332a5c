// Runs a fuzz target without libFuzzer: every file named on the command line,
// and every file in every folder named, is handed once to
// LLVMFuzzerTestOneInput, in name order. A target's checks abort and the
// sanitizers stop the process, so a seed that fails names itself on
// standard error and the run exits non-zero. An argument that names nothing,
// or no input at all, is a failure too: a target without seeds tests nothing.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// There only in a sanitizer build.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

// The input in progress, for the messages of a failing run; set before each
// input, read from a signal handler.
char current[4096];

void sayCurrent() {
  static const char prefix[] = "fuzz replay: failed on ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, current, std::strlen(current));
  (void)!::write(2, "\n", 1);
}

void onSignal(int signal) {
  sayCurrent();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& argument, bool& ok) {
  std::error_code error;
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(argument, error)) {
    for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
  } else if (std::filesystem::is_regular_file(argument, error)) {
    inputs.push_back(argument);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: %s: no inputs\n", argument.c_str());
    ok = false;
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
    return 2;
  }
  bool ok = true;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    auto found = inputsOf(argv[i], ok);
    inputs.insert(inputs.end(), found.begin(), found.end());
  }
  if (!ok) return 1;

  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(sayCurrent);
  for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, onSignal);
  std::snprintf(current, sizeof current, "%s", "the target's set-up");
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  for (const auto& path : inputs) {
    std::snprintf(current, sizeof current, "%s", path.c_str());
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "fuzz replay: %s: cannot be read\n", path.c_str());
      return 1;
    }
    // A buffer of exactly the input's size, so a read past its end is caught.
    auto data = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
  }
  std::printf("fuzz replay: %zu inputs\n", inputs.size());
  return 0;
}
