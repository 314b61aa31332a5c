#include "Host.h"

#include <ostream>
#include <utility>

#include "engine/EngineClasses.h"
#include "measurement/reporters/APMPlatformIdentitySupport.h"
#include "measurement/startup/MeasurementStartup.h"
#include "platform/attribution/Attribution.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Window.h"
#include "screens/Registration.h"
#include "shell/AppDelegate.h"
#include "shell/content/RemoteConfigManager.h"
#include "shell/secondary/Registration.h"

namespace app {

namespace ui = platform::ui;

ScopedFreshContainer::ScopedFreshContainer(std::string_view prefix)
    : before_(platform::Container::processDefault()), folder_(prefix) {
  auto fresh = platform::Container::forProgram("pellor", folder_.path());
  if (!fresh) {
    error_ = fresh.error().message;
    return;
  }
  platform::Container::setProcessDefault(fresh.value());
}

ScopedFreshContainer::~ScopedFreshContainer() { platform::Container::setProcessDefault(before_); }

void finishPendingWork() {
  const auto service = shell::RemoteConfigManager::shared().remoteConfig();
  do {
    service->waitUntilIdle();
  } while (ui::mainQueue().drain() > 0);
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
  platform::render::installTextMeasurer();
  registerApplicationClasses();
  // The measurement component, once the container is chosen and before the
  // launch configures the app core that starts it.
  measurement::loadMeasurement();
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
