/*
 * Asks for two separate consents with alerts and stores each answer as a boolean in the current
 * context's standard defaults. The two presenting entry points only queue their work on the main
 * queue; the alert is built and shown from the given controller when that turn runs. A tapped
 * button writes its flag first and runs the caller's action afterwards, so that action already
 * reads the new value.
 */
#include "dialogs/DsgvoManager.h"

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/MainQueueLink.h"

namespace shell {

namespace ui = platform::ui;

namespace {

std::string text(const char* key) {
  return platform::Bundle::main()->localizedString(key);
}

// The handler keeps `key` as a bare pointer, so the string must outlive the alert; the callback is
// moved in and belongs to the handler.
ui::AlertAction storing(const char* title, const char* key, bool value, DsgvoManager::Action then) {
  return {text(title), ui::AlertActionStyle::Default,
          [key, value, then = std::move(then)](const ui::AlertAction&) {
            DsgvoManager::setConsentAccepted(key, value, then);
          }};
}

}  // namespace

void DsgvoManager::presentConsent(std::shared_ptr<ui::ViewController> presenter,
                                  Action completion) {
  // The closure owns the presenter until it runs, so a controller its caller lets go in the
  // meantime is still alive here. With a null presenter nothing is shown and the completion never
  // runs.
  ui::mainQueue().async(
      [presenter = std::move(presenter), completion = std::move(completion)]() mutable {
        if (presenter) showConsentAlert(std::move(completion), *presenter);
      });
}

void DsgvoManager::presentVideoConsent(std::shared_ptr<ui::ViewController> presenter,
                                       Action onAccept, Action onDecline) {
  ui::mainQueue().async([presenter = std::move(presenter), onAccept = std::move(onAccept),
                         onDecline = std::move(onDecline)]() mutable {
    if (presenter) showVideoConsentAlert(std::move(onAccept), std::move(onDecline), *presenter);
  });
}

void DsgvoManager::showConsentAlert(Action completion, ui::ViewController& presenter) {
  auto alert = ui::ViewController::make<ui::AlertController>(
      text(texts::kDsgvoTitlePro), text(texts::kDsgvoTextPro), ui::AlertControllerStyle::Alert);
  // No way to decline: accepting is the only way past this dialog.
  alert->addAction(
      storing(texts::kDsgvoAccept, prefs::kIsDsgvoAccepted, true, std::move(completion)));
  presenter.present(alert, true);
}

void DsgvoManager::showVideoConsentAlert(Action onAccept, Action onDecline,
                                         ui::ViewController& presenter) {
  auto alert = ui::ViewController::make<ui::AlertController>(
      text(texts::kDsgvoVideoTitle), text(texts::kDsgvoVideoText), ui::AlertControllerStyle::Alert);
  alert->addAction(
      storing(texts::kDsgvoAccept, prefs::kIsVideoDsgvoAccepted, true, std::move(onAccept)));
  // Declining stores false instead of leaving the flag alone, so it also withdraws a consent given
  // earlier.
  alert->addAction(
      storing(texts::kDsgvoDecline, prefs::kIsVideoDsgvoAccepted, false, std::move(onDecline)));
  presenter.present(alert, true);
}

void DsgvoManager::setConsentAccepted(const std::string& key, bool value,
                                      const Action& completion) {
  ProcessContext::current().standardDefaults().set(key, value);
  if (completion) completion();
}

}  // namespace shell
