/*
 * Starts the user interface: it looks up the delegate by class name, installs it on the shared
 * application, and then blocks in a run loop until that returns.
 */
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"

namespace platform::ui {

int applicationMain(const std::vector<std::string>& arguments, const std::string& delegateClassName,
                    std::function<void()> runLoop) {
  (void)arguments;  // the launch takes no options
  std::shared_ptr<ApplicationDelegate> delegate =
      ClassRegistry::shared().sharedInstance<ApplicationDelegate>(delegateClassName);
  if (!delegate) {
    mainQueue().console().print("No application delegate class named \"" + delegateClassName + "\".");
    return 1;
  }
  // The delegate is set before the launch steps, so both run with it in place.
  Application& application = Application::shared();
  application.setDelegate(std::move(delegate));
  application.finishLaunching();
  application.becomeActive();
  if (runLoop) {
    runLoop();
  } else {
    mainQueue().run();
  }
  return 0;
}

}  // namespace platform::ui
