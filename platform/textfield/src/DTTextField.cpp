/*
 * Keeps a background layer in step with the field's bounds and border settings, and decides when
 * the placeholder floats.
 */
#include "platform/textfield/DTTextField.h"

namespace platform::textfield {

DTTextField::DTTextField(ui::Rect frame) : ui::TextField(frame), dtLayer_(std::make_shared<ui::Layer>()) {
  dtLayer_->cornerRadius = 4;
  dtLayer_->backgroundColor = Color::systemBackground();
  // During construction this call resolves to this class's own override, which needs dtLayer_ to
  // exist already.
  layoutSubviews();
}

void DTTextField::layoutSubviews() {
  ui::TextField::layoutSubviews();
  dtLayer_->frame = bounds();
  // The settings are copied, so later changes reach the layer at the next layout.
  dtLayer_->borderWidth = showsBorder ? borderWidth : 0;
  dtLayer_->borderColor = borderColor;
}

std::optional<ui::TextField::FloatingPlaceholder> DTTextField::floatingPlaceholder() const {
  if (!floatingDisplayStatus || placeholder.empty() || (text().empty() && !isEditing())) return std::nullopt;
  return FloatingPlaceholder{floatPlaceholderFont, isEditing() ? floatPlaceholderActiveColor : floatPlaceholderColor,
                             placeholderOffsetY};
}

std::string DTTextField::describeState() const { return ui::TextField::describeState() + " marking=" + borderColor.describe(); }

}  // namespace platform::textfield
