#pragma once

#include "measurement/reporters/APMScreen.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {
class ViewController;
class Window;
}  // namespace platform::ui

namespace measurement {

// The view controllers a window has shown, bottom first; they are not kept
// alive by it.
using APMViewControllerStack = std::vector<std::weak_ptr<platform::ui::ViewController>>;

// The class name after its last "." (module-qualified names), or the whole
// name when it has none or ends with it.
std::string simpleClassName(std::string_view className);
std::string simpleClassName(const platform::ui::ViewController& controller);

// The screen assigned to a view controller, kept on it under "apmScreen".
// Something else stored there is logged (36000), removed, and none answered.
std::shared_ptr<const APMScreen> apmScreen(platform::ui::ViewController& controller);
void setApmScreen(platform::ui::ViewController& controller, std::shared_ptr<const APMScreen> screen);

// A window's stack, kept on it under "apmStack". Something else stored there
// is logged (38000), removed, and none answered.
std::shared_ptr<APMViewControllerStack> apmStack(platform::ui::Window& window);
void setApmStack(platform::ui::Window& window, std::shared_ptr<APMViewControllerStack> stack);

}  // namespace measurement
