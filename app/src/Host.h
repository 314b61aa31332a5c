#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Container.h"
#include "platform/foundation/TemporaryDirectory.h"

#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Screen.h"

namespace app {

// What the application is brought up on.
struct HostOptions {
  platform::ui::Screen screen = platform::ui::Screen::phone();
  platform::ui::InterfaceStyle style = platform::ui::InterfaceStyle::Light;
};

// Registers what the application finds by name: its interface files, the
// device services' classes and the calculators.
void registerApplicationClasses();

// Brings the application up, whatever runs it: sets the main screen and
// the interface style, measures text with the real fonts, registers what
// is found by name (above), then launches and activates the application and runs
// `runLoop`. Answers 0, or 1 after a line on `err` when it could not start
// or made no key window.
int startApplication(const HostOptions& options, const std::vector<std::string>& arguments,
                     std::function<void()> runLoop, std::ostream& err);

// A fresh temporary container as the process's own while this lives; the
// one before comes back afterwards, and the folder goes.
class ScopedFreshContainer {
 public:
  explicit ScopedFreshContainer(std::string_view prefix);
  ~ScopedFreshContainer();
  ScopedFreshContainer(const ScopedFreshContainer&) = delete;
  ScopedFreshContainer& operator=(const ScopedFreshContainer&) = delete;
  // Why it could not be made, or none.
  const std::optional<std::string>& error() const { return error_; }

 private:
  platform::Container before_;
  platform::TemporaryDirectory folder_;
  std::optional<std::string> error_;
};

// Lets the main queue and the remote-config service finish what they were
// asked, without moving any clock.
void finishPendingWork();

}  // namespace app
