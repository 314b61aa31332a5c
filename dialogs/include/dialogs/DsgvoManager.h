#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace shell {

// The two privacy-consent dialogs: the general consent, which has only an
// accept button, and the consent to embedded videos, accepted or declined.
// Each answer is stored in the standard preferences before the caller's
// action runs, so the action already sees it.
class DsgvoManager {
 public:
  using Action = std::function<void()>;

  DsgvoManager() = delete;

  // Queue the dialog on the main queue and return at once, also on the main
  // thread: it comes up after the caller's current turn (at start-up, over
  // the onboarding presented in that turn). Any thread. Nothing is shown
  // without a presenter.
  static void presentConsent(std::shared_ptr<platform::ui::ViewController> presenter,
                             Action completion = nullptr);
  static void presentVideoConsent(std::shared_ptr<platform::ui::ViewController> presenter,
                                  Action onAccept = nullptr, Action onDecline = nullptr);

  // Build and present the alerts at once. Main thread.
  static void showConsentAlert(Action completion, platform::ui::ViewController& presenter);
  static void showVideoConsentAlert(Action onAccept, Action onDecline,
                                    platform::ui::ViewController& presenter);

  // Stores `value` under `key`, then runs the completion when there is one.
  static void setConsentAccepted(const std::string& key, bool value, const Action& completion);
};

}  // namespace shell
