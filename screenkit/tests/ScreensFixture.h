#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RemoteConfigFixture.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/ui/Application.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/InternetProbe.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "screenkit/ScreensState.h"

namespace screens {

// The remote-config fixture (fresh process context, manual-clock main
// queue, fresh Application, own remote-config service and main package) in
// the light interface style, with the screens' state made (so the engine's
// theme colours follow the style and are decided anew), the events logged
// through the facade recorded, and the internet probe answering as told.
class ScreensFixture : public shell::RemoteConfigFixture {
 protected:
  struct LoggedEvent {
    std::string name;
    measurement::RUZIzaverido::Parameters parameters;
  };

  ScreensFixture() {
    platform::ui::setCurrentInterfaceStyle(platform::ui::InterfaceStyle::Light);
    platform::ui::Application::shared().setInternetProbe(probe);
    ScreensState::current();
  }
  ~ScreensFixture() override { platform::ui::setCurrentInterfaceStyle(platform::ui::InterfaceStyle::Unspecified); }

  // A restart; the new context's screens state is made at once, as a
  // launch would.
  shell::ProcessContext& relaunch() {
    shell::ProcessContext& next = ContextFixture::relaunch();
    ScreensState::current();
    return next;
  }

  // A key window of a phone's size with a plain root controller, shown.
  std::shared_ptr<platform::ui::Window> showWindow(platform::ui::Rect frame = {0, 0, 390, 844}) {
    auto window = platform::ui::View::make<platform::ui::Window>(frame);
    window->setRootViewController(platform::ui::ViewController::make());
    window->makeKeyAndVisible();
    return window;
  }

  std::shared_ptr<platform::ui::FixedInternetProbe> probe = std::make_shared<platform::ui::FixedInternetProbe>(true);
  std::vector<LoggedEvent> events;
  measurement::ScopedEventSink eventSink{
      [this](const std::string& name, const measurement::RUZIzaverido::Parameters& parameters) {
        events.push_back({name, parameters});
      }};
};

}  // namespace screens
