#pragma once

// Stand-in for the imported onboarding-pages library: a small paged screen
// that shows one page at a time (image, title, description, advance button)
// and closes itself after the last.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace platform::onboard {

// What a page's action reports when it has finished: whether the pages may
// move on.
using OnboardPageCompletion = std::function<void(bool success)>;
using OnboardPageAction = std::function<void(OnboardPageCompletion done)>;

// One page. The video name is carried for callers that have one; nothing
// plays here, so it is not shown.
struct OnboardPage {
  std::string title;
  std::string imageName;
  std::string videoName;
  std::string description;
  std::string advanceButtonTitle;
  // A second button above the advance button, shown only with a title.
  std::optional<std::string> actionButtonTitle;
  OnboardPageAction action;
};

using ButtonStyling = std::function<void(ui::Button&)>;

class OnboardViewController : public ui::ViewController {
 public:
  // How every page looks.
  struct AppearanceConfiguration {
    ui::Color tintColor = ui::Color::systemBlue();
    ui::Color titleColor = ui::Color::label();
    ui::Color textColor = ui::Color::label();
    ui::Color backgroundColor = ui::Color::systemBackground();
    ui::ContentMode imageContentMode = ui::ContentMode::Center;
    ui::Font titleFont = ui::Font::preferredFont(ui::TextStyle::Title1);
    ui::Font textFont = ui::Font::preferredFont(ui::TextStyle::Body);
    // Run on the advance button (and the action button) each time a page is
    // shown, after the colours and fonts above are applied.
    ButtonStyling advanceButtonStyling;
    ButtonStyling actionButtonStyling;
  };

  // `completion` runs once, after the controller has dismissed itself at
  // the end of the last page.
  OnboardViewController(std::vector<OnboardPage> pageItems, AppearanceConfiguration appearance,
                        std::function<void()> completion = nullptr);
  std::string className() const override { return "OnboardViewController"; }

  // Presents this controller from `presenter` in its modal presentation style.
  void presentFrom(ui::ViewController& presenter, bool animated);

  const std::vector<OnboardPage>& pageItems() const { return pages_; }
  const AppearanceConfiguration& appearance() const { return appearance_; }
  // The page on screen (0 with no pages).
  std::size_t pageIndex() const { return index_; }
  bool isFinished() const { return finished_; }

  // What the advance button does: the next page, or, on the last page (or
  // with none), the end. Nothing after the end.
  void advance();

  // The views of the page on screen (the view is loaded on first use).
  std::shared_ptr<ui::ImageView> imageView();
  std::shared_ptr<ui::Label> titleLabel();
  std::shared_ptr<ui::Label> descriptionLabel();
  std::shared_ptr<ui::Button> advanceButton();
  std::shared_ptr<ui::Button> actionButton();
  // One dot a page, the shown page's in the tint.
  std::shared_ptr<ui::View> pageDots();

  void loadView() override;

  static constexpr const char* kNoPagesButtonTitle = "Done";

 private:
  void showPage();
  void layoutPage();
  void runAction();
  void finish();

  std::vector<OnboardPage> pages_;
  AppearanceConfiguration appearance_;
  std::function<void()> completion_;
  std::size_t index_ = 0;
  bool finished_ = false;

  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::Label> titleLabel_;
  std::shared_ptr<ui::Label> descriptionLabel_;
  std::shared_ptr<ui::Button> advanceButton_;
  std::shared_ptr<ui::Button> actionButton_;
  std::shared_ptr<ui::View> pageDots_;
};

}  // namespace platform::onboard
