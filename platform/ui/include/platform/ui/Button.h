#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

enum class ButtonType { Custom, System };

// A push button with per-state titles, title colours and images. Values for
// a state fall back to the normal state's.
class Button : public Control {
 public:
  explicit Button(Rect frame = {}, ButtonType type = ButtonType::System);
  std::string className() const override { return "UIButton"; }

  ButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, ControlState state = ControlState::Normal);
  std::optional<std::string> titleForState(ControlState state) const;
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  void setTitleColor(std::optional<Color> color, ControlState state = ControlState::Normal);
  std::optional<Color> titleColorForState(ControlState state) const;
  void setImage(std::shared_ptr<const Image> image, ControlState state = ControlState::Normal);
  std::shared_ptr<const Image> imageForState(ControlState state) const;
  std::shared_ptr<const Image> currentImage() const { return imageForState(state()); }

  // The label and image view that show the current state's values.
  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

  EdgeInsets contentEdgeInsets;

  // A finger tap: when the button accepts touches, sends touch-down and
  // touch-up-inside. Answers whether it was delivered.
  bool tap();
  bool tapAt(Point) override { return tap(); }

  void setEnabled(bool enabled) override;
  void layoutSubviews() override;
  Size intrinsicContentSize() const override;
  Size sizeThatFits(Size size) const override;
  std::string describeState() const override;

 protected:
  // Copies the current state's values into the label and image view.
  void refreshContent();

 private:
  ButtonType type_;
  std::map<ControlState, std::string> titles_;
  std::map<ControlState, Color> titleColors_;
  std::map<ControlState, std::shared_ptr<const Image>> images_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
};

}  // namespace platform::ui
