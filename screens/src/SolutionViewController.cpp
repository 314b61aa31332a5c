/*
 * Runs the result page: a table of solution steps, charts and tutorial videos, with floating
 * buttons for the manual and for sharing. showSolution finds the page in the caller's tabs, fills
 * its members and selects its tab; viewWillAppear brings buttons, footer, videos and table up to
 * date. The table callbacks work from solutionSteps, chartSteps and videoUrlStrings, so a change
 * to these needs a reload. share captures the table as one picture in a coroutine and offers it in
 * a sheet. clearAll, run on a notification, empties the page and returns to the first tab.
 */
#include "screens/SolutionViewController.h"

#include "ControlActions.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "content/Lookups.h"
#include "content/Names.h"
#include "content/ProcessContext.h"
#include "content/RemoteConfigManager.h"
#include "dialogs/ManualViewController.h"
#include "dialogs/VideoCollectionTableViewCell.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/ColorManager.h"
#include "screenkit/ScreensState.h"
#include "screenkit/ViewControllerHelpers.h"
#include "screenkit/ViewManager.h"
#include "screens/ChartTableViewCell.h"
#include "screens/Screenshot.h"
#include "screens/StepCells.h"

namespace screens {

namespace ui = platform::ui;
namespace material = platform::material;

namespace {

std::string localized(const char* key) { return platform::Bundle::main()->localizedString(key); }

// The scene's layout: the floating buttons sit in the lower right corner,
// the manual button above the share button, over the table.
constexpr double kButtonSize = 56;
constexpr double kButtonMargin = 16;
constexpr double kButtonSpacing = 12;
constexpr int kButtonThemeTag = 103;
constexpr double kManualTitleSize = 22;

}  // namespace

SolutionViewController::SolutionViewController() {
  // Registered before the view exists, since viewDidLoad passes the nib names to the table.
  ChartTableViewCell::registerNib();
  shell::registerVideoCollectionNibs();
  setupTabItem();
}

void SolutionViewController::registerScene() {
  ui::Storyboard::registerScene(shell::scenes::kSolutionStoryboard, shell::scenes::kSolutionViewController,
                                [] { return ui::ViewController::make<SolutionViewController>(); });
}

// Called again from viewDidLoad and viewWillAppear, so that the flag follows whether there are
// steps.
void SolutionViewController::setupTabItem() {
  screens::setupTabItem(*this, localized(shell::texts::kResult), !solutionSteps.empty());
}

// The scene: the table fills the page above the banner background, which
// sits on the bottom edge (no height while there are no banners).
void SolutionViewController::loadView() {
  const ui::Rect screen = ui::Screen::main().bounds;
  auto root = ui::View::make(screen);
  root->setBackgroundColor(ui::Color::systemBackground());
  root->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;

  auto banner = ui::View::make(ui::Rect{0, screen.height(), screen.width(), 0});
  banner->translatesAutoresizingMaskIntoConstraints = false;
  auto table = ui::View::make<ui::TableView>(screen);
  table->translatesAutoresizingMaskIntoConstraints = false;
  table->setBackgroundColor(ui::Color::systemBackground());
  table->separatorStyle = ui::SeparatorStyle::None;
  SolutionStepTableViewCell::registerPrototype(*table);

  auto share = ui::View::make<material::FABButton>(material::Icon::share());
  auto manual = ui::View::make<material::FABButton>();
  manual->setTitle("?", ui::ControlState::Normal);
  manual->titleLabel()->font = ui::Font::systemFont(kManualTitleSize, ui::FontWeight::Bold);
  for (const auto& button : {share, manual}) {
    button->tag = kButtonThemeTag;
    button->translatesAutoresizingMaskIntoConstraints = false;
  }

  root->addSubview(table);
  root->addSubview(banner);
  root->addSubview(manual);
  root->addSubview(share);

  // The kit reads a constraint between siblings both ways, the later one
  // winning: the table and the buttons hang from the banner's bottom edge
  // (it has no height), and the banner's own constraint to the page comes
  // last so that it decides where the banner sits.
  auto bottom = root->bottomAnchor().constraintEqualTo(banner->bottomAnchor());
  // share spans 16 to 72 points above the banner's bottom edge. manual's bottom edge is 16 + 56 +
  // 12 = 84 points above it, which leaves a gap of 12 between the buttons. The inequality on the
  // root's trailing edge looks redundant next to the equality, but viewDidLoad searches for it and
  // aborts if it finds none.
  ui::LayoutConstraint::activate({
      table->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      table->topAnchor().constraintEqualTo(root->topAnchor()),
      table->bottomAnchor().constraintEqualTo(banner->bottomAnchor()),
      table->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
      root->trailingAnchor().constraintGreaterThanOrEqualTo(table->trailingAnchor()),
      banner->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      banner->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
      banner->heightAnchor().constraintEqualToConstant(0),
      share->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -kButtonMargin),
      share->bottomAnchor().constraintEqualTo(banner->bottomAnchor(), -kButtonMargin),
      share->widthAnchor().constraintEqualToConstant(kButtonSize),
      share->heightAnchor().constraintEqualToConstant(kButtonSize),
      manual->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -kButtonMargin),
      manual->bottomAnchor().constraintEqualTo(banner->bottomAnchor(), -kButtonMargin - kButtonSize - kButtonSpacing),
      manual->widthAnchor().constraintEqualToConstant(kButtonSize),
      manual->heightAnchor().constraintEqualToConstant(kButtonSize),
      bottom,
  });

  // The members have to be set before viewDidLoad, which uses the table and the share button
  // without a check.
  tableView = table;
  shareButton = share;
  manualButton = manual;
  bannerBackgroundView = banner;
  bottomBannerConstraint = bottom;
  const auto self = std::static_pointer_cast<SolutionViewController>(shared_from_this());
  connect(*manual, self, &SolutionViewController::presentManual);
  connect(*share, self, &SolutionViewController::share);
  setView(root);
}

void SolutionViewController::viewDidLoad() {
  AdHandlingViewController::viewDidLoad();
  auto self = std::static_pointer_cast<SolutionViewController>(shared_from_this());
  tableView->dataSource = self;
  tableView->delegate = self;
  tableView->registerNib(kChartTableViewCellNib, kChartCellId);
  tableView->registerNib(shell::scenes::kVideoCollectionTableViewCellNib,
                         shell::scenes::kVideoCollectionTableViewCellId);
  shareButton->setImage(material::Icon::share());
  setupTabItem();

  // The page may go before the context's centre (a restored calculation
  // brings a new page chain): the first post after that ends the
  // registration. Its owner key lives in the block, so no later object can
  // come to share it.
  std::weak_ptr<SolutionViewController> weak = self;
  platform::NotificationCenter& center = shell::ProcessContext::current().notificationCenter();
  auto owner = std::make_shared<char>();
  center.addObserver(owner.get(), shell::notifications::kClearCurrentCalculation,
                     [weak, owner, &center](const platform::Notification&) {
                       if (auto page = weak.lock()) {
                         page->clearAll();
                       } else {
                         center.removeObserver(owner.get());
                       }
                     });

  // Looks for the constraint with the table's trailing edge on its second side, which is the
  // inequality from loadView; the equality has the table on its first side and does not match. The
  // method returns from inside the loop, so new setup code has to go above it.
  for (const auto& constraint : view()->constraints()) {
    if (constraint->secondItem() == tableView && constraint->secondAttribute() == ui::LayoutAttribute::Trailing) {
      constraint->constant = kTableTrailingConstant;
      view()->setNeedsLayout();
      view()->layoutIfNeeded();
      return;
    }
  }
  // Our own scene always holds the constraint; a page without it is broken.
  std::fprintf(stderr, "Fatal error: %s\n", kMissingTrailingConstraint);
  std::abort();
}

void SolutionViewController::viewWillAppear(bool animated) {
  AdHandlingViewController::viewWillAppear(animated);
  ColorManager::themeSubviews(*view());
  if (auto manual = manualButton.lock()) manual->setHidden(!manualImageName || manualImageName->empty());
  shareButton->setHidden(solutionSteps.empty());
  setupTabItem();
  // Fetched before the reload below, because the links decide whether there is a video section.
  videoUrlStrings = shell::RemoteConfigManager::shared().videoTutorialLinks(shell::fromRaw(kVideoCalculatorType));
  // An empty footer a quarter as high as the table adds room to scroll. A table 800 high gets 200,
  // more than the 140 that the two buttons reach up, so the last row can be moved clear of them.
  tableView->setTableFooterView(ui::View::make(ui::Rect{0, 0, 0, tableView->frame().height() / 4}));
  tableView->reloadData();
  if (bannerView) bannerView->setHidden(true);
  // The root's bottom equals the banner's bottom plus this constant, so an inset of 34 lifts the
  // banner by 34, and the table and the buttons, tied to it, move with it.
  if (bottomBannerConstraint) bottomBannerConstraint->constant = bottomSafeAreaInset();
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  if (auto toolbar = material::toolbarController(*this)) {
    toolbar->toolbar()->setTitle(localized(shell::texts::kCalculateTitle));
  }
}

void SolutionViewController::showSolution(ui::ViewController& caller, const std::optional<std::vector<Step>>& steps,
                                          const std::optional<std::vector<ChartRow>>& charts,
                                          const std::optional<std::string>& manualImageName,
                                          const std::optional<std::map<int, double>>& configuredRowHeight,
                                          double rowHeight) {
  const std::shared_ptr<material::TabsController> tabs = material::tabsController(caller);
  // The page is expected as the second tab. With fewer tabs, another type of page there or no
  // steps, the call does nothing and the old solution stays.
  if (!tabs || tabs->viewControllers().size() < 2) return;
  auto page = std::dynamic_pointer_cast<SolutionViewController>(tabs->viewControllers()[1]);
  if (!page || !steps) return;
  // Asking for the view loads it if needed; until then tableView is not set, and the lines below
  // rely on it.
  page->view();
  page->solutionSteps = *steps;
  page->tableView->reloadData();
  // A call without charts clears those of the previous solution.
  page->chartSteps = charts.value_or(std::vector<ChartRow>{});
  page->manualImageName = manualImageName;
  page->configuredRowHeight = configuredRowHeight;
  page->tableView->rowHeight = rowHeight;
  page->scrollToTop();
  // The tab is switched last, when the page has its data; viewWillAppear reloads the table again,
  // with the charts and row heights that were set after the reload above.
  tabs->select(1);
}

void SolutionViewController::scrollToTop() {
  if (tableView && tableView->numberOfSections() > 0 && tableView->numberOfRows(0) > 0) {
    tableView->scrollToRow({0, 0}, ui::ScrollPosition::Top, false);
  }
}

void SolutionViewController::clearAll() {
  // Scrolls while the rows are still there; once the steps are gone, scrollToTop finds no row to
  // go to.
  scrollToTop();
  solutionSteps.clear();
  if (tableView) tableView->reloadData();
  chartSteps.clear();
  screens::setupTabItem(*this, localized(shell::texts::kResult), false);
  manualImageName.reset();
  if (tableView) {
    // The footer would leave empty scroll space on a cleared page; viewWillAppear puts a new one
    // in.
    tableView->setTableFooterView(nullptr);
    tableView->reloadData();
  }
  if (auto tabs = material::tabsController(*this)) tabs->select(0);
}

void SolutionViewController::presentManual() {
  if (!manualImageName || manualImageName->empty()) return;
  auto manual = ui::ViewController::make<shell::ManualViewController>();
  manual->modalPresentationStyle = ui::ModalPresentationStyle::PageSheet;
  manual->imageName = *manualImageName;
  present(manual, true);
}

void SolutionViewController::share() {
  platform::plist::Array logged(solutionSteps.begin(), solutionSteps.end());
  measurement::RUZIzaverido::logEventWithName(
      shell::events::kQuexTappedShare,
      platform::plist::Dictionary{
          {shell::events::kParamSolutionSteps, std::move(logged)},
          {shell::events::kParamSolutionStepsCount, static_cast<std::int64_t>(solutionSteps.size())}});
  // The task gets a shared pointer, so the page lives until the capture is finished, even if it
  // leaves the screen before that.
  auto self = std::static_pointer_cast<SolutionViewController>(shared_from_this());
  ui::startOnMainActor([self] { return shareTask(self); });
}

// The sheet is asked for twice, by the alert's OK and at the end of the
// capture, and comes up once, after both: an empty list shows nothing, and
// a request that finds the alert (or the sheet) still up is passed over.
ui::MainActorTask SolutionViewController::shareTask(std::shared_ptr<SolutionViewController> page) {
  // Comes before the flag and the overlay are set, so leaving here has nothing to undo.
  if (page->solutionSteps.empty()) co_return;
  ScreensState::current().isTakingScreenshot = true;
  ViewManager::showLoadingOverlayAsync();
  // Shared between this coroutine and the OK action: the action is made now but has to see a
  // picture that is added later.
  auto images = std::make_shared<std::vector<std::shared_ptr<const ui::Image>>>();
  std::weak_ptr<SolutionViewController> weak = page;
  // The page is held weakly, since the page presents the alert and a strong pointer in its action
  // could keep both alive.
  ui::AlertAction ok{shell::texts::kOk, ui::AlertActionStyle::Default, [weak, images](const ui::AlertAction&) {
                       if (auto shown = weak.lock()) shown->presentShareSheet(*images);
                     }};
  showAlert(*page, localized(shell::texts::kSharingImageQualityTitle),
            localized(shell::texts::kSharingImageQualityText), {ok});
  // The alert may still be up while this waits. A failed capture adds nothing, so the list stays
  // empty and no sheet appears.
  if (std::shared_ptr<const ui::Image> image = co_await longTableScreenshot(page->tableView)) {
    images->push_back(std::move(image));
  }
  ViewManager::removeLoadingOverlayAsync();
  ScreensState::current().isTakingScreenshot = false;
  page->presentShareSheet(*images);
}

void SolutionViewController::presentShareSheet(const std::vector<std::shared_ptr<const ui::Image>>& images) {
  if (images.empty() || presentedViewController()) return;
  auto sheet = ui::ViewController::make<ui::ActivityViewController>(images);
  if (ui::Screen::main().idiom == ui::UserInterfaceIdiom::Pad) {
    // On an iPad the sheet is shown as a popover and needs an anchor; this one is a strip 50 high
    // that starts at the view's bottom edge.
    const std::shared_ptr<ui::PopoverPresentationController> popover = sheet->popoverPresentationController();
    const ui::Rect bounds = view()->bounds();
    popover->sourceView = view();
    popover->sourceRect = {0, bounds.height(), bounds.width(), 50};
  }
  present(sheet, true);
}

bool SolutionViewController::isVideoSection(int section) const {
  // The videos come last, so their index depends on the charts: with steps and links they are
  // section 1 without charts and section 2 with them. Section 0 is ruled out because it belongs to
  // the steps even when it is the last one.
  return section != 0 && !videoUrlStrings.empty() && section == sectionCount() - 1;
}

int SolutionViewController::sectionCount() const {
  // The steps have a section even when there are none, and charts add a second one. Links without
  // steps add no section.
  const int base = chartSteps.empty() ? 1 : 2;
  return base + (!solutionSteps.empty() && !videoUrlStrings.empty() ? 1 : 0);
}

int SolutionViewController::numberOfSections(ui::TableView&) { return sectionCount(); }

int SolutionViewController::numberOfRows(ui::TableView&, int section) {
  if (section == 0) return static_cast<int>(solutionSteps.size());
  if (isVideoSection(section)) return 1;
  return static_cast<int>(chartSteps.size());
}

std::optional<double> SolutionViewController::heightForRow(ui::TableView&, ui::IndexPath indexPath) {
  // A height configured for a step's row number goes before anything else; a step without one gets
  // no value here, which leaves its height to the table.
  if (indexPath.section == 0 && configuredRowHeight) {
    if (auto found = configuredRowHeight->find(indexPath.row); found != configuredRowHeight->end()) {
      return found->second;
    }
  }
  // Tested before section 1 below, because without charts the videos are section 1.
  if (isVideoSection(indexPath.section)) return shell::videoRowHeight();
  if (indexPath.section != 1) return std::nullopt;
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(chartSteps.size())) return std::nullopt;
  return ChartTableViewCell::rowHeight(chartSteps[static_cast<std::size_t>(indexPath.row)], view()->frame().width());
}

std::shared_ptr<ui::TableViewCell> SolutionViewController::cellForRow(ui::TableView& table, ui::IndexPath indexPath) {
  if (indexPath.section == 0) {
    auto cell = std::dynamic_pointer_cast<SolutionStepTableViewCell>(
        table.dequeueReusableCell(shell::scenes::kSolutionStepCellId));
    const Step& step = solutionSteps.at(static_cast<std::size_t>(indexPath.row));
    const auto title = step.find("title");
    // A step without a title, or with one that is not a string, gets an empty text.
    const std::string* text = title == step.end() ? nullptr : title->second.string();
    cell->configure(text ? *text : std::string());
    cell->configureFormula(step);
    return cell;
  }
  if (isVideoSection(indexPath.section)) {
    auto cell = std::dynamic_pointer_cast<shell::VideoCollectionTableViewCell>(
        table.dequeueReusableCell(shell::scenes::kVideoCollectionTableViewCellId));
    cell->videoUrlStringArray = videoUrlStrings;
    if (cell->videoCollectionView) cell->videoCollectionView->reloadData();
    return cell;
  }
  auto cell = std::dynamic_pointer_cast<ChartTableViewCell>(table.dequeueReusableCell(kChartCellId));
  // A reused cell may still have the background that longTableScreenshot gave it; this takes it
  // off.
  cell->setBackgroundColor(std::nullopt);
  cell->configure(chartSteps.at(static_cast<std::size_t>(indexPath.row)), *view());
  return cell;
}

void SolutionViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, ui::IndexPath indexPath) {
  if (indexPath.section != 1 || chartSteps.empty()) return;
  auto chart = ui::viewCast<ChartTableViewCell>(cell.shared_from_this());
  if (!chart) return;
  // The block holds the cell by shared pointer, so the cell still exists when the delay is over.
  ui::mainQueue().asyncAfter(kChartAnimationDelay, [chart] { chart->animateCharts(); });
}

}  // namespace screens
