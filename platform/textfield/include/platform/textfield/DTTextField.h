#pragma once

#include <memory>

#include "platform/ui/TextField.h"

namespace platform::textfield {

using ui::Color;

// Stand-in for the imported text field with a floating placeholder and a
// coloured frame: the frame and the background are drawn by `dtLayer`, a
// layer painted behind the text; `borderColor` is the marking colour.
class DTTextField : public ui::TextField {
 public:
  explicit DTTextField(ui::Rect frame = {});
  std::string className() const override { return "DTTextField"; }

  Color floatPlaceholderColor = Color::systemGray();
  Color floatPlaceholderActiveColor = Color::systemBlue();
  bool floatingDisplayStatus = true;
  double placeholderOffsetY = 0;
  ui::Font floatPlaceholderFont = ui::Font::systemFont(10);
  bool showsBorder = true;
  Color borderColor = Color::systemGray4();
  double borderWidth = 1;

  ui::Layer& backgroundLayer() override { return *dtLayer_; }
  // Shown while the field holds text or is edited (when the floating
  // display is on), in the active colour while editing.
  std::optional<FloatingPlaceholder> floatingPlaceholder() const override;
  Color editingColor() const override { return floatPlaceholderActiveColor; }
  const std::shared_ptr<ui::Layer>& dtLayer() const { return dtLayer_; }

  void layoutSubviews() override;
  std::string describeState() const override;

 private:
  std::shared_ptr<ui::Layer> dtLayer_;
};

}  // namespace platform::textfield
