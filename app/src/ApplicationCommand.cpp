#include "ApplicationCommand.h"

#include <ostream>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Window.h"
#include "screens/Registration.h"
#include "shell/AppDelegate.h"
#include "shell/content/RemoteConfigManager.h"
#include "shell/secondary/Registration.h"

namespace app {

namespace ui = platform::ui;

int runApplicationHeadless(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  screens::registerScreens();
  shell::registerSecondaryScreens();
  shell::registerShell();
  const std::vector<std::string> arguments(args.begin(), args.end());
  const int status = ui::applicationMain(arguments, shell::AppDelegate::kClassName, [] {
    // Instead of running for ever: until the queue and the fetches are done.
    const auto service = shell::RemoteConfigManager::shared().remoteConfig();
    do {
      service->waitUntilIdle();
    } while (ui::mainQueue().drain() > 0);
  });
  if (status != 0) {
    err << "pellor: the application could not start\n";
    return 1;
  }
  const std::shared_ptr<ui::Window> window = ui::Application::shared().keyWindow();
  if (!window) {
    err << "pellor: the application made no window\n";
    return 1;
  }
  window->layoutIfNeeded();
  out << window->dumpTree();
  return 0;
}

}  // namespace app
