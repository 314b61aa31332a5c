/*
 * Counts down appearances, shows a star prompt when the count runs out, and acts on the answer.
 * presentIfDue() lowers the count and queues the presentation; when the view loads, the registered
 * builder creates the panel and setupView() themes it, sets its texts and marks the session. Both
 * answers dismiss the prompt first and do the rest in the dismissal's completion, since the
 * follow-up alerts come from the same controller that presented it. The count and the done flag
 * are stored in the defaults, while the session mark and the weak presenter exist only in memory.
 */
#include "dialogs/RatingViewController.h"

#include "ControlActions.h"

#include <limits>
#include <optional>
#include <utility>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "engine/LocalizedString.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/ColorManager.h"
#include "screenkit/ViewControllerHelpers.h"

namespace shell {

namespace ui = platform::ui;

namespace {

// Theme tags of the prompt's parts (see ColorManager::themeColor).
constexpr int kYellowTag = tags::kThemeFirst + 1;
constexpr int kAmberTag = tags::kThemeFirst + 2;

platform::UserDefaults& defaults() {
  return ProcessContext::current().standardDefaults();
}

// The prompt's interface file: a dimmed backdrop over the presenter and a
// small centred panel with the label, five stars and the two buttons.
std::shared_ptr<ui::View> buildRatingView(ui::Object* owner) {
  const ui::Rect screen = ui::Screen::main().bounds;
  auto root = ui::View::make(screen);
  root->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;

  // Dimmed by its tag when themed: a plain black view without subviews.
  auto background = ui::View::make(screen);
  background->setBackgroundColor(ui::Color::black());
  background->tag = tags::kDimming;
  background->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  root->addSubview(background);

  constexpr double kWidth = 300, kHeight = 180;
  // Centred by its midpoint: on a screen of 390 by 844 the panel starts at x 195 - 150 = 45 and y
  // 422 - 90 = 332.
  auto panel = ui::View::make(
      ui::Rect{screen.midX() - kWidth / 2, screen.midY() - kHeight / 2, kWidth, kHeight});
  // The alert panels' colour: raised above the page in both styles.
  panel->setBackgroundColor(ui::Color::tertiarySystemGroupedBackground());
  // With all four margins flexible and neither dimension, the panel keeps its size and stays
  // centred when the root view is resized.
  panel->autoresizingMask =
      ui::autoresizing::FlexibleLeftMargin | ui::autoresizing::FlexibleRightMargin |
      ui::autoresizing::FlexibleTopMargin | ui::autoresizing::FlexibleBottomMargin;
  root->addSubview(panel);

  auto label = ui::View::make<ui::Label>(ui::Rect{16, 16, kWidth - 32, 30});
  label->font = ui::Font::named(fonts::kAvenirHeavy, 20).value_or(ui::Font::boldSystemFont(20));
  label->textAlignment = ui::TextAlignment::Center;
  label->textColor = ui::Color::label();
  panel->addSubview(label);

  // Half stars, none given at first; a touch gives at least one star.
  platform::rating::CosmosSettings settings;
  settings.starSize = 32;
  settings.starMargin = 8;
  settings.fillMode = platform::rating::StarFillMode::Half;
  settings.minTouchRating = 1;
  // If the theme has no colour for the tag, the kit's own fill colour is used, so this has to be
  // read before the settings are overwritten below.
  const ui::Color starColour =
      screens::ColorManager::themeColor(kAmberTag).value_or(settings.filledColor);
  settings.filledColor = starColour;
  settings.filledBorderColor = starColour;
  settings.emptyBorderColor = starColour;
  auto stars = ui::View::make<platform::rating::CosmosView>();
  stars->setSettings(settings);
  // Asked only after the settings are applied, because the size depends on them. A width of 192,
  // for example, would put the stars at x (300 - 192) / 2 = 54.
  const ui::Size starsSize = stars->intrinsicContentSize();
  stars->setFrame({(kWidth - starsSize.width) / 2, 60, starsSize.width, starsSize.height});
  stars->tag = kAmberTag;
  stars->setRating(0);
  panel->addSubview(stars);

  // Each button is (300 - 48) / 2 = 126 wide: this one spans 16 to 142 and the other 158 to 284,
  // which leaves 16 at both edges and between them.
  auto cancel = ui::View::make<ui::Button>(ui::Rect{16, kHeight - 60, (kWidth - 48) / 2, 44});
  cancel->tag = kYellowTag;
  panel->addSubview(cancel);
  auto send =
      ui::View::make<ui::Button>(ui::Rect{kWidth / 2 + 8, kHeight - 60, (kWidth - 48) / 2, 44});
  send->tag = kAmberTag;
  panel->addSubview(send);

  if (auto* prompt = dynamic_cast<RatingViewController*>(owner)) {
    prompt->ratingBackgroundView = background;
    prompt->ratingView = panel;
    prompt->ratingLabel = label;
    prompt->StarRatingView = stars;
    prompt->cancelRatingButton = cancel;
    prompt->sendRatingButton = send;
    // This pointer is needed only to connect the taps. The buttons keep a weak reference, so the
    // controller and its views do not hold each other alive.
    auto self = std::static_pointer_cast<RatingViewController>(prompt->shared_from_this());
    connectTap(*cancel, self, &RatingViewController::tappedCancelRatingButton);
    connectTap(*send, self, &RatingViewController::tappedSendRatingButton);
  }
  return root;
}

}  // namespace

RatingViewController::RatingViewController() : ui::ViewController(scenes::kRatingViewController) {
  if (!ui::Nib::exists(scenes::kRatingViewController)) registerNib();
}

RatingViewController& RatingViewController::shared() {
  return ProcessContext::current().shared<RatingViewController>();
}

void RatingViewController::registerNib() {
  ui::Nib::registerNib(scenes::kRatingViewController, buildRatingView);
}

std::int64_t RatingViewController::counterForRating() {
  // Checks for the object itself because a plain integer read gives 0 for a missing value too. A
  // countdown that really stands at 0 is therefore not taken for a new one.
  if (defaults().object(prefs::kCounterForRating)) {
    counterForRating_ = defaults().integer(prefs::kCounterForRating);
  } else {
    defaults().set(prefs::kCounterForRating, counterForRating_);
  }
  return counterForRating_;
}

void RatingViewController::storeCounter(std::int64_t value) {
  // Memory and defaults change together, so if the stored value is removed later,
  // counterForRating() puts back the last count and not the initial one.
  counterForRating_ = value;
  defaults().set(prefs::kCounterForRating, value);
}

void RatingViewController::restartCountdown() {
  storeCounter(kAppearancesBeforePrompt);
}

void RatingViewController::markRatingDone() {
  defaults().set(prefs::kIsRatingAlreadyDone, true);
}

void RatingViewController::presentIfDue(ui::ViewController& presenter) {
  // Checked before counting, so appearances after the prompt was shown do not lower the count. A
  // countdown restarted by a cancel therefore stays at 5 for the rest of this process.
  if (defaults().boolean(prefs::kIsRatingAlreadyDone) || isShownInSession) return;
  // A count already at the floor stays there instead of wrapping round.
  const std::int64_t count = counterForRating();
  // From 5, the first four appearances store 4, 3, 2 and 1 and return below; the fifth stores 0
  // and goes on to the prompt. If that prompt cannot be shown, the count stays below 1 and the
  // next appearance tries again.
  storeCounter(count == std::numeric_limits<std::int64_t>::min() ? count : count - 1);
  if (counterForRating() >= 1) return;
  viewController = presenter.shared_from_this();
  // After the caller's turn of the main queue, as the shell's alerts are.
  auto self = std::static_pointer_cast<RatingViewController>(shared_from_this());
  ui::mainQueue().async([self] {
    // The presenter is held weakly and may be gone by this turn. Nothing is shown then, and the
    // session is not marked, because that happens only when the view loads.
    std::shared_ptr<ui::ViewController> presenter = self->viewController.lock();
    if (!presenter) return;
    // Keeps the presenter's view in place behind the prompt, so that it shows through the dimmed
    // backdrop.
    self->modalPresentationStyle = ui::ModalPresentationStyle::OverCurrentContext;
    self->modalTransitionStyle = ui::ModalTransitionStyle::CrossDissolve;
    presenter->present(self, true);
  });
}

void RatingViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setupView();
}

void RatingViewController::viewDidLayoutSubviews() {
  ui::ViewController::viewDidLayoutSubviews();
  // Runs after each layout pass, so whatever styling is applied here has to bear being repeated.
  if (StarRatingView) screens::ColorManager::styleView(*StarRatingView);
}

void RatingViewController::setupView() {
  screens::ColorManager::themeSubviews(*view());
  for (const std::shared_ptr<ui::View>& part :
       {ratingView, std::static_pointer_cast<ui::View>(sendRatingButton),
        std::static_pointer_cast<ui::View>(cancelRatingButton)}) {
    if (part) part->layer().cornerRadius = 2;
  }
  if (auto label = ratingLabel.lock()) label->setText(engine::LocalizedString::rate());
  // Without clipping, content could be drawn over the panel's rounded corners.
  if (ratingView) ratingView->setClipsToBounds(true);
  if (cancelRatingButton)
    cancelRatingButton->setTitle(engine::LocalizedString::cancel(), ui::ControlState::Normal);
  if (sendRatingButton)
    sendRatingButton->setTitle(engine::LocalizedString::send(), ui::ControlState::Normal);
  // Set here and not when the presentation is queued, so a prompt that never appeared does not use
  // up the session's one showing.
  isShownInSession = true;
}

void RatingViewController::tappedCancelRatingButton() {
  measurement::RUZIzaverido::logEventWithName(events::kTappedRatedAppCancel, std::nullopt);
  auto self = std::static_pointer_cast<RatingViewController>(shared_from_this());
  // The completion holds a strong pointer, which keeps the controller alive until the countdown
  // has been restarted.
  dismiss(true, [self] { self->restartCountdown(); });
}

void RatingViewController::tappedSendRatingButton() {
  // Read before the dismissal so that the event is logged at once; the completion reads the stars
  // again for its decision. Missing stars count as a rating of 0.
  const double sent = StarRatingView ? StarRatingView->rating() : 0;
  platform::plist::Dictionary parameters;
  parameters[events::kParamApp] = std::string(events::kRatingAppCode);
  parameters[events::kParamRating] = sent;
  measurement::RUZIzaverido::logEventWithName(events::kTappedRatedApp, std::move(parameters));

  auto self = std::static_pointer_cast<RatingViewController>(shared_from_this());
  dismiss(true, [self] {
    const double rating = self->StarRatingView ? self->StarRatingView->rating() : 0;
    // Not a number counts as below the store's threshold.
    if (!(rating >= kStoreRating)) {
      self->markRatingDone();
      self->showThanks();
      return;
    }
    std::shared_ptr<ui::ViewController> presenter = self->viewController.lock();
    // With the presenter gone, neither the done flag nor the count is touched. The count is still
    // below 1, so the prompt is due again at the first counted appearance of a later process.
    if (!presenter) return;
    screens::checkInternetConnection(
        *presenter,
        [self] {
          // The presenter is locked again because the callback holds only the prompt, and the
          // presenter may have gone during the check. The rating is marked as done even then.
          if (auto presenter = self->viewController.lock()) screens::openRatingPage(*presenter);
          self->markRatingDone();
          self->showThanks();
        },
        [self] { self->restartCountdown(); });
  });
}

void RatingViewController::showThanks() {
  std::shared_ptr<ui::ViewController> presenter = viewController.lock();
  // Both callers set the done flag first, so a missing presenter costs only the alert and not the
  // stored result.
  if (!presenter) return;
  auto alert = ui::ViewController::make<ui::AlertController>(
      engine::LocalizedString::thanks(), std::string(), ui::AlertControllerStyle::Alert);
  alert->addAction(
      ui::AlertAction{engine::LocalizedString::close(), ui::AlertActionStyle::Default, nullptr});
  presenter->present(alert, true);
}

}  // namespace shell
