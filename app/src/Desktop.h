#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/InterfaceStyle.h"

namespace app {

// How the application opens in a desktop window.
struct DesktopOptions {
  bool pad = false;
  // None: the desktop's choice, else light.
  std::optional<platform::ui::InterfaceStyle> style;
  // Pixels per point of the screen; none: the monitor's.
  std::optional<double> scale;
  // Set: the self-test, which writes the window to this PNG.
  std::optional<std::filesystem::path> selfTestImage;
};

// The least scale the canvas is drawn at in a window: below it the pages'
// smallest texts (13-point labels, 10-point captions) cannot be read. A
// window too small for the whole canvas at this scale scrolls it instead.
inline constexpr double kLeastCanvasScale = 0.8;

// The scale of the canvas in a window that shows `view` pixels of it: the
// whole canvas as large as the view allows, but never below
// kLeastCanvasScale (nor anything for an empty view).
double canvasScale(platform::ui::Size canvas, platform::ui::Size view);

// Where the device's canvas lies in a window's drawing area (at least as
// large as the canvas at `canvasScale`): the whole canvas, as large as the
// area allows, centred. The canvas keeps its points; only painting and
// pointer input are scaled.
struct CanvasFit {
  double scale = 1;
  platform::ui::Point origin;

  platform::ui::Point toCanvas(platform::ui::Point area) const {
    return {(area.x - origin.x) / scale, (area.y - origin.y) / scale};
  }
  platform::ui::Point toArea(platform::ui::Point canvas) const {
    return {origin.x + canvas.x * scale, origin.y + canvas.y * scale};
  }
};
CanvasFit fitCanvas(platform::ui::Size canvas, platform::ui::Size area);

// The window's first size on a monitor of `monitor` logical pixels: the
// canvas at its own size when it fits, else scaled down to leave room for
// the desktop's panels and the window's title bar, but not below
// kLeastCanvasScale: then the window is as large as that room and scrolls.
platform::ui::Size defaultWindowSize(platform::ui::Size canvas, platform::ui::Size monitor);

// The window lives in a program of its own, the only one that loads the
// toolkit; the commands never do. runWindow opens it: in this process when
// it is that program (it sets runWindowHere as the runner), else by starting
// it, from beside this one, with the same arguments in this process's place.
// Answers 1 after a line on `err` when it cannot.
inline constexpr const char* kWindowProgram = "pellor-window";
using WindowRunner = int (*)(const DesktopOptions&, std::span<const std::string>, std::ostream&);
void setWindowRunner(WindowRunner runner);
int runWindow(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err);

// What the window program runs: the window when a display can be opened,
// else exit status 1 after a line on `err` naming the other ways.
int runWindowHere(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err);

// Whether a display can be shown on; sets the toolkit up when there is one.
// The toolkit leaves the process's locale alone, so number texts keep the
// point ("0.3", never "0,3").
bool openDisplay();

// Brings the application up in a window on the display `openDisplay` found
// and runs until the window is closed: answers 0, or 1 after a line on
// `err`. The self-test instead passes the first start as a new user would
// on a fresh container, types a task, calculates, saves the window once the
// result page shows and answers 0; a step that fails or is not reached in
// time answers 1, naming the step.
int runDesktop(const DesktopOptions& options, std::span<const std::string> args, std::ostream& err);

}  // namespace app
