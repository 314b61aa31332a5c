#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rating/CosmosView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace shell {

// The application's own rating prompt: a panel with stars, shown over the
// calculate page after a number of its appearances. A rating of four stars
// or more leads to the store's rating page; any sent rating ends the
// prompting for good unless the way to the store finds no network.
// Cancelling, or that failure, starts the count again.
//
// One per process context (shared()); its view comes from the interface
// file "RatingViewController", whose builder the constructor registers.
// Main thread only.
class RatingViewController : public platform::ui::ViewController {
 public:
  // Appearances of the calculate page before the prompt, counted anew after
  // a cancel or a failed network check.
  static constexpr int kAppearancesBeforePrompt = 5;
  // The least rating that leads to the store.
  static constexpr double kStoreRating = 4.0;

  RatingViewController();
  std::string className() const override { return "RatingViewController"; }

  // The current process context's prompt, made on first use.
  static RatingViewController& shared();
  // Puts the builder of the prompt's interface file in the kit's registry
  // (again, if it was taken out).
  static void registerNib();

  // One appearance of the calculate page: unless a rating was sent or the
  // prompt was shown in this process, lowers the stored countdown, and when
  // it falls below 1 presents the prompt from `presenter` on the next turn
  // of the main queue.
  void presentIfDue(platform::ui::ViewController& presenter);

  // The countdown: the stored value when there is one (kept in memory),
  // else the one in memory, which is then stored. As wide as the stored
  // integer, so no stored count is cut short.
  std::int64_t counterForRating();

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void setupView();

  // The two answers.
  void tappedCancelRatingButton();
  void tappedSendRatingButton();

  // Outlets, connected by the interface file.
  std::shared_ptr<platform::ui::View> ratingView;
  std::shared_ptr<platform::rating::CosmosView> StarRatingView;
  std::weak_ptr<platform::ui::Label> ratingLabel;
  std::shared_ptr<platform::ui::Button> cancelRatingButton;
  std::shared_ptr<platform::ui::Button> sendRatingButton;
  std::shared_ptr<platform::ui::View> ratingBackgroundView;

  // Set when the view has loaded: no further prompt in this process.
  bool isShownInSession = false;
  // The controller the prompt was presented from; it also presents the
  // follow-up alerts. Not owned: while the prompt is shown the presenter
  // holds it, and the two must not keep each other alive.
  std::weak_ptr<platform::ui::ViewController> viewController;

 private:
  void storeCounter(std::int64_t value);
  void restartCountdown();
  void markRatingDone();
  void showThanks();

  std::int64_t counterForRating_ = kAppearancesBeforePrompt;
};

}  // namespace shell
