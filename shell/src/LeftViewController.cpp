/*
 * Fills the side menu with rows and headers, keeps its app lists in step with the remote catalogue
 * and carries out what a tap asks for. Each appearance registers one update for catalogue
 * announcements and application activations under a fresh token; disappearing removes it again. An
 * update copies the lists from RemoteConfigManager and queues a table reload on the main queue,
 * and the reload reads those copies through the data source methods. didSelectRow sends a tap by
 * its section to one of three action methods, which open pages, dialogs or links.
 */
#include "shell/LeftViewController.h"

#include "ShellSupport.h"

#include <optional>
#include <utility>

#include "content/Lookups.h"
#include "content/Names.h"
#include "content/ProcessContext.h"
#include "content/RemoteConfigManager.h"
#include "dialogs/DsgvoManager.h"
#include "dialogs/OnboardingManager.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/material/Material.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Url.h"
#include "screenkit/AppColor.h"
#include "screenkit/ViewControllerHelpers.h"
#include "shell/AppDelegate.h"
#include "shell/HistoryTableViewController.h"

namespace shell {

namespace ui = platform::ui;
namespace material = platform::material;
namespace plist = platform::plist;

namespace {

constexpr int kMainSection = 0;
constexpr int kContactSection = 1;
// The other apps come in section 3, which has no constant: the default branches and the last arm
// of the conditionals below stand for it.
constexpr int kMultiAppsSection = 2;

std::string localized(const char* key) { return platform::Bundle::main()->localizedString(key); }

ui::Color menuColor() { return screens::uiColor(palette().yellow()); }
ui::Color headerColor() { return screens::uiColor(palette().amber()); }

void logEvent(const char* name) { measurement::RUZIzaverido::logEventWithName(name, std::nullopt); }

std::string nameIn(const AppMetaData& app, const std::string& language) {
  // find is used because the map is const and a lookup must not add an entry; a missing language
  // gives an empty name.
  const auto found = app.appName.find(language);
  return found == app.appName.end() ? std::string() : found->second;
}

std::string englishName(const AppMetaData& app) { return nameIn(app, std::string(kFallbackLanguage)); }

// Opens `text` when it is a link the system can open; answers whether it did.
bool openIfInstalled(const std::string& text) {
  const std::optional<ui::Url> url = ui::Url::parse(text);
  // A text that does not parse counts as not installed, so the caller simply goes on to its next
  // link.
  if (!url || !ui::Application::shared().canOpenURL(*url)) return false;
  ui::Application::shared().open(*url);
  return true;
}

}  // namespace

// The positions of the titles are a contract with the actions: mainRowAction switches on 0 to 3
// and contactRowAction on 0 and 1, so a reordered or inserted title needs the same change there.
// The titles are const and localised once, when the menu is made.
LeftViewController::LeftViewController()
    : mainSectionRows{localized(texts::kCalculateTitle), localized(texts::kHistory), localized(texts::kIntroduction),
                      localized(texts::kPrivacyPolicy)},
      contactSectionRows{localized(texts::kDiscord), localized(texts::kRateThisApp)},
      multiApps(RemoteConfigManager::shared().multiApps()),
      singleApps(RemoteConfigManager::shared().singleApps()) {}

void LeftViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  view()->setBackgroundColor(menuColor());
  const std::shared_ptr<ui::TableView>& table = tableView();
  table->separatorStyle = ui::SeparatorStyle::None;
  table->contentInset = {0, 0, 0, 0};
  // The identifier is given twice, to the table for finding the factory and to the cell for its
  // reuse; both must be the one cellForRow asks for.
  table->registerCell(scenes::kMenuCellId, [] { return ui::View::make<ui::TableViewCell>(scenes::kMenuCellId); });
}

void LeftViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  // Should the menu appear twice without disappearing in between, the old registrations are
  // removed here before their token is replaced.
  stopObserving();
  // The registrations end themselves at the first post after the menu has
  // gone, so the centre never calls into a menu that is no more.
  platform::NotificationCenter& center = ProcessContext::current().notificationCenter();
  std::weak_ptr<LeftViewController> weak = std::static_pointer_cast<LeftViewController>(shared_from_this());
  // Only the address matters, as the observer's identity. The closures share the token, so the
  // address cannot be given to another object while a registration still uses it.
  auto token = std::make_shared<char>();
  auto update = [weak, token, &center](const platform::Notification&) {
    if (auto menu = weak.lock()) {
      menu->didUpdateMenu();
    } else {
      center.removeObserver(token.get());
    }
  };
  center.addObserver(token.get(), ui::kDidBecomeActiveNotification, update);
  center.addObserver(token.get(), notifications::kDidLoadMenu, update);
  observerToken_ = std::move(token);
  // Read after registering: an announcement arriving in between costs one more update, whereas in
  // the reverse order it would be missed until the next one.
  didUpdateMenu();
}

void LeftViewController::viewWillDisappear(bool animated) {
  TableViewController::viewWillDisappear(animated);
  stopObserving();
}

void LeftViewController::stopObserving() {
  // Both appearing and disappearing call this, so a call with nothing registered must do nothing.
  if (!observerToken_) return;
  // Registrations on a centre of an earlier context went with it.
  ProcessContext::current().notificationCenter().removeObserver(observerToken_.get());
  // Comes after the removal, which needs the token's address; both registrations carry the same
  // one, so a single call covers them.
  observerToken_.reset();
}

void LeftViewController::didUpdateMenu() {
  RemoteConfigManager& manager = RemoteConfigManager::shared();
  singleApps = manager.singleApps();
  multiApps = manager.multiApps();
  std::weak_ptr<LeftViewController> weak = std::static_pointer_cast<LeftViewController>(shared_from_this());
  // The table may be touched on the main queue only, while this method can run elsewhere. By the
  // time the block runs the menu may have gone, hence the weak pointer. The view is checked first
  // because a menu that has not loaded it has nothing to reload and will read the lists when it
  // does.
  ui::mainQueue().async([weak] {
    auto menu = weak.lock();
    if (menu && menu->isViewLoaded()) menu->tableView()->reloadData();
  });
}

int LeftViewController::numberOfSections(ui::TableView&) {
  // The app sections come as a pair, so 2 and 3 keep their meaning. With five multi-purpose apps
  // and no other app the answer is 2, and the five are not shown.
  sectionCount = !multiApps.empty() && !singleApps.empty() ? 4 : 2;
  return sectionCount;
}

int LeftViewController::numberOfRows(ui::TableView&, int section) {
  switch (section) {
    case kMainSection:
      return static_cast<int>(mainSectionRows.size());
    case kContactSection:
      return static_cast<int>(contactSectionRows.size());
    case kMultiAppsSection:
      return static_cast<int>(multiApps.size());
    default:
      return static_cast<int>(singleApps.size());
  }
}

std::string LeftViewController::displayName(const AppMetaData& app) {
  // For the locale language "fr", a record named in English and French shows the French name, and
  // one named in English and German shows the English one. Without a known locale language English
  // is used at once. A name that is present but empty is shown as empty.
  if (const std::optional<std::string> language = localeLanguageCode()) {
    if (app.appName.contains(*language)) return nameIn(app, *language);
  }
  return englishName(app);
}

std::shared_ptr<ui::TableViewCell> LeftViewController::cellForRow(ui::TableView& table, ui::IndexPath indexPath) {
  std::shared_ptr<ui::TableViewCell> cell = table.dequeueReusableCell(scenes::kMenuCellId);
  if (!cell) return cell;
  cell->setBackgroundColor(menuColor());
  ui::Label& label = *cell->textLabel();
  if (std::optional<ui::Font> font = ui::Font::named(fonts::kAvenirMedium, kRowFontSize)) label.font = *font;
  label.adjustsFontSizeToFitWidth = true;
  label.textColor = screens::AppColor::darkText();

  // Checked before the row is used as an index: a negative row turns into a huge number in the
  // cast below, which is harmless only because nothing reads it then.
  const bool inRange = indexPath.row >= 0 && indexPath.row < numberOfRows(table, indexPath.section);
  const auto row = static_cast<std::size_t>(indexPath.row);
  std::string text;
  if (inRange) {
    switch (indexPath.section) {
      case kMainSection:
        text = mainSectionRows[row];
        break;
      case kContactSection:
        text = contactSectionRows[row];
        break;
      default:
        // Both arms are members of the same type, so the conditional gives a reference and the
        // list is not copied for each row.
        text = displayName((indexPath.section == kMultiAppsSection ? multiApps : singleApps)[row]);
    }
  }
  // Set even when the row is out of range, so a reused cell loses its former title.
  label.setText(std::move(text));
  return cell;
}

std::shared_ptr<ui::View> LeftViewController::viewForHeader(ui::TableView& table, int section) {
  const double width = table.bounds().width();
  // The main rows get a header of no height, so the menu begins with its first row.
  if (section == kMainSection) return ui::View::make(ui::Rect{0, 0, width, 0});

  const char* key = section == kContactSection ? texts::kVisitUs
                    : section == kMultiAppsSection ? texts::kAllInOne
                                                   : texts::kOtherApps;
  auto header = ui::View::make(ui::Rect{0, 0, width, kHeaderHeight});
  header->setBackgroundColor(headerColor());
  // The label gives up on the left what it is inset by: at a width of 320 it starts at 3, is 317
  // wide and ends at the header's right edge.
  auto label = ui::View::make<ui::Label>(ui::Rect{kHeaderTextInset, 0, width - kHeaderTextInset, kHeaderHeight});
  if (std::optional<ui::Font> font = ui::Font::named(fonts::kAvenirMedium, kHeaderFontSize)) label->font = *font;
  label->textColor = screens::AppColor::darkText();
  label->setText(" " + localized(key));
  header->addSubview(label);
  return header;
}

void LeftViewController::didSelectRow(ui::TableView& table, ui::IndexPath indexPath) {
  if (std::optional<ui::IndexPath> selected = table.indexPathForSelectedRow()) {
    // Reloading the row is what clears its highlight; the kit's reload keeps
    // a selection, so it is dropped first.
    table.deselectRow(*selected, false);
    table.reloadRows({*selected}, ui::RowAnimation::None);
  }
  switch (indexPath.section) {
    case kMainSection:
      mainRowAction(indexPath.row);
      break;
    case kContactSection:
      contactRowAction(indexPath.row);
      break;
    default:
      appRowAction(indexPath.section == kMultiAppsSection ? multiApps : singleApps, indexPath.row);
  }
}

void LeftViewController::mainRowAction(int row) {
  switch (row) {
    case 0: {
      logEvent(events::kTappedMenuCalculate);
      // The calculate row replaces the drawer's whole root with a new chain, toolbar included;
      // outside a drawer the tap is only logged.
      if (auto drawer = material::navigationDrawerController(*this)) showNewPageChain(*drawer);
      break;
    }
    case 1: {
      logEvent(events::kTappedMenuHistory);
      auto drawer = material::navigationDrawerController(*this);
      if (!drawer) break;
      // The toolbar stays, menu button and all, around the history.
      auto toolbar = std::dynamic_pointer_cast<material::ToolbarController>(drawer->rootViewController());
      // The root is looked up at each tap and not kept, because showNewPageChain puts another
      // toolbar controller there. A root of another kind leaves the menu as it is.
      if (!toolbar) break;
      auto history = scene<HistoryTableViewController>(scenes::kMainStoryboard, scenes::kHistoryTableViewController);
      std::weak_ptr<material::NavigationDrawerController> weakDrawer = drawer;
      toolbar->transition(history, [weakDrawer](bool) {
        if (auto target = weakDrawer.lock()) target->closeLeftView(0);
      });
      break;
    }
    case 2: {
      logEvent(events::kTappedOnboarding);
      // The same pages and the same finishing step as at the first launch, but shown as an
      // animated sheet and regardless of whether onboarding was finished before.
      auto onboarding = ui::ViewController::make<platform::onboard::OnboardViewController>(
          OnboardingManager::pageItems(OnboardingManager::mainOnboardingPages()),
          OnboardingManager::appearanceConfiguration(), [] { OnboardingManager::finishOnboarding(); });
      onboarding->modalPresentationStyle = ui::ModalPresentationStyle::FormSheet;
      present(onboarding, true);
      break;
    }
    case 3:
      logEvent(events::kTappedPrivacyPolicy);
      // Unlike at launch, the stored acceptance is not asked first, so the consent can be opened
      // again at will.
      DsgvoManager::presentConsent(shared_from_this());
      break;
    default:
      break;
  }
}

void LeftViewController::contactRowAction(int row) {
  switch (row) {
    case 0:
      logEvent(events::kTappedDiscord);
      screens::checkInternetConnection(*this, [] {
        if (std::optional<ui::Url> url = ui::Url::parse(links::kCommunityInvitation)) {
          ui::Application::shared().open(*url);
        }
      });
      break;
    case 1: {
      logEvent(events::kTappedRateApp);
      // The check keeps this callback until it has an answer, and the menu may be gone by then;
      // nothing is opened in that case.
      std::weak_ptr<ui::ViewController> weak = shared_from_this();
      screens::checkInternetConnection(*this, [weak] {
        if (auto menu = weak.lock()) screens::openRatingPage(*menu);
      });
      break;
    }
    default:
      break;
  }
}

void LeftViewController::appRowAction(const std::vector<AppMetaData>& apps, int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= apps.size()) return;
  // A copy, so the record stays valid for the logging below even if an update replaces the list
  // while links are opened.
  const AppMetaData app = apps[static_cast<std::size_t>(row)];
  // The second link is tried only when the first could not be opened, so at most one app starts.
  // If only the second is installed, it opens and hasApp is true; if neither is, hasApp is false
  // and the store page follows.
  const bool hasApp = openIfInstalled(app.appURLPro) || openIfInstalled(app.appURL);
  if (!hasApp) {
    // The store page is a web link: opened without asking first.
    if (std::optional<ui::Url> store = ui::Url::parse(app.storeURLPro)) ui::Application::shared().open(*store);
  }
  plist::Dictionary parameters;
  parameters[events::kParamHasApp] = plist::Value(hasApp);
  // The English name is logged and not the one on the row, so an app counts under one name in
  // every locale.
  parameters[events::kParamQuexApp] = plist::Value(englishName(app));
  measurement::RUZIzaverido::logEventWithName(events::kTappedAppLink, std::move(parameters));
}

void registerSideMenu() {
  // The factory runs for each request of the scene, so each caller gets a menu of its own;
  // AppDelegate keeps the one it asked for.
  ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kLeftViewController,
                                [] { return ui::ViewController::make<LeftViewController>(); });
}

}  // namespace shell
