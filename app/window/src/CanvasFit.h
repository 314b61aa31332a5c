#pragma once

#include "platform/ui/Geometry.h"

namespace app {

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

}  // namespace app
