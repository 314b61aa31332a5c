#include "app/Host.h"

#include "app/Cli.h"
#include "app/StopSignals.h"
#include "CommandLine.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "content/RemoteConfigManager.h"
#include "dialogs/Registration.h"
#include "engine/EngineClasses.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/reporters/APMPlatformIdentitySupport.h"
#include "measurement/startup/MeasurementStartup.h"
#include "platform/attribution/Attribution.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/preferences/Preferences.h"
#include "platform/render/Renderer.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Window.h"
#include "screens/Registration.h"
#include "shell/AppDelegate.h"

namespace app {

namespace ui = platform::ui;

namespace {

// In the container's caches: the sizes of the texts the screens measured, so
// the next start need not lay them out again.
constexpr const char* kTextSizesFileName = "TextSizes.plist";

// Whether the application was brought up, so its queues have work to finish.
std::atomic<bool> applicationStarted = false;
std::atomic<bool> measurementLeftOut = false;

// The temporary containers, removed as the last step of the process's end.
std::vector<platform::TemporaryDirectory>& temporaryContainers() {
  static platform::NoDestructor<std::vector<platform::TemporaryDirectory>> folders;
  return *folders;
}

namespace fs = std::filesystem;

// Whether a vanished file or folder caused `error`: another process removed
// it between the listing and the copy.
bool vanished(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// Reading a database that nobody has open leaves beside it the log and
// the log's index the reader made, which a reader alone may not take away.
// A connection of ours that may write, open while the copy reads, is then
// the last to close and takes them away as every writer does; where
// another process has the database open, that one does. Nothing where they
// (or a journal to roll back) were there before, or the folder cannot be
// written.
class KeepsNothingBeside {
 public:
  explicit KeepsNothingBeside(const fs::path& database) {
    std::error_code error;
    for (const std::string_view suffix : {platform::kWalSuffix, platform::kShmSuffix, platform::kJournalSuffix}) {
      if (fs::exists(fs::path(database) += std::string(suffix), error) || error) return;
    }
    if (sqlite3_open_v2(database.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      close();
      return;
    }
    // The log is opened with the first read; a connection that never read
    // would close without it.
    sqlite3_exec(connection_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  ~KeepsNothingBeside() { close(); }
  KeepsNothingBeside(const KeepsNothingBeside&) = delete;
  KeepsNothingBeside& operator=(const KeepsNothingBeside&) = delete;

 private:
  void close() {
    if (connection_) sqlite3_close_v2(std::exchange(connection_, nullptr));
  }

  sqlite3* connection_ = nullptr;
};

// The copy of one file of a container another process may be writing. A
// database is copied through its library, consistent with its log; the
// log, its index and the journal beside it are then left out, as are the
// temporaries of atomic writes, and a file that vanishes on the way.
void copyContainerFile(const fs::path& from, const fs::path& to) {
  const std::string name = from.filename().string();
  if (name.starts_with('.') && name.find(platform::kTemporarySuffix) != std::string::npos) return;
  for (const std::string_view suffix : {platform::kWalSuffix, platform::kShmSuffix, platform::kJournalSuffix}) {
    std::error_code error;
    if (name.ends_with(suffix) && fs::exists(from.parent_path() / name.substr(0, name.size() - suffix.size()), error))
      return;
  }
  if (measurement::APMSqliteStore::looksLikeDatabase(from)) {
    const KeepsNothingBeside keeper(from);
    measurement::Error error;
    if (measurement::APMSqliteStore::copyDatabase(from, to, &error)) return;
    std::error_code gone;
    if (!fs::exists(from, gone) && vanished(gone)) return;
    throw std::runtime_error(error.description.value_or("cannot copy " + from.string()));
  }
  std::error_code error;
  fs::copy_file(from, to, error);
  if (error && !vanished(error)) throw fs::filesystem_error("cannot copy", from, to, error);
}

// Copies the folder file by file, reading only, so `from` may be
// read-only; folders that vanish on the way are left out.
void copyContainerFolder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::directory_iterator entries(from, error);
  if (vanished(error)) return;
  if (error) throw fs::filesystem_error("cannot read", from, error);
  fs::create_directories(to);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path path = entries->path();
    const fs::file_status status = entries->symlink_status(error);
    if (vanished(error)) continue;
    if (error) throw fs::filesystem_error("cannot read", path, error);
    if (fs::is_directory(status)) {
      copyContainerFolder(path, to / path.filename());
    } else if (fs::is_regular_file(status)) {
      copyContainerFile(path, to / path.filename());
    }
  }
  if (error && !vanished(error)) throw fs::filesystem_error("cannot read", from, error);
}

}  // namespace

std::optional<std::string> useFreshContainer(std::string_view prefix) {
  try {
    platform::TemporaryDirectory folder(prefix);
    auto fresh = platform::Container::forProgram(kProgramName, folder.path());
    if (!fresh) return fresh.error().message;
    useContainer(fresh.value());
    temporaryContainers().push_back(std::move(folder));
    return std::nullopt;
  } catch (const std::system_error& failure) {
    return std::string("cannot make a temporary container: ") + failure.what();
  }
}

std::optional<std::string> useContainerCopy(std::string_view prefix) {
  try {
    platform::TemporaryDirectory folder(prefix);
    const std::filesystem::path root = folder.path() / "container";
    const platform::Container original = platform::Container::processDefault();
    const platform::Container copy(root);
    // Only what the component reads: its data and the preferences. The
    // container's private folders (its keychain) may not be readable to
    // whoever asks.
    copyContainerFolder(original.preferencesDirectory(), copy.preferencesDirectory());
    copyContainerFolder(original.applicationSupportDirectory(), copy.applicationSupportDirectory());
    // The keychain, wherever it is kept, where it can be read: the run
    // touches only the copy. Without it the count of earlier first opens is
    // unknown, which a container that has its database no longer asks.
    using platform::security::Keychain;
    const std::filesystem::path keychain = Keychain::shared().file(), copiedKeychain = Keychain::inContainer(copy);
    std::error_code unreadable;
    std::filesystem::create_directories(copiedKeychain.parent_path());
    std::filesystem::copy_file(keychain, copiedKeychain, unreadable);
    platform::Container::setProcessDefault(copy);
    Keychain::shared().setFile(copiedKeychain);
    temporaryContainers().push_back(std::move(folder));
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string("cannot copy the container: ") + failure.what();
  }
}

void leaveMeasurementOut() { measurementLeftOut = true; }

namespace {

// Longer than the remote-config service lets any fetch take.
constexpr std::chrono::hours kLongerThanAnyFetch{25};

// Lets the main queue and the remote-config service finish what they were
// asked, the service `limit` at most. Once the process is to end, a fetch
// in flight gets the grace requests in flight get, counted from the signal,
// and is then abandoned, as it is when `limit` passes: its completion
// still comes.
void finishPendingWork(std::chrono::milliseconds limit) {
  const auto service = shell::RemoteConfigManager::shared().remoteConfig();
  do {
    const auto finished = [&service](std::chrono::milliseconds time) { return service->waitUntilIdle(time); };
    if (!waitUnlessStopped(finished, limit, measurement::kRequestGrace)) {
      service->abandonFetches();
      service->waitUntilIdle();
    }
  } while (ui::mainQueue().drain() > 0);
}

}  // namespace

void finishPendingWork() { finishPendingWork(kLongerThanAnyFetch); }

void endProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    // However the run ends, a fetch in flight gets the grace a request does.
    if (applicationStarted) finishPendingWork(measurement::kRequestGrace);
    if (platform::Result<void> saved = platform::render::saveTextMeasurements(); !saved) {
      platform::Console::shared().log(platform::LogLevel::Warning, "render",
                                      "The measured text sizes were not kept: " + saved.error().message);
    }
    measurement::finishMeasurementWork();
    platform::Preferences::shared().closeAll();
    // Last: nothing writes into the container any more.
    temporaryContainers().clear();
  });
}

void registerApplicationClasses() {
  screens::registerScreens();
  shell::registerSecondaryScreens();
  shell::registerShell();
  // The device's tracking services, and the measurement component's bridge
  // to them, are found by name: registered before anything asks for them.
  platform::attribution::registerAttributionClasses();
  measurement::APMPlatformIdentitySupport::registerClass(platform::ClassRegistry::shared());
  // The calculators exist by name too, though no screen makes one.
  engine::registerEngineClasses(platform::ClassRegistry::shared());
}

int startApplication(const HostOptions& options, const std::vector<std::string>& arguments,
                     std::function<void()> runLoop, std::ostream& err) {
  ui::Screen::setMain(options.screen);
  ui::setCurrentInterfaceStyle(options.style);
  if (options.keepTextSizes) {
    platform::render::installTextMeasurer(platform::Container::processDefault().cachesDirectory() /
                                         kTextSizesFileName);
  } else {
    platform::render::installTextMeasurer();
  }
  registerApplicationClasses();
  // The measurement component, once the container is chosen and before the
  // launch configures the app core that starts it.
  if (!measurementLeftOut) measurement::loadMeasurement();
  applicationStarted = true;
  if (ui::applicationMain(arguments, shell::AppDelegate::kClassName, std::move(runLoop)) != 0) {
    err << "pellor: the application could not start\n";
    return 1;
  }
  if (!ui::Application::shared().keyWindow()) {
    err << "pellor: the application made no window\n";
    return 1;
  }
  return 0;
}

}  // namespace app
