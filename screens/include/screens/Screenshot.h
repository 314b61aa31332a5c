#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/render/Renderer.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/MainActorTask.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

namespace screens {

// The view's top-left region of the rectangle's size (its origin is not
// used), drawn at the main screen's scale.
platform::render::ImageResult screenshotForCroppingRectWithCroppingRect(
    platform::ui::View& view, const platform::ui::Rect& croppingRect);
// The whole view.
platform::render::ImageResult screenshot(platform::ui::View& view);

// How long a chart row is given to finish drawing before it is captured.
inline constexpr double kChartCaptureDelay = 2.0;

// The whole table as one image, however long: the table header, then per
// section its header, its rows and its footer, each scrolled into view and
// captured on its own, stitched top to bottom. Headers and footers are
// captured for the sections in the sets (absent: all); the table footer
// never. A step row whose formula is wider than the row is captured as wide
// as the whole formula. Chart rows get kChartCaptureDelay seconds first,
// the main queue free meanwhile. The table is left at the offset it had.
// Null when nothing could be captured. Main thread.
platform::ui::Async<std::shared_ptr<const platform::ui::Image>> longTableScreenshot(
    std::shared_ptr<platform::ui::TableView> table,
    std::optional<std::set<int>> headerSections = std::nullopt,
    std::optional<std::set<int>> footerSections = std::nullopt);

// The images one below the other, left-aligned, on a transparent canvas as
// wide as the widest, at the main screen's scale; a canvas too long for
// the renderer at that scale is drawn at the largest scale that fits (with
// a console line). Null for no images or when nothing can be drawn.
std::shared_ptr<const platform::ui::Image> stitchImagesVertically(
    const std::vector<std::shared_ptr<const platform::ui::Image>>& images);

}  // namespace screens
