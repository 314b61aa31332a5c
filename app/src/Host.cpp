#include "Host.h"

#include "app/Cli.h"
#include "CommandLine.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "content/RemoteConfigManager.h"
#include "dialogs/Registration.h"
#include "engine/EngineClasses.h"
#include "measurement/reporters/APMPlatformIdentitySupport.h"
#include "measurement/startup/MeasurementStartup.h"
#include "platform/attribution/Attribution.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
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
    std::filesystem::copy(platform::Container::processDefault().root(), root,
                          std::filesystem::copy_options::recursive);
    // The keychain is copied too, wherever it is kept, so that the copy is
    // all the run touches.
    using platform::security::Keychain;
    const platform::Container copy(root);
    const std::filesystem::path keychain = Keychain::shared().file(), copiedKeychain = Keychain::inContainer(copy);
    if (std::filesystem::exists(keychain) && !std::filesystem::exists(copiedKeychain)) {
      std::filesystem::create_directories(copiedKeychain.parent_path());
      std::filesystem::copy_file(keychain, copiedKeychain);
    }
    platform::Container::setProcessDefault(copy);
    Keychain::shared().setFile(copiedKeychain);
    temporaryContainers().push_back(std::move(folder));
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string("cannot copy the container: ") + failure.what();
  }
}

void leaveMeasurementOut() { measurementLeftOut = true; }

void finishPendingWork() {
  const auto service = shell::RemoteConfigManager::shared().remoteConfig();
  do {
    service->waitUntilIdle();
  } while (ui::mainQueue().drain() > 0);
}

void endProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (applicationStarted) finishPendingWork();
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
  platform::render::installTextMeasurer(platform::Container::processDefault().cachesDirectory() /
                                       kTextSizesFileName);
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
