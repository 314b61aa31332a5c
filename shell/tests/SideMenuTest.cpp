/*
 * Launches the program in the test process and drives its side menu through the menu's table,
 * checking what a tap logs, opens, presents or puts into the drawer. The fixture swaps in a
 * counting menu before the launch and keeps that menu and its table for the tests. Work passes
 * through two gates: a manual clock, moved by one transition duration to finish an animation, and
 * a main queue, drained to run deferred work. Several checks sit between a step and its gate to
 * pin down that order. The last test starts without the prepared settings and walks from
 * onboarding to a restored history entry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ShellFixture.h"
#include "content/Names.h"
#include "content/RemoteConfigManager.h"
#include "engine/Keys.h"
#include "engine/QuexColor.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Font.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Url.h"
#include "screenkit/AppColor.h"
#include "shell/LeftViewController.h"

namespace shell {
namespace {

namespace ui = platform::ui;
namespace material = platform::material;
namespace plist = platform::plist;
namespace keys = engine::keys;

AppMetaData app(const std::string& english, bool multi) {
  AppMetaData made;
  made.appIdentifiers = {"org.example." + english};
  if (!english.empty()) made.appName = {{"en", english}};
  made.isMultiApp = multi;
  made.appURLPro = english + "-pro://";
  made.appURL = english + "://";
  made.storeURLPro = "https://store.example/" + english;
  made.shouldShow = true;
  return made;
}

// Numbering starts at zero, so apps(2, true) yields "multi0" and "multi1", and the last row of a
// section shows its count minus one.
std::vector<AppMetaData> apps(int count, bool multi) {
  std::vector<AppMetaData> made;
  for (int i = 0; i < count; ++i) made.push_back(app((multi ? "multi" : "single") + std::to_string(i), multi));
  return made;
}

// A remote source whose catalogue holds these records.
std::string catalogueSource(const std::vector<AppMetaData>& records) {
  // The encoded records become the value of "apps", so the brace added at the end closes the outer
  // object opened in the raw string.
  return R"({"apps": )" + encodeJson(AllAppMetaData{records}) + "}";
}

// A menu that counts how often the table asks for its sections, which it
// does once per reload.
class CountingMenu : public LeftViewController {
 public:
  // Counts first and then hands back the base class's answer unchanged, so the table is laid out
  // as with the plain menu.
  int numberOfSections(ui::TableView& table) override {
    ++sectionQuestions;
    return LeftViewController::numberOfSections(table);
  }
  // It runs on from the launch, so a test sets it to zero right before the step it measures.
  int sectionQuestions = 0;
};

// The launched application, onboarding and consent done, with its side
// menu (a counting one) in the drawer.
class SideMenuTest : public ShellFixture {
 protected:
  // The order matters. The scene is registered before the launch, so that the launch builds the
  // counting menu, and both settings are stored before it, so that neither onboarding nor consent
  // covers the menu. The events are cleared last, which leaves a test with only those it causes
  // itself.
  void SetUp() override {
    // Each building of this scene overwrites the menu member, also when a test instantiates the
    // scene again later. The factory holds a plain pointer to the fixture and so can only run
    // while that fixture lives.
    ui::Storyboard::registerScene(scenes::kMainStoryboard, scenes::kLeftViewController, [this] {
      menu = ui::ViewController::make<CountingMenu>();
      return menu;
    });
    defaults().set(prefs::kIsOnboardingFinished, true);
    defaults().set(prefs::kIsDsgvoAccepted, true);
    launch();
    drain();
    ASSERT_TRUE(menu);
    table = menu->tableView();
    events.clear();
  }

  // Shows these lists at once, as a reload would.
  void showApps(std::vector<AppMetaData> multi, std::vector<AppMetaData> single) {
    // Writes past the catalogue straight into the menu's lists. The next catalogue the menu reads
    // replaces them.
    menu->multiApps = std::move(multi);
    menu->singleApps = std::move(single);
    table->reloadData();
  }
  std::string cellText(ui::IndexPath indexPath) {
    auto cell = table->cellForRow(indexPath);
    // The marker keeps a missing cell apart from a cell with empty text, which some of the
    // language cases expect.
    return cell ? cell->textLabel()->text() : "<no cell>";
  }
  // Taps a row and lets what it queued run.
  void tap(ui::IndexPath indexPath) {
    // A failed assertion here leaves only this helper: the drain is skipped, but the calling test
    // goes on.
    ASSERT_TRUE(table->tapRow(indexPath));
    drain();
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }
  // The links opened since the last call.
  std::vector<std::string> opened() {
    // The application's list is not emptied between calls, so the index of the first unread entry
    // is kept. With one link already read and two in the list, only the second is returned, and a
    // further call returns nothing.
    const std::vector<ui::Url>& all = ui::Application::shared().openedUrls();
    std::vector<std::string> links;
    for (std::size_t i = openedSeen_; i < all.size(); ++i) links.push_back(all[i].absoluteString());
    openedSeen_ = all.size();
    return links;
  }
  // Null both when nothing is presented and when what is presented is no alert.
  std::shared_ptr<ui::AlertController> alertOnMenu() const {
    return std::dynamic_pointer_cast<ui::AlertController>(menu->presentedViewController());
  }
  void openMenu() {
    drawer()->openLeftView();
    // Moves the manual clock over the whole opening animation, so that the drawer counts as open
    // when this returns.
    advance(material::TransitionController::kTransitionDuration);
  }

  std::shared_ptr<CountingMenu> menu;
  // Taken once in SetUp, so it stays the launched menu's table even if the menu member is
  // overwritten.
  std::shared_ptr<ui::TableView> table;

 private:
  std::size_t openedSeen_ = 0;
};

TEST_F(SideMenuTest, AppSectionsShowOnlyWhenTheCatalogueHasBothKinds) {
  struct Case {
    int multi, single;
    int sections;
  };
  // Both lists must be non-empty for the two app sections to appear: {2, 0} stays at two sections
  // although it has two apps, and {1, 1} is the smallest case with four.
  const Case cases[] = {{0, 0, 2}, {2, 0, 2}, {0, 1, 2}, {1, 1, 4}, {2, 3, 4}};
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.multi << ", " << test.single);
    showApps(apps(test.multi, true), apps(test.single, false));
    ASSERT_EQ(table->numberOfSections(), test.sections);
    EXPECT_EQ(menu->sectionCount, test.sections);
    EXPECT_EQ(table->numberOfRows(0), 4);
    EXPECT_EQ(table->numberOfRows(1), 2);
    if (test.sections == 4) {
      EXPECT_EQ(table->numberOfRows(2), test.multi);
      EXPECT_EQ(table->numberOfRows(3), test.single);
      // The last row is the telling one: with two multi apps it is row 1 and reads "multi1".
      EXPECT_EQ(cellText({2, test.multi - 1}), "multi" + std::to_string(test.multi - 1));
      EXPECT_EQ(cellText({3, 0}), "single0");
    }
  }
}

TEST_F(SideMenuTest, RowsAndHeadersWearTheMenuLook) {
  // One app of each kind is the least that brings up sections 2 and 3, whose cells and headers are
  // checked below.
  showApps(apps(1, true), apps(1, false));
  EXPECT_EQ(menu->view()->backgroundColor(), screens::uiColor(engine::QuexColor::shared().yellow()));
  EXPECT_EQ(table->separatorStyle, ui::SeparatorStyle::None);

  const std::vector<std::string> titles{cellText({0, 0}), cellText({0, 1}), cellText({0, 2}),
                                        cellText({0, 3}), cellText({1, 0}), cellText({1, 1})};
  EXPECT_EQ(titles, (std::vector<std::string>{"Calculate Title", "History", "introduction", "privacyPolicy",
                                              "Discord", "Rate this App"}));
  auto cell = table->cellForRow({3, 0});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->reuseIdentifier(), scenes::kMenuCellId);
  EXPECT_EQ(cell->backgroundColor(), screens::uiColor(engine::QuexColor::shared().yellow()));
  EXPECT_EQ(cell->textLabel()->font, ui::Font::named("Avenir-Medium", 17));
  EXPECT_TRUE(cell->textLabel()->adjustsFontSizeToFitWidth);
  EXPECT_EQ(cell->textLabel()->textColor, screens::AppColor::darkText());

  // The first section has no header space, while the three others get 30 points each.
  EXPECT_EQ(table->rectForHeader(0).height(), 0);
  const std::pair<int, const char*> headers[] = {{1, " Visit us:"}, {2, " All in one:"}, {3, " Other apps:"}};
  for (const auto& [section, text] : headers) {
    SCOPED_TRACE(section);
    auto header = menu->viewForHeader(*table, section);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), (ui::Rect{0, 0, table->bounds().width(), 30}));
    EXPECT_EQ(header->backgroundColor(), ui::Color::rgb(1.0, 0.67, 0.0));
    ASSERT_EQ(header->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<ui::Label>(header->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), text);
    // The label is inset by 3 on the left and narrowed by the same 3, so it ends at the header's
    // right edge: a width of 320 would give 317.
    EXPECT_EQ(label->frame(), (ui::Rect{3, 0, table->bounds().width() - 3, 30}));
    EXPECT_EQ(label->font, ui::Font::named("Avenir-Medium", 16));
    EXPECT_EQ(table->rectForHeader(section).height(), 30);
  }
}

TEST_F(SideMenuTest, AppNamesFollowTheLocalesLanguageThenEnglish) {
  struct Case {
    const char* locale;
    std::map<std::string, std::string> names;
    const char* shown;
  };
  // The locale's language is tried first, then English, and there is no third choice: "fr_FR" with
  // only a German name shows an empty text, not "Potenzen".
  const Case cases[] = {
      {"de_DE", {{"de", "Potenzen"}, {"en", "Powers"}}, "Potenzen"},
      {"ja_JP", {{"de", "Potenzen"}, {"en", "Powers"}}, "Powers"},
      {"fr_FR", {}, ""},
      {"fr_FR", {{"de", "Potenzen"}}, ""},
      // Any language the locale names, not only those the content is written in.
      {"sw_KE", {{"sw", "Nguvu"}, {"en", "Powers"}}, "Nguvu"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.locale);
    // Set before the reload, so that the cell is filled under the new locale.
    setLocale(test.locale);
    AppMetaData named = app("x", true);
    named.appName = test.names;
    // The single app is only there because the multi section would be hidden without it.
    showApps({named}, apps(1, false));
    EXPECT_EQ(cellText({2, 0}), test.shown);
  }
}

TEST_F(SideMenuTest, AnAppRowOpensTheInstalledAppElseItsStorePage) {
  struct Case {
    bool proOpens, appOpens, storeValid;
    const char* opened;  // "" nothing
    bool hasApp;
  };
  // The links are tried in the order pro app, app, store page. The first two count as having the
  // app, while the store page, or no link at all, logs has_app as false.
  const Case cases[] = {
      {true, true, true, "powers-pro://", true},
      {false, true, true, "powers://", true},
      {false, false, true, "https://store.example/powers", false},
      {false, false, false, "", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.proOpens << test.appOpens << test.storeValid);
    ui::Application::shared().setCanOpenAnswer([&test](const ui::Url& url) {
      // Any scheme but these two is answered with no, https included. The third case still expects
      // the store page to open, so that link does not depend on this answer.
      return url.scheme() == "powers-pro" ? test.proOpens : url.scheme() == "powers" && test.appOpens;
    });
    AppMetaData powers = app("powers", false);
    // A second name beside the English one: the event is expected to carry "powers", the English
    // name.
    powers.appName["de"] = "Potenzen";
    if (!test.storeValid) powers.storeURLPro = "not a link";
    showApps(apps(1, true), {powers});
    events.clear();

    tap({3, 0});
    // The first character of an empty text is its terminating zero, so "" turns into an empty list
    // rather than a list with one empty link.
    EXPECT_EQ(opened(), test.opened[0] ? std::vector<std::string>{test.opened} : std::vector<std::string>{});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "Tapped App Link");
    EXPECT_EQ(events[0].parameters, (plist::Dictionary{{"has_app", plist::Value(test.hasApp)},
                                                       {"quexApp", plist::Value("powers")}}));
    // The row must not stay selected after the tap.
    EXPECT_FALSE(table->indexPathForSelectedRow());
  }

  // A pro link that is no link is skipped; a record without an English name
  // logs an empty one.
  ui::Application::shared().setCanOpenAnswer(nullptr);
  // The empty name leaves the record without an English entry. The two links are then set by hand,
  // so that the second one is reached only if the first is passed over.
  AppMetaData broken = app("", true);
  broken.appURLPro = "no link";
  broken.appURL = "https://web.example/app";
  showApps({broken}, apps(1, false));
  events.clear();
  tap({2, 0});
  EXPECT_EQ(opened(), std::vector<std::string>{"https://web.example/app"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].parameters, (plist::Dictionary{{"has_app", plist::Value(true)}, {"quexApp", plist::Value("")}}));

  // A row the list no longer has does nothing.
  menu->didSelectRow(*table, {3, 4});
  // Section 3 holds a single app, so row 4 is past its end. The events were not cleared, and the
  // one counted here is still that of the tap above.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(opened().empty());
}

TEST_F(SideMenuTest, CalculateRowPutsANewPageChainInAndDropsThePreviousOne) {
  openMenu();
  // Holding the launched root keeps it alive, so the later inequality compares two living objects
  // and not a reused address.
  const auto launched = drawer()->rootViewController();
  tap({0, 0});
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tapped_menu_calculate"});
  auto first = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(first);
  EXPECT_NE(first, launched);
  EXPECT_TRUE(drawer()->isLeftViewOpened());  // until the transition has run
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->isLeftViewOpened());

  auto tabs = std::dynamic_pointer_cast<screens::AppPageTabBarController>(first->rootViewController());
  ASSERT_TRUE(tabs);
  // Weak pointers watch the toolbar and both pages without keeping them alive.
  std::weak_ptr<ui::ViewController> firstToolbar = first, firstPage = tabs->viewControllers()[0],
                                    firstResult = tabs->viewControllers()[1];
  // The test's own strong references have to go, or the expiry checks at the end would fail
  // because of the test itself.
  first.reset();
  tabs.reset();

  openMenu();
  tap({0, 0});
  auto second = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(second);
  EXPECT_NE(second, firstToolbar.lock());
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  // Checked only after the clock and the queue have run, when the change to the second chain is
  // complete.
  EXPECT_TRUE(firstToolbar.expired());
  EXPECT_TRUE(firstPage.expired());
  EXPECT_TRUE(firstResult.expired());
}

TEST_F(SideMenuTest, HistoryRowShowsTheHistoryInsideTheSameToolbar) {
  openMenu();
  auto toolbar = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(toolbar);
  tap({0, 1});
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tapped_menu_history"});
  // The drawer's root stays the same object, and only the controller inside the toolbar is
  // exchanged. This differs from the calculate row, which replaces the whole chain.
  EXPECT_EQ(drawer()->rootViewController(), toolbar);
  EXPECT_TRUE(std::dynamic_pointer_cast<HistoryTableViewController>(toolbar->rootViewController()));
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  EXPECT_EQ(toolbar->toolbar()->title(), "History");
  EXPECT_EQ(toolbar->toolbar()->leftViews(), (std::vector<std::shared_ptr<ui::View>>{toolbar->menuButton}));

  // A drawer whose root is no toolbar keeps its root.
  auto plain = ui::ViewController::make();
  drawer()->transition(plain);
  advance(material::TransitionController::kTransitionDuration);
  events.clear();
  tap({0, 1});
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tapped_menu_history"});
  EXPECT_EQ(drawer()->rootViewController(), plain);
}

TEST_F(SideMenuTest, OutsideADrawerTheNavigationRowsOnlyLog) {
  // Built from the scene but never put into a drawer. The registered factory also points the menu
  // member at this instance, so the checks below use the drawer and the events instead.
  auto alone = ui::Storyboard::instantiateAs<LeftViewController>(scenes::kMainStoryboard, scenes::kLeftViewController);
  ASSERT_TRUE(alone);
  const auto root = drawer()->rootViewController();
  alone->didSelectRow(*alone->tableView(), {0, 0});
  alone->didSelectRow(*alone->tableView(), {0, 1});
  // Row 9 exists in neither section, so these two calls must log nothing and the two events come
  // from the valid rows.
  alone->didSelectRow(*alone->tableView(), {0, 9});
  alone->didSelectRow(*alone->tableView(), {1, 9});
  drain();
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"tapped_menu_calculate", "tapped_menu_history"}));
  EXPECT_EQ(drawer()->rootViewController(), root);
}

TEST_F(SideMenuTest, IntroductionRowShowsTheOnboardingAgainAndPrivacyRowTheConsent) {
  // SetUp stored this setting as true. Without removing it, the check after the onboarding would
  // pass even if finishing wrote nothing.
  defaults().remove(prefs::kIsOnboardingFinished);
  openMenu();
  tap({0, 2});
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tapped_onboarding"});
  auto onboarding = std::dynamic_pointer_cast<platform::onboard::OnboardViewController>(menu->presentedViewController());
  ASSERT_TRUE(onboarding);
  EXPECT_EQ(onboarding->modalPresentationStyle, ui::ModalPresentationStyle::FormSheet);
  EXPECT_EQ(onboarding->pageItems().size(), 5u);
  for (int page = 0; page < 5; ++page) onboarding->advance();
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_TRUE(onboarding->isFinished());
  EXPECT_FALSE(menu->presentedViewController());
  EXPECT_TRUE(defaults().boolean(prefs::kIsOnboardingFinished));

  events.clear();
  // Taps the table directly, because the tap helper drains the queue and the dialog would be up
  // before its absence could be checked.
  ASSERT_TRUE(table->tapRow({0, 3}));
  EXPECT_EQ(eventNames(), std::vector<std::string>{"tapped_privacy_policy"});
  EXPECT_FALSE(menu->presentedViewController());  // the dialog waits for the main queue
  drain();
  auto alert = alertOnMenu();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "dsgvoTitlePro");
}

TEST_F(SideMenuTest, ContactRowsNeedTheInternet) {
  struct Case {
    int row;
    bool online;
    const char* event;
    const char* opened;  // "" nothing
  };
  // The tap is logged with or without a connection. Only the online cases open a link, and the
  // offline ones show an alert instead.
  const Case cases[] = {
      {0, false, "tapped_discord", ""},
      {0, true, "tapped_discord", links::kCommunityInvitation},
      {1, false, "tapped_rate_app", ""},
      {1, true, "tapped_rate_app", "https://store.pellor.example/app/pellor-pro/rate"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.row << test.online);
    probe->setOnline(test.online);
    events.clear();
    tap({1, test.row});
    // Only the first event is compared, so further events after it would not fail the test.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, test.event);
    EXPECT_EQ(opened(), test.opened[0] ? std::vector<std::string>{test.opened} : std::vector<std::string>{});
    auto alert = alertOnMenu();
    EXPECT_EQ(static_cast<bool>(alert), !test.online);
    if (alert) {
      EXPECT_EQ(alert->alertTitle(), "noInternet");
      // Closing the alert must not open the link after all, and it leaves the menu with nothing
      // presented for the next case.
      ASSERT_TRUE(alert->tap("OK"));
      advance(material::TransitionController::kTransitionDuration);
      EXPECT_TRUE(opened().empty());
      EXPECT_FALSE(menu->presentedViewController());
    }
  }
}

TEST_F(SideMenuTest, ANewCatalogueOrAnActivationReloadsTheMenuOnce) {
  EXPECT_EQ(table->numberOfSections(), 4);  // the package's catalogue
  // Activating only puts the new content in place. The menu's lists change with the loadApps call
  // below.
  activate(catalogueSource({app("A", true), app("B", true), app("C", false)}));
  menu->sectionQuestions = 0;

  manager().loadApps(*service);  // announces the catalogue
  // The lists are replaced during the call itself, while the table follows later. Until the queue
  // is drained the two can differ.
  ASSERT_EQ(menu->multiApps.size(), 2u);
  EXPECT_EQ(menu->singleApps.size(), 1u);
  EXPECT_EQ(menu->sectionQuestions, 0);  // the table reloads on the main queue
  // Drains the main queue alone, so that nothing else can add a reload to the count.
  queue.drain();
  EXPECT_EQ(menu->sectionQuestions, 1);
  EXPECT_EQ(cellText({2, 1}), "B");
  EXPECT_EQ(cellText({3, 0}), "C");

  activate(catalogueSource({app("D", false)}));
  manager().loadApps(*service);
  ui::Application::shared().resignActive();
  // The menu is told of the activation as well as of the catalogue, so more than one reload may be
  // queued. That is why at least one is asked for below.
  ui::Application::shared().becomeActive();
  EXPECT_TRUE(menu->multiApps.empty());
  menu->sectionQuestions = 0;
  queue.drain();
  EXPECT_GE(menu->sectionQuestions, 1);
  // With only the single app "D" the multi list is empty, so both app sections disappear.
  EXPECT_EQ(table->numberOfSections(), 2);
}

TEST_F(SideMenuTest, AMenuThatGoesStopsListening) {
  menu->viewWillDisappear(false);
  activate(catalogueSource({app("D", false)}));
  manager().loadApps(*service);
  // The new catalogue has no multi app, so a list that is still filled shows that the announcement
  // did not reach the menu.
  EXPECT_FALSE(menu->multiApps.empty());

  // Back again, it reads what it missed.
  menu->viewWillAppear(false);
  // The lists are read again while the view appears, before the queue runs. The table catches up
  // only with the drain.
  EXPECT_TRUE(menu->multiApps.empty());
  queue.drain();
  EXPECT_EQ(table->numberOfSections(), 2);

  // A menu that is gone is not called by a later post.
  auto other = ui::ViewController::make<CountingMenu>();
  // This menu starts listening and is then destroyed without viewWillDisappear. No expectation
  // follows, since the test passes if the later announcement runs without touching it.
  other->viewWillAppear(false);
  other.reset();
  manager().loadApps(*service);
  queue.drain();
}

// The first start of a new user, with the example's remote content.
using MainRoadTest = ShellFixture;

TEST_F(MainRoadTest, FromTheFirstStartThroughTheMenuToARestoredExample) {
  std::ifstream example(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/remote-config.example.json");
  std::stringstream text;
  text << example.rdbuf();
  // The content has to be in place before the launch, whose first activation fetches it.
  writeSource(text.str());
  launch();
  drain();

  // The consent dialog over the onboarding, then the onboarding itself.
  auto onboarding =
      std::dynamic_pointer_cast<platform::onboard::OnboardViewController>(drawer()->presentedViewController());
  ASSERT_TRUE(onboarding);
  // The consent is presented by the onboarding and the onboarding by the drawer, so the consent is
  // answered first.
  auto consent = std::dynamic_pointer_cast<ui::AlertController>(onboarding->presentedViewController());
  ASSERT_TRUE(consent);
  ASSERT_TRUE(consent->tap("dsgvoAccept"));
  drain();
  // The limit of ten ends the loop if the onboarding never finishes, and the assertion below then
  // reports it.
  for (int page = 0; page < 10 && !onboarding->isFinished(); ++page) onboarding->advance();
  ASSERT_TRUE(onboarding->isFinished());
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->presentedViewController());
  EXPECT_TRUE(defaults().boolean(prefs::kIsOnboardingFinished));
  EXPECT_TRUE(defaults().boolean(prefs::kIsDsgvoAccepted));

  // The activation's fetch brought the example's catalogue into the menu.
  auto menu = delegate->leftViewController();
  auto table = menu->tableView();
  // Four sections mean that the example's catalogue holds apps of both kinds.
  ASSERT_EQ(table->numberOfSections(), 4);
  ASSERT_EQ(table->numberOfRows(3), 2);
  EXPECT_EQ(table->cellForRow({3, 1})->textLabel()->text(), "Pellor: Equations");

  // Kept so that the chain created by the history tap can be told apart from the launched one.
  auto toolbar = delegate->appToolbarController();
  ASSERT_TRUE(toolbar->menuButton->tap());
  advance(material::TransitionController::kTransitionDuration);
  ASSERT_TRUE(drawer()->isLeftViewOpened());
  ASSERT_TRUE(table->tapRow({0, 1}));
  advance(material::TransitionController::kTransitionDuration);
  drain();
  EXPECT_FALSE(drawer()->isLeftViewOpened());
  auto history = std::dynamic_pointer_cast<HistoryTableViewController>(toolbar->rootViewController());
  ASSERT_TRUE(history);
  history->tableView()->layoutIfNeeded();
  ASSERT_TRUE(history->tableView()->tapRow({0, 0}));
  advance(material::TransitionController::kTransitionDuration);
  drain();

  auto chain = std::dynamic_pointer_cast<AppToolbarController>(drawer()->rootViewController());
  ASSERT_TRUE(chain);
  // Tapping a history entry puts a new toolbar chain into the drawer, whereas opening the history
  // kept the old one.
  EXPECT_NE(chain, toolbar);
  auto tabs = std::dynamic_pointer_cast<screens::AppPageTabBarController>(chain->rootViewController());
  ASSERT_TRUE(tabs);
  auto page = std::dynamic_pointer_cast<screens::CalculateViewController>(tabs->viewControllers()[0]);
  ASSERT_TRUE(page);
  // Asking for the view makes the page build it, so that its controls exist before they are read.
  page->view();
  // The entry must bring back the segment, the operator and the fields together. The fraction and
  // the negative coefficient are compared as the text the fields show.
  EXPECT_EQ(page->segmentedControl.lock()->selectedSegmentIndex(), 4);
  EXPECT_EQ(page->selectedOperatorIndex(), 3);
  EXPECT_EQ(page->visibleFields(keys::kExponent2Field).front()->text(), "2/3");
  EXPECT_EQ(page->visibleFields(keys::kCoefficient1Field).front()->text(), "-1");

  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  // The events were never cleared in this test and include those of the start, so they are counted
  // by name instead of compared as a whole list.
  EXPECT_EQ(std::count(names.begin(), names.end(), "tapped_menu_history"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tapped_history_item"), 1);
}

}  // namespace
}  // namespace shell
