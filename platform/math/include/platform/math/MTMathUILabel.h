#pragma once

#include <optional>
#include <string>

#include "platform/math/Typesetter.h"
#include "platform/ui/View.h"

namespace platform::math {

enum class MTTextAlignment { Left, Center, Right };
enum class MTMathUILabelMode { Display, Text };

// Stand-in for the imported math label: typesets its LaTeX and draws it.
// Input that cannot be parsed puts the label in its error state: `error()`
// holds the message and the label shows it in red instead of a formula.
class MTMathUILabel : public ui::View {
 public:
  explicit MTMathUILabel(ui::Rect frame = {});
  std::string className() const override { return "MTMathUILabel"; }

  const std::string& latex() const { return latex_; }
  void setLatex(std::string latex);
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  MTMathUILabelMode labelMode() const { return mode_; }
  ui::Color textColor = ui::Color::label();  // follows the interface style
  MTTextAlignment textAlignment = MTTextAlignment::Left;
  ui::EdgeInsets contentInsets;
  bool displayErrorInline = true;

  const std::optional<std::string>& error() const { return error_; }
  // The laid-out formula; none when empty or in the error state.
  const std::optional<MathBox>& mathBox() const { return box_; }
  // Where the formula's baseline origin sits in the label (after layout).
  ui::Point formulaOrigin() const;

  ui::Size intrinsicContentSize() const override;
  ui::Size sizeThatFits(ui::Size size) const override;
  void drawRect(const ui::Rect& rect) override;
  std::string describeState() const override;

 private:
  void typeset();
  std::string latex_;
  double fontSize_ = 20;
  MTMathUILabelMode mode_ = MTMathUILabelMode::Display;
  std::optional<std::string> error_;
  std::optional<MathBox> box_;
};

}  // namespace platform::math
