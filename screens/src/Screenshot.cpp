/*
 * Turns a whole table, including the rows out of sight, into one tall picture. longTableScreenshot
 * is a coroutine that scrolls the table from part to part, captures them through the screenshot
 * functions, collects the pieces from top to bottom and passes them to stitchImagesVertically. It
 * works on the live view, so scroll positions and cell frames are put back after a capture. A
 * failed capture comes back as a null picture, which is left out or replaced by blank space.
 */
#include "screens/Screenshot.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "platform/ui/Color.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "screens/ChartTableViewCell.h"
#include "screens/StepCells.h"

namespace screens {

namespace ui = platform::ui;
namespace render = platform::render;

using ImageRef = std::shared_ptr<const ui::Image>;

render::ImageResult screenshotForCroppingRectWithCroppingRect(ui::View& view,
                                                              const ui::Rect& croppingRect) {
  // The rectangle gives the picture its size; its origin is not read, so the table captures below
  // scroll before they call this.
  const render::ImageRenderer renderer(croppingRect.size, ui::Screen::main().scale);
  return renderer.image(
      [&view](ui::GraphicsContext& context) { render::renderView(view, context); });
}

render::ImageResult screenshot(ui::View& view) {
  return screenshotForCroppingRectWithCroppingRect(view, view.bounds());
}

namespace {

ImageRef imageOf(const render::ImageResult& result) {
  return result ? result.value() : nullptr;
}

// A section header or footer: a failed capture becomes a transparent piece
// of its size, and a piece without area adds nothing.
ImageRef capturedSectionEdge(ui::TableView& table, const ui::Rect& rect) {
  const ui::Point offset = table.contentOffset();
  table.scrollRectToVisible(rect, false);
  ImageRef image = imageOf(screenshotForCroppingRectWithCroppingRect(table, rect));
  table.setContentOffset(offset, false);
  if (!image) {
    // The blank piece keeps the gap in the stitched picture, as wide as the table and as high as
    // the missing edge.
    const render::ImageRenderer blank({table.bounds().width(), rect.height()},
                                      ui::Screen::main().scale);
    image = imageOf(blank.image([](ui::GraphicsContext&) {}));
  }
  if (image && image->size().width > 0 && image->size().height > 0) return image;
  return nullptr;
}

// A step row whose formula is wider than the row scrolls it sideways; the
// shared picture holds the whole formula instead, so such a row is captured
// widened by what its formula holds beyond the row's width, scrolled to its
// start, and then put back as it was.
ImageRef capturedRow(ui::TableViewCell& cell) {
  auto* step = dynamic_cast<SolutionStepTableViewCell*>(&cell);
  if (!step || !step->scrollView) return imageOf(screenshot(cell));
  cell.layoutIfNeeded();
  ui::ScrollView& formula = *step->scrollView;
  // A formula 500 wide in a scroll view 320 wide is 180 beyond, so the cell is widened by 180 for
  // the capture.
  const double beyond = formula.contentSize.width - formula.bounds().width();
  // Written as a negation so that a width that is not a number also takes the plain capture.
  if (!(beyond > 0)) return imageOf(screenshot(cell));
  const ui::Rect frame = cell.frame();
  const ui::Point offset = formula.contentOffset();
  cell.setFrame({frame.x(), frame.y(), frame.width() + beyond, frame.height()});
  cell.layoutIfNeeded();
  formula.setContentOffset({0, offset.y}, false);
  ImageRef image = imageOf(screenshot(cell));
  // The frame goes back first and the offset last, since the offset belongs to the narrow layout.
  cell.setFrame(frame);
  cell.layoutIfNeeded();
  formula.setContentOffset(offset, false);
  return image;
}

}  // namespace

ui::Async<ImageRef> longTableScreenshot(std::shared_ptr<ui::TableView> table,
                                        std::optional<std::set<int>> headerSections,
                                        std::optional<std::set<int>> footerSections) {
  // The coroutine holds the table by shared pointer, so the table stays alive through the chart
  // waits below.
  std::vector<ImageRef> pieces;
  if (const std::shared_ptr<ui::View> header = table->tableHeaderView()) {
    const ui::Point offset = table->contentOffset();
    const ui::Rect rect = header->frame();
    table->scrollRectToVisible(rect, false);
    ImageRef image = imageOf(screenshotForCroppingRectWithCroppingRect(*table, rect));
    table->setContentOffset(offset, false);
    if (image) pieces.push_back(std::move(image));
  }
  for (int section = 0; section < table->numberOfSections(); ++section) {
    // No set means that every section's header is taken; a set limits this to the sections it
    // names. Footers follow the same rule.
    if (!headerSections || headerSections->contains(section)) {
      if (ImageRef image = capturedSectionEdge(*table, table->rectForHeader(section)))
        pieces.push_back(image);
    }
    for (int row = 0; row < table->numberOfRows(section); ++row) {
      const ui::Point offset = table->contentOffset();
      table->scrollToRow({section, row}, ui::ScrollPosition::Top, false);
      ImageRef image;
      if (const std::shared_ptr<ui::TableViewCell> cell = table->cellForRow({section, row})) {
        cell->setBackgroundColor(ui::Color::systemBackground());
        if (ui::viewCast<ChartTableViewCell>(cell)) {
          // Charts draw over time; the wait frees the main queue for them.
          if (!co_await ui::sleepFor(kChartCaptureDelay)) {
            // A wait cut short is reported and no more; the row is still captured, with the chart
            // as far as it has been drawn.
            ui::mainQueue().console().print(
                "Error during delay: the wait for the chart was cut short");
          }
        }
        image = capturedRow(*cell);
      }
      // Restored outside the cell check, so a row that gave no cell also leaves the table where it
      // was.
      table->setContentOffset(offset, false);
      if (image) pieces.push_back(std::move(image));
    }
    if (!footerSections || footerSections->contains(section)) {
      if (ImageRef image = capturedSectionEdge(*table, table->rectForFooter(section)))
        pieces.push_back(image);
    }
  }
  co_return stitchImagesVertically(pieces);
}

ImageRef stitchImagesVertically(const std::vector<ImageRef>& images) {
  if (images.empty()) return nullptr;
  double width = 0, height = 0;
  for (const ImageRef& image : images) {
    // Null pieces are skipped here and again when drawing; the two loops must agree, or the pieces
    // would not fill the height worked out here.
    if (!image) continue;
    width = std::max(width, image->size().width);
    height += image->size().height;
  }
  // The renderer refuses a side past its limit; a long solution is drawn
  // coarser rather than not at all.
  const double screenScale = ui::Screen::main().scale;
  double scale = screenScale;
  const double side = std::max(width, height);
  if (std::ceil(side * scale) > render::kMaxSurfaceSide) {
    // With a limit of 1000 and a side of 4000 the scale becomes 0.25. The division may round up,
    // and ceil would then go one pixel over, so the loop lowers the scale by the smallest possible
    // steps until the side fits.
    scale = render::kMaxSurfaceSide / side;
    while (scale > 0 && std::ceil(side * scale) > render::kMaxSurfaceSide)
      scale = std::nextafter(scale, 0.0);
    std::ostringstream line;
    line << "Screenshot: the image of " << width << "x" << height << " points is drawn at scale "
         << scale << " instead of " << screenScale << " to stay within " << render::kMaxSurfaceSide
         << " pixels a side";
    ui::mainQueue().console().print(line.str());
  }
  const render::ImageRenderer renderer({width, height}, scale);
  const render::ImageResult stitched = renderer.image([&images](ui::GraphicsContext& context) {
    double y = 0;
    for (const ImageRef& image : images) {
      if (!image) continue;
      // Pieces keep their own size and start at the left edge, so a narrow one leaves the rest of
      // its strip undrawn.
      context.drawImage(*image, {0, y, image->size().width, image->size().height});
      y += image->size().height;
    }
  });
  if (!stitched) {
    ui::mainQueue().console().print("Screenshot: no image: " + stitched.error().message);
    return nullptr;
  }
  return stitched.value();
}

}  // namespace screens
