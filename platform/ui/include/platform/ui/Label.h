#pragma once

#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class TextAlignment { Natural, Left, Center, Right, Justified };
enum class LineBreakMode { ByWordWrapping, ByCharWrapping, ByClipping, ByTruncatingHead, ByTruncatingTail, ByTruncatingMiddle };

// Read-only text.
class Label : public View {
 public:
  explicit Label(Rect frame = {}) : View(frame) { userInteractionEnabled = false; }
  std::string className() const override { return "UILabel"; }

  // Setting the text clears the attributed text and the other way round.
  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::optional<AttributedString>& attributedText() const { return attributed_; }
  void setAttributedText(std::optional<AttributedString> text);

  Font font = Font::systemFont(17);
  Color textColor = Color::label();
  TextAlignment textAlignment = TextAlignment::Natural;
  int numberOfLines = 1;
  LineBreakMode lineBreakMode = LineBreakMode::ByTruncatingTail;
  bool adjustsFontSizeToFitWidth = false;
  double minimumScaleFactor = 0;

  Size intrinsicContentSize() const override;
  Size sizeThatFits(Size size) const override;
  // The font after shrinking to fit the width when adjustsFontSizeToFitWidth is on.
  Font effectiveFont() const;
  std::string describeState() const override;

 private:
  std::string text_;
  std::optional<AttributedString> attributed_;
};

}  // namespace platform::ui
