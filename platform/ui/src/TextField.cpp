/*
 * Holds editable text and an optional selection, both addressed by scalar position rather than by
 * byte. insertText and deleteBackward work out a range and hand it to replace, which splices the
 * bytes, leaves a caret after the new text and sends EditingChanged. Taking or giving up focus
 * asks the delegate first, then changes the responder, then sends the control event and tells the
 * delegate.
 */
#include "platform/ui/TextField.h"

#include <algorithm>

#include "platform/ui/TextMeasurer.h"

namespace platform::ui {

void TextField::setText(std::string text) {
  text_ = std::move(text);
  // Must come after the assignment, because endOfDocument counts text_; a missing selection stays
  // missing.
  if (selection_) selection_ = TextRange{endOfDocument(), endOfDocument()};
  setNeedsDisplay();
}

std::size_t TextField::endOfDocument() const { return utf8Length(text_); }

void TextField::setSelectedTextRange(std::optional<TextRange> range) {
  if (!range) {
    selection_.reset();
    return;
  }
  std::size_t end = endOfDocument();
  // Clamps, then orders: with 5 characters, 9..2 becomes 5..2 and then 2..5.
  std::size_t a = std::min(range->start, end), b = std::min(range->end, end);
  if (a > b) std::swap(a, b);
  selection_ = TextRange{a, b};
}

std::optional<std::string> TextField::textInRange(TextRange range) const {
  std::size_t end = endOfDocument();
  // Bad ranges are refused here, not clamped as in replace; an empty range yields an empty string.
  if (range.start > end || range.end > end || range.start > range.end) return std::nullopt;
  std::size_t a = utf8Offset(text_, range.start), b = utf8Offset(text_, range.end);
  return text_.substr(a, b - a);
}

void TextField::replace(TextRange range, const std::string& with) {
  std::size_t end = endOfDocument();
  std::size_t s = std::min(range.start, end), e = std::min(range.end, end);
  if (s > e) std::swap(s, e);
  // In "héllo" with a two-byte é, positions 1..2 are bytes 1..3, so the splice cannot split a
  // scalar.
  std::size_t a = utf8Offset(text_, s), b = utf8Offset(text_, e);
  text_.replace(a, b - a, with);
  std::size_t caret = s + utf8Length(with);
  selection_ = TextRange{caret, caret};
  sendActions(ControlEvent::EditingChanged);
}

void TextField::insertText(const std::string& text) {
  TextRange r = selection_.value_or(TextRange{endOfDocument(), endOfDocument()});
  replace(r, text);
}

void TextField::deleteBackward() {
  TextRange r = selection_.value_or(TextRange{endOfDocument(), endOfDocument()});
  // A caret at 3 widens to 2..3; at 0 nothing happens and no event is sent.
  if (r.isEmpty()) {
    if (r.start == 0) return;
    r.start -= 1;
  }
  replace(r, "");
}

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  auto d = delegate.lock();
  if (d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  if (!selection_) selection_ = TextRange{endOfDocument(), endOfDocument()};
  sendActions(ControlEvent::EditingDidBegin);
  if (d) d->textFieldDidBeginEditing(*this);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto d = delegate.lock();
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  Control::resignFirstResponder();
  sendActions(ControlEvent::EditingDidEnd);
  if (d) d->textFieldDidEndEditing(*this);
  return true;
}

bool TextField::tap() {
  if (!acceptsTouches()) return false;
  return becomeFirstResponder();
}

Size TextField::intrinsicContentSize() const {
  // Falls back to the placeholder, then to "M", so an empty field still has one line of height.
  Size s = textMeasurer().measure(text_.empty() ? (placeholder.empty() ? "M" : placeholder) : text_, font, 0, 1);
  return {s.width + 8, s.height + 8};
}

std::string TextField::describeState() const {
  std::string s = Control::describeState() + " text=\"" + text_ + "\"";
  if (!placeholder.empty()) s += " placeholder=\"" + placeholder + "\"";
  if (isFirstResponder()) s += " editing";
  if (selection_) s += " sel=" + std::to_string(selection_->start) + ".." + std::to_string(selection_->end);
  return s;
}

}  // namespace platform::ui
