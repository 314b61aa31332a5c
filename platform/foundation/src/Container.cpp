/*
 * Chooses the root folder for a program's files and derives fixed subfolders from it. forProgram
 * tries an explicit root first and then environment variables in order of preference.
 * processDefault makes that choice on first use and keeps it for the process, unless
 * setProcessDefault has already supplied a container. Computing a path creates nothing on disk;
 * createStandardDirectories does that.
 */
#include "platform/foundation/Container.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationNames.h"

namespace platform {

namespace {

std::filesystem::path madeAbsolute(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  // Normalizing works on the text alone, so "/a/b/../c" becomes "/a/c" without looking at symbolic
  // links. If the current folder cannot be determined, the path comes back unchanged.
  return ec ? p : a.lexically_normal();
}

std::string executableName() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || exe.filename().empty() ? std::string("program") : exe.filename().string();
}

std::mutex& defaultMutex() {
  // A function-local static is built on first use, so the default also works when called from
  // another file's static initializer.
  static std::mutex m;
  return m;
}

std::optional<Container>& defaultContainer() {
  static std::optional<Container> c;
  return c;
}

}  // namespace

std::filesystem::path Container::libraryDirectory() const { return root_ / kLibraryFolder; }

std::filesystem::path Container::preferencesDirectory() const {
  return libraryDirectory() / kPreferencesFolder;
}

std::filesystem::path Container::cachesDirectory() const { return libraryDirectory() / kCachesFolder; }

std::filesystem::path Container::applicationSupportDirectory() const {
  return libraryDirectory() / kApplicationSupportFolder;
}

std::filesystem::path Container::documentsDirectory() const { return root_ / kDocumentsFolder; }

std::filesystem::path Container::temporaryDirectory() const { return root_ / kTemporaryFolder; }

Result<void> Container::createStandardDirectories() const {
  // The library folder appears as a parent of the first two; the caches folder is not created
  // here. The first failure ends the loop and leaves the folders made so far.
  for (const auto& folder : {preferencesDirectory(), applicationSupportDirectory(),
                             documentsDirectory(), temporaryDirectory()}) {
    if (Result<void> r = files::createDirectories(folder); !r) return r;
  }
  return {};
}

std::optional<std::string> Container::systemEnvironment(std::string_view name) {
  // getenv needs a terminating null, which a string_view does not promise, hence the temporary
  // string.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<Container> Container::forProgram(std::string_view programName,
                                        const std::optional<std::filesystem::path>& explicitRoot,
                                        const Environment& environment) {
  auto variable = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> v = environment(name);
    // A variable set to nothing counts as unset, so the next candidate gets its turn.
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  // An explicit root and the container variable name the folder itself; the two fallbacks below
  // append the program name.
  if (explicitRoot && !explicitRoot->empty()) return Container(madeAbsolute(*explicitRoot));
  if (auto root = variable(kContainerVariable)) return Container(madeAbsolute(*root));
  // A relative XDG_DATA_HOME is ignored, not resolved against the current folder.
  if (auto dataHome = variable("XDG_DATA_HOME"); dataHome && std::filesystem::path(*dataHome).is_absolute()) {
    return Container(std::filesystem::path(*dataHome) / programName);
  }
  if (auto home = variable("HOME")) {
    // With HOME=/home/u and the program "notes" this gives /home/u/.local/share/notes.
    return Container(madeAbsolute(std::filesystem::path(*home) / ".local" / "share" / programName));
  }
  return Error{"no container folder for " + std::string(programName) + ": set " +
               std::string(kContainerVariable) + ", XDG_DATA_HOME or HOME"};
}

Container Container::processDefault() {
  // Held across the whole choice, so threads calling for the first time together get the same
  // container.
  std::lock_guard lock(defaultMutex());
  if (!defaultContainer()) {
    const std::string name = executableName();
    Result<Container> chosen = forProgram(name, std::nullopt);
    // Without a usable variable the root is a folder named after the executable in the current
    // folder, so this function never reports an error.
    defaultContainer() = chosen ? chosen.value() : Container(madeAbsolute(name));
  }
  // Returned as a copy: a later setProcessDefault does not change containers already handed out.
  return *defaultContainer();
}

void Container::setProcessDefault(Container container) {
  std::lock_guard lock(defaultMutex());
  defaultContainer() = std::move(container);
}

}  // namespace platform
