/*
 * Reports an input error to the user and decides which text fields of a form are open for typing.
 * showError logs the key, prints it to the console, colours the borders of the given fields and
 * hands the key to errorMessage, which picks an alert or a toast. A key can carry values behind
 * its name; pieces splits them off and they go into the localized text. updateFieldState works
 * apart from this, on allFields and requiredAmountOfFields.
 */
#include "screens/ErrorManager.h"

#include <string_view>

#include "TextReplace.h"
#include "content/Names.h"
#include "content/ProcessContext.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Window.h"
#include "screenkit/AppColor.h"
#include "screenkit/ViewControllerHelpers.h"
#include "screenkit/ViewManager.h"

namespace screens {

namespace ui = platform::ui;
using platform::textfield::DTTextField;

namespace {

// "§" in UTF-8. Keys are split at the whole sequence, never at one of its
// bytes, so other characters are left intact.
constexpr std::string_view kSeparator = "\xC2\xA7";

// The pieces between separators, empty ones left out.
std::vector<std::string> pieces(const std::string& errorKey) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is inclusive, and the last step moves start past the end, which ends the loop. For
  // "a§b", four bytes long, the separator is found at 1, giving "a" and a start of 3; the next
  // search fails, end becomes 4, "b" is added and start becomes 6.
  while (start <= errorKey.size()) {
    std::size_t end = errorKey.find(kSeparator, start);
    if (end == std::string::npos) end = errorKey.size();
    if (end > start) out.emplace_back(errorKey, start, end - start);
    start = end + kSeparator.size();
  }
  return out;
}

std::string localized(std::string_view key) { return engine::LocalizedString::text(key); }

}  // namespace

ErrorManager& ErrorManager::shared() { return shell::ProcessContext::current().shared<ErrorManager>(); }

void ErrorManager::showError(const std::string& errorKey, const std::vector<std::shared_ptr<DTTextField>>& fields) {
  measurement::RUZIzaverido::logEventWithName(shell::events::kQuexGotError,
                                              platform::plist::Dictionary{{shell::events::kParamErrorCase, errorKey}});
  const bool missing = errorKey == engine::keys::kNotEnoughInputValues;
  ui::mainQueue().console().print(missing ? "INPUT: NOT ENOUGH INPUT VALUES" : "INPUT ERROR: " + errorKey);
  const ui::Color marking = missing ? missingInputMarking() : invalidInputMarking();
  for (const std::shared_ptr<DTTextField>& field : fields) {
    if (field) field->borderColor = marking;
  }
  errorMessage(errorKey);
}

void ErrorManager::errorMessage(const std::string& errorKey) {
  const std::vector<std::string> parts = pieces(errorKey);
  // An empty key, or one made of nothing but separators, shows no message.
  if (parts.empty()) return;
  const std::string& key = parts.front();

  if (key == shell::texts::kOppositionError) {
    const std::shared_ptr<ui::Window> window = ViewManager::keyWindow();
    const std::shared_ptr<ui::ViewController> root = window ? window->rootViewController() : nullptr;
    if (!root) return;
    showAlert(*root, engine::LocalizedString::error(), localized(key), {});
    return;
  }
  if (key == shell::texts::kMustBeBiggerThanXAndLessThanY) {
    // A key with the wrong number of bounds is dropped rather than shown with placeholders left in
    // it. With bounds 2 and 5, %0 becomes 2 and %1 becomes 5.
    if (parts.size() != 3) return;
    std::string message = localized(key);
    detail::replaceAll(message, "%0", parts[1]);
    detail::replaceAll(message, "%1", parts[2]);
    ViewManager::showToast(message);
    return;
  }
  if (key == shell::texts::kMustBeGreatherThanX || key == shell::texts::kMustBeLessThanX) {
    if (parts.size() != 2) return;
    std::string message = localized(key);
    detail::replaceAll(message, "%0", parts[1]);
    ViewManager::showToast(message);
    return;
  }
  ViewManager::showToast(localized(key));
}

void ErrorManager::updateFieldState() {
  if (requiredAmountOfFields < 1) return;
  std::vector<DTTextField*> empty;
  int filled = 0;
  for (const std::shared_ptr<DTTextField>& field : allFields) {
    if (!field) continue;
    const ui::View* layout = field->superviewPointer();
    if (!layout || layout->isHidden()) continue;
    // Enabled first, so that a field locked by an earlier call opens again. With two required and
    // three visible fields, filling two disables the third; emptying one of those two leaves one
    // filled, and the early return below keeps the three enabled.
    field->setEnabled(true);
    field->backgroundLayer().backgroundColor = AppColor::enabledFieldBackground();
    if (field->text().empty()) {
      empty.push_back(field.get());
    } else {
      ++filled;
    }
  }
  if (filled < requiredAmountOfFields) return;
  for (DTTextField* field : empty) {
    field->setEnabled(false);
    field->backgroundLayer().backgroundColor = AppColor::disabledFieldBackground();
  }
}

}  // namespace screens
