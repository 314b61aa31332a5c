#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScreensFixture.h"
#include "content/ProcessContext.h"
#include "dialogs/Registration.h"
#include "platform/appcore/ZIZApp.h"
#include "platform/ui/Application.h"
#include "screens/Registration.h"
#include "shell/AppDelegate.h"

namespace shell {

// The screens' fixture (temporary container, manual-clock main queue, fresh
// Application and process context) with every interface file registered
// and an app core that has not started; launch() runs the program's start
// without its run loop. The application's life-cycle notifications go to
// the current context's centre, as they go to the one centre in the program.
class ShellFixture : public screens::ScreensFixture {
 protected:
  ShellFixture() {
    platform::appcore::ZIZApp::resetForTesting();
    registerAll();
    routeApplicationNotifications();
  }
  ~ShellFixture() override { platform::appcore::ZIZApp::resetForTesting(); }

  static void registerAll() {
    screens::registerScreens();
    registerSecondaryScreens();
    registerShell();
  }

  static void routeApplicationNotifications() {
    platform::ui::Application::shared().setNotificationPoster(
        [](const std::string& name) { ProcessContext::current().notificationCenter().post(name); });
  }

  // The start up to the run loop: launch and the first activation.
  void launch() {
    ASSERT_EQ(platform::ui::applicationMain({"pellor"}, AppDelegate::kClassName, [] {}), 0);
    delegate = std::dynamic_pointer_cast<AppDelegate>(platform::ui::Application::shared().delegate());
    ASSERT_TRUE(delegate);
  }
  // The process ends and starts again on the same container.
  void relaunch() {
    drain();
    delegate.reset();
    platform::ui::Application::resetShared();
    routeApplicationNotifications();
    platform::ui::Application::shared().setInternetProbe(probe);
    screens::ScreensFixture::relaunch();
    platform::appcore::ZIZApp::resetForTesting();
    launch();
  }
  // Runs what the main queue and the remote-config service have left.
  void drain() { settle(); }

  std::shared_ptr<platform::material::NavigationDrawerController> drawer() {
    return std::dynamic_pointer_cast<platform::material::NavigationDrawerController>(
        delegate->window->rootViewController());
  }

  std::shared_ptr<AppDelegate> delegate;
};

}  // namespace shell
