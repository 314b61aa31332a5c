#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Screen.h"

namespace app {

// What the application is brought up on.
struct HostOptions {
  platform::ui::Screen screen = platform::ui::Screen::phone();
  platform::ui::InterfaceStyle style = platform::ui::InterfaceStyle::Light;
};

// Brings the application up, whatever runs it: sets the main screen and
// the interface style, measures text with the real fonts, registers the
// interface files, then launches and activates the application and runs
// `runLoop`. Answers 0, or 1 after a line on `err` when it could not start
// or made no key window.
int startApplication(const HostOptions& options, const std::vector<std::string>& arguments,
                     std::function<void()> runLoop, std::ostream& err);

// Lets the main queue and the remote-config service finish what they were
// asked, without moving any clock.
void finishPendingWork();

}  // namespace app
