#include "screens/Screenshot.h"

#include "platform/ui/Screen.h"

namespace screens {

namespace ui = platform::ui;
namespace render = platform::render;

render::ImageResult screenshotForCroppingRectWithCroppingRect(ui::View& view, const ui::Rect& croppingRect) {
  const render::ImageRenderer renderer(croppingRect.size, ui::Screen::main().scale);
  return renderer.image([&view](ui::GraphicsContext& context) { render::renderView(view, context); });
}

render::ImageResult screenshot(ui::View& view) { return screenshotForCroppingRectWithCroppingRect(view, view.bounds()); }

}  // namespace screens
