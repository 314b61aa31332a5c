#pragma once

#include <memory>
#include <string>
#include <vector>

#include "content/RemoteContent.h"
#include "platform/ui/TableView.h"

namespace shell {

// The side menu, the drawer's left page: the main rows (calculate, history,
// introduction, privacy policy), the contact rows (community channel,
// rating) and, when the catalogue has both kinds, the maker's multi-purpose
// apps and its other apps. A tap logs its event and runs the row's action.
//
// From its first appearance until it disappears it follows the catalogue
// announcements and the application's activations. Main thread, except
// didUpdateMenu, which may run on the thread that announced the catalogue.
class LeftViewController : public platform::ui::TableViewController {
 public:
  LeftViewController();
  std::string className() const override { return "LeftViewController"; }

  // The section count the table was last given ("numberOfSections" is the
  // data source's question, so the answer keeps another name).
  int sectionCount = 1;
  const std::vector<std::string> mainSectionRows;
  const std::vector<std::string> contactSectionRows;
  // The catalogue as last read from the remote-config manager.
  std::vector<AppMetaData> multiApps;
  std::vector<AppMetaData> singleApps;

  void viewDidLoad() override;
  // Follows the announcements and re-reads the catalogue, so one announced
  // while the menu was away is shown too.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Re-reads both lists on the calling thread and reloads the table on the
  // main queue, if the menu is still there then.
  void didUpdateMenu();

  // 4 when both app lists have entries, else 2.
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                          platform::ui::IndexPath indexPath) override;
  std::shared_ptr<platform::ui::View> viewForHeader(platform::ui::TableView& table, int section) override;
  void didSelectRow(platform::ui::TableView& table, platform::ui::IndexPath indexPath) override;

  // The name a catalogue record shows: its name in the locale's language,
  // else in English, else empty.
  static std::string displayName(const AppMetaData& app);

  static constexpr double kRowFontSize = 17;
  static constexpr double kHeaderFontSize = 16;
  static constexpr double kHeaderHeight = 30;
  static constexpr double kHeaderTextInset = 3;

 private:
  void mainRowAction(int row);
  void contactRowAction(int row);
  // Opens the app when it is installed, else its store page; logs which.
  static void appRowAction(const std::vector<AppMetaData>& apps, int row);
  void stopObserving();

  // Identifies this menu's registrations on the centre; held by them too.
  std::shared_ptr<char> observerToken_;
};

// The menu's scene "LeftViewController" in "Main".
void registerSideMenu();

}  // namespace shell
