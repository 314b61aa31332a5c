/*
 * Gives view controllers shared help with alerts, tab items, the rating page, an internet check
 * and the bottom inset. The rating page and the internet check both fall back on showAlert with
 * the same localized no-internet title. The internet check is the one asynchronous path: the probe
 * answers, the main queue takes over, and then either the online callback runs or an alert appears
 * whose OK button runs the offline one.
 */
#include "screenkit/ViewControllerHelpers.h"

#include <utility>

#include "content/Names.h"
#include "content/RemoteConfigManager.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/material/Material.h"
#include "platform/ui/Application.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Url.h"
#include "platform/ui/Window.h"
#include "screenkit/AppColor.h"

namespace screens {

namespace ui = platform::ui;

namespace {

std::string noInternetText() { return platform::Bundle::main()->localizedString(shell::texts::kNoInternet); }

}  // namespace

void showAlert(ui::ViewController& receiver, std::optional<std::string> title, std::optional<std::string> message,
               std::vector<ui::AlertAction> actions, ui::AlertControllerStyle style) {
  auto alert = ui::ViewController::make<ui::AlertController>(std::move(title), std::move(message), style);
  if (actions.empty()) {
    // Keeps an empty list from giving an alert without a button to close it.
    alert->addAction(ui::AlertAction{shell::texts::kOk, ui::AlertActionStyle::Default, nullptr});
  }
  for (ui::AlertAction& action : actions) alert->addAction(std::move(action));
  receiver.present(alert, true);
}

void setupTabItem(ui::ViewController& page, const std::string& title, bool enabled) {
  const std::shared_ptr<platform::material::TabItem> item = platform::material::tabItem(page);
  item->setTitle(title);
  item->setTabItemColor(AppColor::darkText(), ui::ControlState::Normal);
  // The label or the named font may be absent; the item then keeps the font it has.
  if (item->titleLabel()) {
    if (auto font = ui::Font::named(shell::fonts::kAvenirMedium, shell::fonts::kTabItemSize)) {
      item->titleLabel()->font = *font;
    }
  }
  item->setEnabled(enabled);
  item->setTabItemColor(enabled ? AppColor::darkText() : AppColor::gray(), ui::ControlState::Normal);
}

void openRatingPage(ui::ViewController& receiver) {
  const std::optional<shell::AppMetaData> app = shell::RemoteConfigManager::shared().currentApp();
  if (!app) {
    showAlert(receiver, noInternetText(), std::nullopt, {});
    return;
  }
  const std::optional<ui::Url> url = ui::Url::parse(app->ratingURLPro);
  // A link that does not parse or cannot be opened ends here silently, so no event is logged for
  // it.
  if (!url || !ui::Application::shared().canOpenURL(*url)) return;
  ui::Application::shared().open(*url);

  const auto english = app->appName.find("en");
  platform::plist::Dictionary parameters;
  // A record without an English name is still logged, with an empty string as the name.
  parameters[shell::events::kParamQuexApp] = english == app->appName.end() ? std::string() : english->second;
  measurement::RUZIzaverido::logEventWithName(shell::events::kTappedRatingInMenu, std::move(parameters));
}

void checkInternetConnection(ui::ViewController& receiver, std::function<void()> online,
                             std::function<void()> offline) {
  // The probe may answer on any thread; the answer is handled on the main
  // queue, with the receiver kept alive until then.
  std::shared_ptr<ui::ViewController> presenter = receiver.shared_from_this();
  // The callback is mutable so that it can move its captures on into the queued block. They are
  // spent after one answer, so the probe must answer at most once.
  ui::Application::shared().internetProbe().probe(
      [presenter = std::move(presenter), online = std::move(online),
       offline = std::move(offline)](bool gotHttpResponse) mutable {
        ui::mainQueue().async([presenter = std::move(presenter), online = std::move(online),
                               offline = std::move(offline), gotHttpResponse] {
          if (gotHttpResponse) {
            if (online) online();
            return;
          }
          ui::AlertAction ok{shell::texts::kOk, ui::AlertActionStyle::Default, nullptr};
          // Calling an empty std::function throws, so the handler is set only when there is an
          // offline action; otherwise OK has nothing to run.
          if (offline) ok.handler = [offline](const ui::AlertAction&) { offline(); };
          showAlert(*presenter, noInternetText(), std::nullopt, {std::move(ok)});
        });
      });
}

double bottomSafeAreaInset() {
  const auto& scenes = ui::Application::shared().connectedScenes();
  // Takes the last window, where ViewManager::keyWindow takes the first: with bottom insets of 34
  // and then 21 the result is 21. Without a scene or a window it is 0.
  if (scenes.empty() || !scenes.front() || scenes.front()->windows().empty()) return 0;
  return scenes.front()->windows().back()->safeAreaInsets.bottom;
}

}  // namespace screens
