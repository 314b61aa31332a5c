/*
 * Shows a title and an image that depend on the control's state, and reports taps as control
 * events. Values are stored per state, and refreshContent copies those of the current state into
 * the label and image view; the setters call it after a change. Layout calls it again before
 * measuring, then places the two views side by side within the insets.
 */
#include "platform/ui/Button.h"

#include <algorithm>

namespace platform::ui {

namespace {
// Falls back from the given state to Normal, so a state needs an entry only where it differs;
// without either the result is empty.
template <class Map>
auto lookup(const Map& map, ControlState state) -> std::optional<typename Map::mapped_type> {
  if (auto it = map.find(state); it != map.end()) return it->second;
  if (auto it = map.find(ControlState::Normal); it != map.end()) return it->second;
  return std::nullopt;
}
}  // namespace

Button::Button(Rect frame, ButtonType type)
    : Control(frame), type_(type), titleLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
  titleLabel_->font = Font::systemFont(type == ButtonType::System ? 15 : 17);
  titleLabel_->textAlignment = TextAlignment::Center;
  titleLabel_->textColor = type == ButtonType::System ? Color::systemBlue() : Color::whiteColor();
  addSubview(imageView_);
  addSubview(titleLabel_);
  refreshContent();
}

void Button::setTitle(std::optional<std::string> title, ControlState state) {
  // An empty optional removes the entry, which brings the Normal title back for that state. An
  // empty string is instead stored and shadows it.
  if (title) titles_[state] = *title;
  else titles_.erase(state);
  refreshContent();
}

std::optional<std::string> Button::titleForState(ControlState state) const { return lookup(titles_, state); }

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
  if (color) titleColors_[state] = *color;
  else titleColors_.erase(state);
  refreshContent();
}

std::optional<Color> Button::titleColorForState(ControlState state) const { return lookup(titleColors_, state); }

void Button::setImage(std::shared_ptr<const Image> image, ControlState state) {
  if (image) images_[state] = std::move(image);
  else images_.erase(state);
  refreshContent();
}

std::shared_ptr<const Image> Button::imageForState(ControlState state) const {
  return lookup(images_, state).value_or(nullptr);
}

void Button::setEnabled(bool enabled) {
  // The base class goes first, because refreshContent picks its values by the state this changes.
  Control::setEnabled(enabled);
  refreshContent();
}

void Button::refreshContent() {
  ControlState s = state();
  titleLabel_->setText(titleForState(s).value_or(""));
  // An explicit colour wins. Without one, a System button follows the tint or turns grey when
  // disabled, and other types keep the colour the label already has.
  if (auto c = titleColorForState(s)) titleLabel_->textColor = *c;
  else if (type_ == ButtonType::System) titleLabel_->textColor = s == ControlState::Disabled ? Color::systemGray() : *tintColor();
  imageView_->image = imageForState(s);
  imageView_->setHidden(imageView_->image == nullptr);
  titleLabel_->setHidden(titleLabel_->text().empty());
  setNeedsLayout();
}

bool Button::tap() {
  if (!acceptsTouches()) return false;
  // An action may release the last outside owner, and more events are still to be sent on this
  // object. Touch acceptance is checked once, before the first event, so a button disabled by its
  // own action still sends the rest.
  auto keep = shared_from_this();
  sendActions(ControlEvent::TouchDown);
  sendActions(ControlEvent::TouchUpInside);
  sendActions(ControlEvent::PrimaryActionTriggered);
  return true;
}

// Widths add up and heights take the larger: a 40 by 18 title and a 20 by 24 image without insets
// give 60 by 24, or 60 by 30 for a System button.
Size Button::intrinsicContentSize() const {
  Size t = titleLabel_->text().empty() ? Size{} : titleLabel_->intrinsicContentSize();
  Size i = imageView_->image ? imageView_->image->size() : Size{};
  double w = t.width + i.width + contentEdgeInsets.left + contentEdgeInsets.right;
  double h = std::max(t.height, i.height) + contentEdgeInsets.top + contentEdgeInsets.bottom;
  if (type_ == ButtonType::System) h = std::max(h, 30.0);
  return {w, h};
}

Size Button::sizeThatFits(Size) const { return intrinsicContentSize(); }

void Button::layoutSubviews() {
  refreshContent();
  Rect content = bounds();
  content = {content.x() + contentEdgeInsets.left, content.y() + contentEdgeInsets.top,
             content.width() - contentEdgeInsets.left - contentEdgeInsets.right,
             content.height() - contentEdgeInsets.top - contentEdgeInsets.bottom};
  Size t = titleLabel_->text().empty() ? Size{} : titleLabel_->intrinsicContentSize();
  t.width = std::min(t.width, std::max(0.0, content.width()));
  Size i = imageView_->image ? imageView_->image->size() : Size{};
  if (i.width > content.width() || i.height > content.height()) {
    // Shrinks the image in proportion: 40 by 20 in a 20 by 20 area gives 0.5, so 20 by 10. The
    // floor of 1 avoids dividing by zero, and the lower bound of 0 covers insets larger than the
    // button.
    double f = std::min(content.width() / std::max(i.width, 1.0), content.height() / std::max(i.height, 1.0));
    i = {i.width * std::max(f, 0.0), i.height * std::max(f, 0.0)};
  }
  double total = t.width + i.width;
  // Image and title are centred as a pair, image first: in a width of 100, a 20 wide image and a
  // 40 wide title start at 20 and 40.
  double x = content.midX() - total / 2;
  imageView_->setFrame({x, content.midY() - i.height / 2, i.width, i.height});
  titleLabel_->setFrame({x + i.width, content.midY() - t.height / 2, t.width, t.height});
}

std::string Button::describeState() const {
  std::string s = Control::describeState();
  if (auto t = currentTitle()) s += " title=\"" + *t + "\"";
  if (auto i = currentImage()) s += " image=" + i->name();
  return s;
}

}  // namespace platform::ui
