#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/AdHandlingViewController.h"
#include "engine/ChartData.h"
#include "platform/foundation/Plist.h"
#include "platform/material/Material.h"
#include "platform/ui/Image.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/MainActorTask.h"
#include "platform/ui/TableView.h"

namespace screens {

// The result page, second page of the tab controller: the steps of the last
// calculation one per row, an optional section of chart rows, and below the
// steps a row of tutorial videos; floating buttons to share and to open the
// manual. Its tab is enabled only while it has steps. It keeps its own copy
// of what it is handed.
//
// Made by the scene "SolutionViewController" of the storyboard of that name
// (registerScene()). Main thread only.
class SolutionViewController : public shell::AdHandlingViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate {
 public:
  using Step = platform::plist::Dictionary;
  using ChartRow = std::vector<engine::ChartDataRef>;

  // The calculator type of this application in the tutorial-video data.
  static constexpr int kVideoCalculatorType = 18;
  // The constant the page gives the table's trailing constraint. The scene
  // holds that constraint as a limit (the table may reach at most this far
  // past the page's edge) and pins the table to the page's width, so every
  // row, the video row's buttons included, lies on the screen; a formula
  // wider than its row scrolls sideways in it.
  static constexpr double kTableTrailingConstant = -50;
  static constexpr double kChartAnimationDelay = 0.5;
  static constexpr const char* kMissingTrailingConstraint =
      "Der trailing Constraint der tableView wurde nicht gefunden.";

  SolutionViewController();
  std::string className() const override { return "SolutionViewController"; }

  // Puts the scene in the kit's storyboard registry.
  static void registerScene();

  // Hands a solution from `caller` to the result page of the tabs
  // controller hosting it (its page 1), then selects that page. Nothing
  // without a tabs controller, with a page 1 of another class, or without
  // steps. Absent charts count as none.
  static void showSolution(platform::ui::ViewController& caller, const std::optional<std::vector<Step>>& steps,
                           const std::optional<std::vector<ChartRow>>& charts,
                           const std::optional<std::string>& manualImageName,
                           const std::optional<std::map<int, double>>& configuredRowHeight, double rowHeight);
  // Empties the page, disables its tab and goes back to the first page.
  void clearAll();
  // Presents the manual with `manualImageName` as a page sheet, when there
  // is a name.
  void presentManual();
  // The share button: logs the tap, then captures the whole table as one
  // image on the main queue (an alert about the image quality on screen
  // meanwhile) and offers it in the share sheet once the capture has ended
  // and the alert is confirmed. With no steps, only the event.
  void share();
  // The share sheet with the images, from this page; nothing for none. On a
  // pad a popover along the page's bottom edge.
  void presentShareSheet(const std::vector<std::shared_ptr<const platform::ui::Image>>& images);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Table.
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::optional<double> heightForRow(platform::ui::TableView&, platform::ui::IndexPath indexPath) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                          platform::ui::IndexPath indexPath) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell& cell,
                       platform::ui::IndexPath indexPath) override;

  // Outlets, connected by the scene.
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::material::FABButton> shareButton;
  std::weak_ptr<platform::material::FABButton> manualButton;
  std::weak_ptr<platform::ui::View> bannerBackgroundView;
  std::shared_ptr<platform::ui::LayoutConstraint> bottomBannerConstraint;

  std::optional<std::map<int, double>> configuredRowHeight;
  std::optional<std::string> manualImageName;
  std::vector<Step> solutionSteps;
  std::vector<ChartRow> chartSteps;
  std::vector<std::string> videoUrlStrings;

 private:
  int sectionCount() const;
  // The last section, when it is not the first and there are video links.
  bool isVideoSection(int section) const;
  void setupTabItem();
  void scrollToTop();
  static platform::ui::MainActorTask shareTask(std::shared_ptr<SolutionViewController> page);
};

}  // namespace screens
