#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace platform::ui {

class TextField;

// Positions and ranges in the text count Unicode scalar values (so "π" is
// one position), never bytes.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool isEmpty() const { return start == end; }
  bool operator==(const TextRange&) const = default;
};

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

enum class AutocorrectionType { Default, No, Yes };
enum class BorderStyle { None, Line, Bezel, RoundedRect };

// The bar above the system keyboard; groups are kept only to be emptied.
struct InputAssistantItem {
  std::vector<std::string> leadingBarButtonGroups;
  std::vector<std::string> trailingBarButtonGroups;
};

// Editable single-line text.
class TextField : public Control {
 public:
  explicit TextField(Rect frame = {}) : Control(frame) {}
  std::string className() const override { return "UITextField"; }

  const std::string& text() const { return text_; }
  // Replaces the text; a selection moves to the end of the new text.
  void setText(std::string text);
  std::string placeholder;
  Font font = Font::systemFont(17);
  Color textColor = Color::label();
  TextAlignment textAlignment = TextAlignment::Natural;
  BorderStyle borderStyle = BorderStyle::None;
  AutocorrectionType autocorrectionType = AutocorrectionType::Default;
  InputAssistantItem inputAssistantItem;
  // A replacement for the system keyboard; an empty view shows none.
  std::shared_ptr<View> inputView;
  std::weak_ptr<TextFieldDelegate> delegate;

  // Selection. None until the field is edited or one is set.
  std::size_t beginningOfDocument() const { return 0; }
  std::size_t endOfDocument() const;
  const std::optional<TextRange>& selectedTextRange() const { return selection_; }
  // Clamps to the text; a reversed range is swapped.
  void setSelectedTextRange(std::optional<TextRange> range);
  std::optional<std::string> textInRange(TextRange range) const;
  // Replaces the characters of the range (clamped) and leaves the caret after the new text.
  void replace(TextRange range, const std::string& with);
  void insertText(const std::string& text);
  void deleteBackward();

  // The layer behind the text whose colour the application sets.
  virtual Layer& backgroundLayer() { return layer(); }

  // A placeholder that floats above the field once it holds text or is
  // edited, in its own font and colour, `offsetY` points from the field's
  // top; none: the placeholder shows only inside an empty field.
  struct FloatingPlaceholder {
    Font font;
    Color color;
    double offsetY = 0;
  };
  virtual std::optional<FloatingPlaceholder> floatingPlaceholder() const { return std::nullopt; }
  // The colour of the frame that marks the field being typed into.
  virtual Color editingColor() const { return tintColor().value_or(Color::systemBlue()); }

  // Editing begins only when enabled and the delegate agrees.
  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool isEditing() const { return isFirstResponder(); }
  // A finger tap: begins editing when the field accepts touches.
  bool tap();
  bool tapAt(Point) override { return tap(); }

  Size intrinsicContentSize() const override;
  std::string describeState() const override;

 private:
  std::string text_;
  std::optional<TextRange> selection_;
};

}  // namespace platform::ui
