#pragma once

#include "platform/render/Renderer.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

namespace screens {

// The view's top-left region of the rectangle's size (its origin is not
// used), drawn at the main screen's scale.
platform::render::ImageResult screenshotForCroppingRectWithCroppingRect(platform::ui::View& view,
                                                                        const platform::ui::Rect& croppingRect);
// The whole view.
platform::render::ImageResult screenshot(platform::ui::View& view);

}  // namespace screens
