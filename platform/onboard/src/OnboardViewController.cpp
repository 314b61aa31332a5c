/*
 * Shows a list of pages one at a time in a single set of views, which loadView builds once and
 * showPage refills for the page at index_. Each layout of the root calls back into layoutPage,
 * which places the parts from the bottom edge up and centres the content in what remains. The
 * advance button steps index_ or ends in finish; the action button waits for the page's action to
 * report success before advancing. Once finished_ is set, neither does anything more.
 */
#include "platform/onboard/OnboardViewController.h"

#include <algorithm>

#include "platform/ui/Image.h"

namespace platform::onboard {

namespace {

constexpr double kMargin = 24;
constexpr double kButtonHeight = 50;
constexpr double kButtonGap = 8;
constexpr double kButtonMinWidth = 160;
constexpr double kDotSide = 8;
constexpr double kDotGap = 8;
constexpr double kImageShare = 0.6;  // of the height left for the page's content, at most

// The page's root: lays its parts out whenever it is laid out.
class PageView final : public ui::View {
 public:
  std::function<void()> onLayout;
  void layoutSubviews() override {
    View::layoutSubviews();
    if (onLayout) onLayout();
  }
};

}  // namespace

OnboardViewController::OnboardViewController(std::vector<OnboardPage> pageItems,
                                             AppearanceConfiguration appearance,
                                             std::function<void()> completion)
    : pages_(std::move(pageItems)),
      appearance_(std::move(appearance)),
      completion_(std::move(completion)) {}

void OnboardViewController::presentFrom(ui::ViewController& presenter, bool animated) {
  presenter.present(shared_from_this(), animated);
}

std::shared_ptr<ui::ImageView> OnboardViewController::imageView() {
  // Called for its effect: the view members are null until loadView has run.
  view();
  return imageView_;
}
std::shared_ptr<ui::Label> OnboardViewController::titleLabel() {
  view();
  return titleLabel_;
}
std::shared_ptr<ui::Label> OnboardViewController::descriptionLabel() {
  view();
  return descriptionLabel_;
}
std::shared_ptr<ui::Button> OnboardViewController::advanceButton() {
  view();
  return advanceButton_;
}
std::shared_ptr<ui::Button> OnboardViewController::actionButton() {
  view();
  return actionButton_;
}
std::shared_ptr<ui::View> OnboardViewController::pageDots() {
  view();
  return pageDots_;
}

void OnboardViewController::loadView() {
  auto root = ui::View::make<PageView>();
  imageView_ = ui::View::make<ui::ImageView>();
  titleLabel_ = ui::View::make<ui::Label>();
  descriptionLabel_ = ui::View::make<ui::Label>();
  advanceButton_ = ui::View::make<ui::Button>(ui::Rect{}, ui::ButtonType::System);
  actionButton_ = ui::View::make<ui::Button>(ui::Rect{}, ui::ButtonType::System);
  pageDots_ = ui::View::make();
  for (const auto& label : {titleLabel_, descriptionLabel_}) {
    label->numberOfLines = 0;
    label->lineBreakMode = ui::LineBreakMode::ByWordWrapping;
    label->textAlignment = ui::TextAlignment::Center;
  }
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    auto dot = ui::View::make();
    dot->layer().cornerRadius = kDotSide / 2;
    pageDots_->addSubview(dot);
  }
  for (const auto& subview : std::vector<std::shared_ptr<ui::View>>{
           imageView_, titleLabel_, descriptionLabel_, pageDots_, actionButton_, advanceButton_}) {
    root->addSubview(subview);
  }

  // The controller owns its views, so what they call back must not own it.
  std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
  root->onLayout = [weakSelf] {
    if (auto self = std::static_pointer_cast<OnboardViewController>(weakSelf.lock()))
      self->layoutPage();
  };
  advanceButton_->addAction(
      [weakSelf](ui::Control&) {
        if (auto self = std::static_pointer_cast<OnboardViewController>(weakSelf.lock()))
          self->advance();
      },
      ui::ControlEvent::TouchUpInside);
  actionButton_->addAction(
      [weakSelf](ui::Control&) {
        if (auto self = std::static_pointer_cast<OnboardViewController>(weakSelf.lock()))
          self->runAction();
      },
      ui::ControlEvent::TouchUpInside);
  // The root is set before showPage, which returns at once while no view is loaded and would leave
  // the first page blank.
  setView(root);
  showPage();
}

void OnboardViewController::showPage() {
  // advance may run before the view exists; index_ still moves, and loadView later shows the page
  // it reached.
  if (!isViewLoaded()) return;
  const AppearanceConfiguration& look = appearance_;
  view()->setBackgroundColor(look.backgroundColor);
  view()->setTintColor(look.tintColor);

  // Null only when the list is empty, since index_ never passes the last page.
  const OnboardPage* page = index_ < pages_.size() ? &pages_[index_] : nullptr;
  imageView_->image = page ? ui::Image::named(page->imageName) : nullptr;
  imageView_->contentMode = look.imageContentMode;
  titleLabel_->setText(page ? page->title : std::string());
  titleLabel_->textColor = look.titleColor;
  titleLabel_->font = look.titleFont;
  descriptionLabel_->setText(page ? page->description : std::string());
  descriptionLabel_->textColor = look.textColor;
  descriptionLabel_->font = look.textFont;

  // The buttons carry the page's ground, so a shadow from their styling
  // outlines a raised pill rather than the bare title.
  advanceButton_->setBackgroundColor(look.backgroundColor);
  actionButton_->setBackgroundColor(look.backgroundColor);
  advanceButton_->setTitle(page ? page->advanceButtonTitle : std::string(kNoPagesButtonTitle));
  advanceButton_->setTitleColor(look.tintColor);
  advanceButton_->titleLabel()->font = ui::Font::systemFont(17, ui::FontWeight::Semibold);
  // Styling comes after the defaults so it can override them. The same button serves every page,
  // so anything a styling sets that showPage does not reset carries over; the corner radius is set
  // again by layoutPage.
  if (look.advanceButtonStyling) look.advanceButtonStyling(*advanceButton_);

  const bool hasAction = page && page->actionButtonTitle;
  actionButton_->setHidden(!hasAction);
  actionButton_->setTitle(hasAction ? *page->actionButtonTitle : std::string());
  actionButton_->setTitleColor(look.tintColor);
  if (hasAction && look.actionButtonStyling) look.actionButtonStyling(*actionButton_);

  // The other pages' dots: a light grey on a light page, a middle grey on
  // a dark one, where the light style's pair would nearly vanish.
  const ui::Color otherPage = ui::Color::dynamic(ui::Color::systemGray4().resolved(ui::InterfaceStyle::Light),
                                                 ui::Color::systemGray().resolved(ui::InterfaceStyle::Dark));
  const auto& dots = pageDots_->subviews();
  for (std::size_t i = 0; i < dots.size(); ++i) {
    dots[i]->setBackgroundColor(i == index_ ? look.tintColor : otherPage);
  }
  pageDots_->setHidden(dots.size() < 2);
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
}

void OnboardViewController::layoutPage() {
  const ui::Rect area = view()->bounds();
  const double width = std::max(0.0, area.width() - 2 * kMargin);

  // Buttons at the bottom, as wide as their titles with room around them.
  double bottom = area.height() - kMargin;
  // Placed upwards, so the advance button is lowest and the action button sits above it; a hidden
  // button takes no room. At height 800 the advance button spans 726 to 776, and bottom moves on
  // to 718.
  for (const auto& button : {advanceButton_, actionButton_}) {
    if (button->isHidden()) continue;
    const double buttonWidth = std::min(
        width, std::max(kButtonMinWidth, button->intrinsicContentSize().width + 2 * kMargin));
    bottom -= kButtonHeight;
    button->setFrame({(area.width() - buttonWidth) / 2, bottom, buttonWidth, kButtonHeight});
    button->layer().cornerRadius = kButtonHeight / 2;
    bottom -= kButtonGap;
  }

  const auto& dots = pageDots_->subviews();
  // The empty case is split off because size() - 1 is unsigned and would wrap. Three dots take 3 *
  // 8 + 2 * 8 = 40.
  const double dotsWidth = dots.empty() ? 0 : dots.size() * kDotSide + (dots.size() - 1) * kDotGap;
  // The strip for the dots is taken even when they are hidden.
  bottom -= kMargin;
  pageDots_->setFrame({(area.width() - dotsWidth) / 2, bottom - kDotSide, dotsWidth, kDotSide});
  for (std::size_t i = 0; i < dots.size(); ++i) {
    dots[i]->setFrame({i * (kDotSide + kDotGap), 0, kDotSide, kDotSide});
  }
  bottom -= kDotSide + kMargin;

  // Image, title and description as one block, centred in the space left.
  const double top = 2 * kMargin;
  const double space = std::max(0.0, bottom - top);
  // At 400 by 800 with only the advance button, bottom is now 662 and space 614: 60% would be
  // 368.4, so the width of 352 caps the image.
  const double imageHeight = std::min(width, space * kImageShare);
  const double titleHeight =
      titleLabel_->text().empty() ? 0 : titleLabel_->sizeThatFits({width, 0}).height;
  const double textHeight =
      descriptionLabel_->text().empty() ? 0 : descriptionLabel_->sizeThatFits({width, 0}).height;
  const double block =
      imageHeight + kMargin + titleHeight + (titleHeight > 0 ? kButtonGap : 0) + textHeight;
  // A block taller than the space starts at top instead of above it. With an image of 352, a title
  // of 40 and a text of 60, the block is 484 and y is 48 + 65 = 113.
  double y = top + std::max(0.0, (space - block) / 2);
  imageView_->setFrame({kMargin, y, width, imageHeight});
  y += imageHeight + kMargin;
  titleLabel_->setFrame({kMargin, y, width, titleHeight});
  if (titleHeight > 0) y += titleHeight + kButtonGap;
  // Text that does not fit is cut at bottom, and the height stays at zero when y is already past
  // it.
  descriptionLabel_->setFrame({kMargin, y, width, std::max(0.0, std::min(textHeight, bottom - y))});
}

void OnboardViewController::advance() {
  if (finished_) return;
  // Written as index_ + 1 because size() - 1 would wrap for an empty list; with no pages the first
  // press finishes.
  if (index_ + 1 < pages_.size()) {
    ++index_;
    showPage();
    return;
  }
  finish();
}

void OnboardViewController::runAction() {
  if (finished_ || index_ >= pages_.size()) return;
  const OnboardPageAction& action = pages_[index_].action;
  if (!action) {
    advance();
    return;
  }
  std::weak_ptr<ui::ViewController> weakSelf = weak_from_this();
  // Keeping the page number lets done advance at most once per page: after a success index_ has
  // moved on, or finished_ is set on the last page. A false answer leaves the page up.
  const std::size_t page = index_;
  action([weakSelf, page](bool success) {
    auto self = std::static_pointer_cast<OnboardViewController>(weakSelf.lock());
    // A late answer for a page the user has already left changes nothing.
    if (success && self && self->index_ == page) self->advance();
  });
}

void OnboardViewController::finish() {
  // Set first, so a completion that calls advance finds the end already reached.
  finished_ = true;
  // Moved into a local so it runs once and outlives the controller if the call drops its last
  // owner.
  std::function<void()> completion = std::move(completion_);
  completion_ = nullptr;
  if (presentingViewController()) {
    dismiss(true, std::move(completion));
  } else if (completion) {
    completion();
  }
}

}  // namespace platform::onboard
