#pragma once

#include <memory>
#include <string>

#include "platform/math/MTMathUILabel.h"
#include "platform/textfield/DTTextField.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

namespace screens {

// Prepares a field for the in-app keypad: themed background, centred text,
// no system keyboard, no autocorrection, an empty assistant bar.
void configureKeypadTextField(platform::ui::TextField& field);

// A table row with a numbering label and two keypad fields, for an
// interface file that lays input rows out as a table; no page makes one yet.
class EnumeratedInputTableViewCell : public platform::ui::TableViewCell {
 public:
  explicit EnumeratedInputTableViewCell(std::string reuseIdentifier = {})
      : TableViewCell(std::move(reuseIdentifier)) {}
  std::string className() const override { return "EnumeratedInputTableViewCell"; }

  void awakeFromNib() override;

  std::weak_ptr<platform::ui::Label> enumeratingLabel;
  std::weak_ptr<platform::textfield::DTTextField> integerTextField;
  std::weak_ptr<platform::textfield::DTTextField> doubleTextField;
};

// A table row with a title, a formula, one keypad field and its unit.
class ValueInputTableViewCell : public platform::ui::TableViewCell {
 public:
  explicit ValueInputTableViewCell(std::string reuseIdentifier = {}) : TableViewCell(std::move(reuseIdentifier)) {}
  std::string className() const override { return "ValueInputTableViewCell"; }

  void awakeFromNib() override;

  std::shared_ptr<platform::ui::Label> titleLabel;
  std::shared_ptr<platform::math::MTMathUILabel> mathLabel;
  std::shared_ptr<platform::textfield::DTTextField> inputTextField;
  std::shared_ptr<platform::math::MTMathUILabel> unitLabel;
};

}  // namespace screens
