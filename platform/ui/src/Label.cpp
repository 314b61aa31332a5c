/*
 * Holds plain or attributed text and works out its size and font for layout. Both setters keep
 * text_ equal to what is shown, so measuring reads text_ alone and takes one font, that of the
 * first attributed character or else the label's own.
 */
#include "platform/ui/Label.h"

#include <algorithm>

#include "platform/ui/TextMeasurer.h"

namespace platform::ui {

void Label::setText(std::string text) {
  text_ = std::move(text);
  attributed_.reset();
  setNeedsDisplay();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
  attributed_ = std::move(text);
  text_ = attributed_ ? attributed_->text : std::string();
  setNeedsDisplay();
}

Size Label::intrinsicContentSize() const {
  if (text_.empty()) return {0, 0};
  Font f = attributed_ ? attributed_->fontAt(0).value_or(font) : font;
  return textMeasurer().measure(text_, f, 0, numberOfLines);
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  Font f = attributed_ ? attributed_->fontAt(0).value_or(font) : font;
  // A single line ignores the offered width and reports its full length; otherwise the width
  // limits the text.
  return textMeasurer().measure(text_, f, numberOfLines == 1 ? 0 : size.width, numberOfLines);
}

Font Label::effectiveFont() const {
  Font f = attributed_ ? attributed_->fontAt(0).value_or(font) : font;
  if (!adjustsFontSizeToFitWidth || frame().width() <= 0 || text_.empty()) return f;
  double width = textMeasurer().measure(text_, f, 0, 1).width;
  if (width <= frame().width()) return f;
  // Text 200 wide in a frame 100 wide gives a factor of 0.5, or minimumScaleFactor if that is
  // larger.
  double factor = std::max(minimumScaleFactor > 0 ? minimumScaleFactor : 0.01, frame().width() / width);
  return f.withSize(f.pointSize() * factor);
}

std::string Label::describeState() const {
  std::string s = " text=\"" + text_ + "\"";
  Font f = attributed_ ? attributed_->fontAt(0).value_or(font) : font;
  s += " font=" + f.describe();
  return s;
}

}  // namespace platform::ui
