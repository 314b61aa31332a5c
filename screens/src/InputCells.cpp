/*
 * Sets up input cells once they are loaded from their nib, so that a keypad and not the system
 * keyboard types into their text fields. Both awakeFromNib methods run the base class first, then
 * colour the labels and pass the fields through keypadOnly, directly or by way of
 * configureKeypadTextField, which also sets the background and centres the text.
 */
#include "screens/InputCells.h"

#include "screenkit/AppColor.h"

namespace screens {

namespace ui = platform::ui;

namespace {

// No system keyboard and nothing above it: the keypad types.
void keypadOnly(ui::TextField& field) {
  // An empty view stands in for the system keyboard; with no input view set, the system would
  // bring up its own.
  field.inputView = ui::View::make(ui::Rect{});
  field.autocorrectionType = ui::AutocorrectionType::No;
  field.inputAssistantItem.leadingBarButtonGroups.clear();
  field.inputAssistantItem.trailingBarButtonGroups.clear();
}

}  // namespace

void configureKeypadTextField(ui::TextField& field) {
  field.backgroundLayer().backgroundColor = AppColor::background();
  field.textAlignment = ui::TextAlignment::Center;
  keypadOnly(field);
}

void EnumeratedInputTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  if (auto label = enumeratingLabel.lock()) label->textColor = AppColor::label();
  if (auto field = integerTextField.lock()) configureKeypadTextField(*field);
  if (auto field = doubleTextField.lock()) configureKeypadTextField(*field);
}

void ValueInputTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  if (inputTextField) {
    inputTextField->backgroundLayer().backgroundColor = ui::Color::systemBackground();
    keypadOnly(*inputTextField);
  }
  if (titleLabel) titleLabel->textColor = AppColor::label();
  if (mathLabel) mathLabel->textColor = AppColor::label();
  if (unitLabel) unitLabel->textColor = AppColor::label();
}

}  // namespace screens
