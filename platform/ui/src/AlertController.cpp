/*
 * Builds the views of an alert and of a share sheet. The alert turns its title, message and
 * actions into rows when its view loads, so an action added after that gets no button. A button
 * press and a direct call of tap take one path: dismissal first, then the action's handler from
 * the main queue. The share sheet passes its items to the application the first time it appears.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>

#include "MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StackView.h"

namespace platform::ui {

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {
  modalPresentationStyle = ModalPresentationStyle::OverFullScreen;
  modalTransitionStyle = ModalTransitionStyle::CrossDissolve;
}

std::vector<std::string> AlertController::actionTitles() const {
  std::vector<std::string> titles;
  for (const auto& a : actions_) titles.push_back(a.title);
  return titles;
}

bool AlertController::tap(const std::string& actionTitle) {
  // An alert that nobody presents takes no taps. Among actions with equal titles, the first in
  // actions_ is the one chosen.
  if (!presentingViewController()) return false;
  for (const auto& a : actions_) {
    if (a.title != actionTitle) continue;
    // The queued block needs its own copy, because the controller and its actions_ may be gone
    // when it runs.
    AlertAction action = a;
    // The presenter may hold the last owning reference, so dismissal could otherwise destroy this
    // object while tap is still running.
    auto keep = shared_from_this();
    dismiss(true);
    detail::mainAsync([action] {
      if (action.handler) action.handler(action);
    });
    return true;
  }
  return false;
}

void AlertController::loadView() {
  // A dimmed backdrop with a centred panel: title, message, one button a row.
  // Dark pages have little light to take away: there the dimming is deeper,
  // so that it shows as it does on light ones.
  Rect screen = Screen::main().bounds;
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::dynamic({0, 0, 0, 0.2}, {0, 0, 0, 0.5}));
  double w = 270;
  auto panel = std::make_shared<StackView>();
  panel->axis = LayoutAxis::Vertical;
  panel->setBackgroundColor(Color::tertiarySystemGroupedBackground());
  panel->layer().cornerRadius = 14;
  double h = 0;
  auto addLabel = [&](const std::string& text, const Font& font) {
    auto l = std::make_shared<Label>();
    l->setText(text);
    l->font = font;
    // Zero lifts the line limit so that long text wraps. This and the font are set before the
    // measuring below, which depends on them.
    l->numberOfLines = 0;
    l->textAlignment = TextAlignment::Center;
    // The panel's column gives the label the height it needs at its width.
    Size s = l->sizeThatFits({w, 0});
    l->setFrame({0, 0, w, s.height});
    h += s.height;
    panel->addArrangedSubview(l);
  };
  if (title_) addLabel(*title_, Font::systemFont(17, FontWeight::Semibold));
  if (message_) addLabel(*message_, Font::systemFont(13));
  for (const auto& a : actions_) {
    auto b = std::make_shared<Button>(Rect{0, 0, w, 44});
    b->setTitle(a.title);
    if (a.style == AlertActionStyle::Cancel) b->titleLabel()->font = Font::systemFont(17, FontWeight::Semibold);
    if (a.style == AlertActionStyle::Destructive) b->setTitleColor(Color::systemRed());
    std::string title = a.title;
    // The button is owned by the view that this controller owns, so a strong capture would form a
    // cycle and neither would be freed.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    b->addAction(
        [weakSelf, title](Control&) {
          if (auto self = std::static_pointer_cast<AlertController>(weakSelf.lock())) self->tap(title);
        },
        ControlEvent::TouchUpInside);
    h += 44;
    panel->addArrangedSubview(b);
  }
  panel->distribution = StackDistribution::Fill;
  panel->spacing = 8;
  // One gap fewer than there are rows. Labels of 20 and 16 points with two buttons give 124, and
  // three gaps of 8 make 148. The max keeps the unsigned subtraction from wrapping when there are
  // no rows.
  h += panel->spacing * static_cast<double>(std::max<std::size_t>(panel->arrangedSubviews().size(), 1) - 1);
  panel->setFrame({screen.midX() - w / 2, screen.midY() - h / 2, w, h});
  // With all four margins flexible, the panel keeps its size and stays centred when the root is
  // resized.
  panel->autoresizingMask = autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                            autoresizing::FlexibleTopMargin | autoresizing::FlexibleBottomMargin;
  root->addSubview(panel);
  setView(root);
}

ActivityViewController::ActivityViewController(std::vector<std::shared_ptr<const Image>> items)
    : items_(std::move(items)) {
  if (Screen::main().idiom == UserInterfaceIdiom::Pad) modalPresentationStyle = ModalPresentationStyle::Popover;
}

void ActivityViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A controller can appear more than once, but the items are shared only the first time. The flag
  // is set before the call so that a nested appearance cannot share again.
  if (handedOn_) return;
  handedOn_ = true;
  Application::shared().share(items_);
}

void ActivityViewController::loadView() {
  auto root = std::make_shared<View>(Screen::main().bounds);
  root->setBackgroundColor(Color::tertiarySystemGroupedBackground());
  setView(root);
}

}  // namespace platform::ui
