/*
 * Attaches screen-tracking state to user-interface objects as associated values: a screen to a
 * view controller, and a stack of controllers to a window. Reads go through one template that
 * checks the stored type, so an absent or foreign value comes back as a null pointer. It also
 * shortens qualified class names for reporting.
 */
#include "measurement/reporters/APMScreenClassName.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <any>
#include <typeinfo>

namespace measurement {

namespace {

constexpr const char* kScreenKey = "apmScreen";
constexpr const char* kStackKey = "apmStack";

// The value stored under `key` when it is a T; anything else is logged with
// `code` and dropped.
template <class T>
T associatedOfType(platform::ui::Object& object, const char* key, std::int64_t code) {
  const std::any* stored = object.associated(key);
  if (!stored || !stored->has_value()) return T();
  if (const T* typed = std::any_cast<T>(stored)) return *typed;
  currentMonitor()->logWithLevel(4, code, "Found unknown associated object",
                                 std::string(stored->type().name()));
  // Clearing the foreign value means it is reported once and not again on the next read.
  object.setAssociated(key, std::any());
  return T();
}

}  // namespace

// Keeps what follows the last dot: "Shop.CartController" becomes "CartController". A name ending
// in a dot is returned whole, so the result is not empty unless the input is.
std::string simpleClassName(std::string_view className) {
  const auto dot = className.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == className.size()) return std::string(className);
  return std::string(className.substr(dot + 1));
}

std::string simpleClassName(const platform::ui::ViewController& controller) {
  return simpleClassName(controller.className());
}

std::shared_ptr<const APMScreen> apmScreen(platform::ui::ViewController& controller) {
  return associatedOfType<std::shared_ptr<const APMScreen>>(controller, kScreenKey, 36000);
}

void setApmScreen(platform::ui::ViewController& controller,
                  std::shared_ptr<const APMScreen> screen) {
  // The stored type has to be exactly the one apmScreen asks for, const included, because any_cast
  // does not convert between pointer types.
  controller.setAssociated(kScreenKey, std::move(screen));
}

std::shared_ptr<APMViewControllerStack> apmStack(platform::ui::Window& window) {
  return associatedOfType<std::shared_ptr<APMViewControllerStack>>(window, kStackKey, 38000);
}

void setApmStack(platform::ui::Window& window, std::shared_ptr<APMViewControllerStack> stack) {
  window.setAssociated(kStackKey, std::move(stack));
}

}  // namespace measurement
