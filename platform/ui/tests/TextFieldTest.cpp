/*
 * Checks how a text field counts, edits and selects characters, and how it gains and loses first
 * responder status. Positions are character indices, with a range's end exclusive, and edits move
 * the caret along. Fields are built without a window, so the tests call the editing and focus
 * methods directly.
 */
#include <gtest/gtest.h>

#include "platform/testing/MalformedUtf8.h"
#include "platform/ui/TextField.h"

namespace platform::ui {
namespace {

// Answers with a switchable verdict and counts the questions, so a refusal can be told from never
// having been asked.
class RecordingDelegate : public TextFieldDelegate {
 public:
  bool allow = true;
  int asked = 0;
  bool textFieldShouldBeginEditing(TextField&) override {
    ++asked;
    return allow;
  }
};

TEST(TextFieldTest, SelectionCountsCharactersNotBytes) {
  auto field = View::make<TextField>();
  field->setText("2π+3");  // π is two bytes
  EXPECT_EQ(field->endOfDocument(), 4u);
  field->setSelectedTextRange(TextRange{1, 2});
  EXPECT_EQ(field->textInRange(*field->selectedTextRange()), "π");
  // The caret lands behind the inserted text: start 1 plus one character is 2, although two bytes
  // were replaced by one.
  field->replace(*field->selectedTextRange(), "e");
  EXPECT_EQ(field->text(), "2e+3");
  EXPECT_EQ(field->selectedTextRange(), (TextRange{2, 2}));

  field->setText("ππ");
  field->setSelectedTextRange(TextRange{1, 1});
  field->insertText("1");
  EXPECT_EQ(field->text(), "π1π");
  EXPECT_EQ(field->selectedTextRange(), (TextRange{2, 2}));
  // The first deletion takes the "1" and moves the caret to 1, the second takes the π before it.
  field->deleteBackward();
  field->deleteBackward();
  EXPECT_EQ(field->text(), "π");
  EXPECT_EQ(field->selectedTextRange(), (TextRange{0, 0}));
  field->deleteBackward();  // caret at the start: nothing
  EXPECT_EQ(field->text(), "π");

  // Ranges beyond the text are clamped; reversed ones swapped.
  field->setSelectedTextRange(TextRange{9, 0});
  // {9, 0} is turned into {0, 9} and then cut to the single character left.
  EXPECT_EQ(field->selectedTextRange(), (TextRange{0, 1}));
  // Reading is stricter than selecting: a range past the end yields nothing instead of being
  // clamped.
  EXPECT_FALSE(field->textInRange(TextRange{0, 5}));
}

TEST(TextFieldTest, MalformedBytesCountAsOneCharacterEach) {
  for (const auto& c : testdata::kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    auto field = View::make<TextField>();
    field->setText(std::string(c.bytes));
    EXPECT_EQ(field->endOfDocument(), c.scalars);
    EXPECT_EQ(field->textInRange(TextRange{0, c.scalars}), std::string(c.bytes));
    field->setSelectedTextRange(TextRange{c.scalars, c.scalars});
    field->deleteBackward();
    // Exactly one byte may go, so a table entry must end in a byte that counts as a character by
    // itself.
    EXPECT_EQ(field->text(), c.bytes.substr(0, c.bytes.size() - 1));
  }
}

TEST(TextFieldTest, FirstResponderAsksTheDelegate) {
  auto a = View::make<TextField>();
  auto b = View::make<TextField>();
  auto delegate = std::make_shared<RecordingDelegate>();
  a->delegate = delegate;
  EXPECT_FALSE(a->selectedTextRange());
  a->setText("12");
  EXPECT_TRUE(a->tap());
  EXPECT_TRUE(a->isFirstResponder());
  EXPECT_EQ(a->selectedTextRange(), (TextRange{2, 2}));  // caret at the end
  EXPECT_TRUE(b->becomeFirstResponder());
  EXPECT_FALSE(a->isFirstResponder());
  delegate->allow = false;
  EXPECT_FALSE(a->tap());
  EXPECT_TRUE(b->isFirstResponder());
  // One question per tap on a; the refused one left b's focus untouched.
  EXPECT_EQ(delegate->asked, 2);
  b->setEnabled(false);
  // Focus is given up first, so the failing tap shows that a disabled field cannot gain it.
  b->resignFirstResponder();
  EXPECT_FALSE(b->tap());
}

}  // namespace
}  // namespace platform::ui
