#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/textfield/DTTextField.h"
#include "platform/ui/Color.h"

namespace screens {

// Turns an input error of the calculation into what the user sees: the
// faulty fields marked, a message (a toast, or an alert for one key) and the
// event "quex_got_error". Also switches off the empty fields once enough are
// filled, where a page asks for that. Main thread only.
//
// An error key is a text key optionally followed by arguments, each after a
// "§"; "%0" and "%1" in the key's text stand for the first and second
// argument.
class ErrorManager {
 public:
  // The current process context's presenter, made on first use.
  static ErrorManager& shared();

  // The marking of a field named by "notEnoughInputValues", and by any other
  // error.
  static platform::ui::Color missingInputMarking() { return platform::ui::Color::orange(); }
  static platform::ui::Color invalidInputMarking() { return platform::ui::Color::red(); }

  // Every input field of the calculate page, in all its layouts.
  std::vector<std::shared_ptr<platform::textfield::DTTextField>> allFields;
  // Filled visible fields after which the empty ones are switched off; 0 or
  // less: never.
  int requiredAmountOfFields = 0;

  // Logs the event with the whole key, writes a console line, marks the
  // fields, then shows the message.
  void showError(const std::string& errorKey,
                 const std::vector<std::shared_ptr<platform::textfield::DTTextField>>& fields);
  // Shows the key's message: nothing for a key without a text key (empty or
  // separators only) or an argument key with the wrong number of arguments;
  // an alert for "oppositionError"; else a toast.
  void errorMessage(const std::string& errorKey);
  // Enables the fields of shown layouts on the enabled background; once
  // `requiredAmountOfFields` of them are filled, disables the empty ones on
  // the disabled background.
  void updateFieldState();
};

}  // namespace screens
