#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"

namespace screens {

// Presents an alert from `receiver`, animated, with the actions in order;
// with none, one "OK" button that only closes it.
void showAlert(platform::ui::ViewController& receiver, std::optional<std::string> title,
               std::optional<std::string> message, std::vector<platform::ui::AlertAction> actions,
               platform::ui::AlertControllerStyle style = platform::ui::AlertControllerStyle::Alert);

// Titles and enables the page's tab item; a disabled one shows a grey title.
void setupTabItem(platform::ui::ViewController& page, const std::string& title, bool enabled);

// Opens this application's rating page (its catalogue record's
// "ratingURLPro") and logs "Tapped Rating in Menu". Without a record, the
// no-internet alert; a link that does not parse or cannot be opened ends it
// silently.
void openRatingPage(platform::ui::ViewController& receiver);

// Asks the application's internet probe whether a web server answers; on
// the main queue afterwards, runs `online`, or presents the no-internet
// alert from `receiver`, whose "OK" runs `offline` when given. The receiver
// is kept until the answer.
void checkInternetConnection(platform::ui::ViewController& receiver, std::function<void()> online,
                             std::function<void()> offline = nullptr);

// The bottom safe-area inset of the last window of the first scene; 0
// without one.
double bottomSafeAreaInset();

// Keeps a popover a popover on compact screens too.
class NonAdaptivePopoverDelegate : public platform::ui::PopoverPresentationControllerDelegate {
 public:
  platform::ui::ModalPresentationStyle adaptivePresentationStyle(platform::ui::PopoverPresentationController&,
                                                                 const platform::ui::TraitCollection&) override {
    return platform::ui::ModalPresentationStyle::None;
  }
};

}  // namespace screens
