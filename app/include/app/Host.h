#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Screen.h"

namespace app {

// What the application is brought up on.
struct HostOptions {
  platform::ui::Screen screen = platform::ui::Screen::phone();
  platform::ui::InterfaceStyle style = platform::ui::InterfaceStyle::Light;
  // Whether the sizes of the texts measured are kept in the container's
  // caches for the next start. The window has the text libraries loaded
  // anyway, and a size kept for fonts changed unseen could clip a label.
  bool keepTextSizes = true;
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

// Makes a fresh temporary folder the process's container for the rest of
// the process; `endProcess` (app/Cli.h) removes it, after everything
// else. Answers why it could not be made, or nothing.
std::optional<std::string> useFreshContainer(std::string_view prefix);

// The same with a copy of the process's container in the folder: for a
// command that starts the component only to read what it holds. The
// container is only read, and another process may be writing it meanwhile.
std::optional<std::string> useContainerCopy(std::string_view prefix);

// Leaves the measurement component out of the application for the rest of
// the process: for a container that cannot be written, where it could keep
// nothing.
void leaveMeasurementOut();

// Keeps the diagnostics in the log file of the process's container from now
// on (defined with the command line, which the small front program reads).
void logInContainer();

// Lets the main queue and the remote-config service finish what they were
// asked, without moving any clock. Once a signal asks the process to end, a
// fetch still in flight gets two seconds from the signal and is then
// abandoned.
void finishPendingWork();

}  // namespace app
