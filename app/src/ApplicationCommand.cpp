#include "ApplicationCommand.h"

#include <ostream>
#include <vector>

#include "app/StopSignals.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace app {

int runApplicationHeadless(const HostOptions& host, std::span<const std::string> args, std::ostream& out,
                           std::ostream& err) {
  const std::vector<std::string> arguments(args.begin(), args.end());
  // Instead of running for ever: until the queue and the fetches are done.
  if (const int status = startApplication(host, arguments, finishPendingWork, err); status != 0) {
    return status;
  }
  // Stopped by a signal: nothing more to show, the end follows.
  if (stopRequested()) return 0;
  const std::shared_ptr<platform::ui::Window> window = platform::ui::Application::shared().keyWindow();
  window->layoutIfNeeded();
  out << window->dumpTree();
  return 0;
}

}  // namespace app
