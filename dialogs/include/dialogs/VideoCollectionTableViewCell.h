#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/material/Material.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

namespace shell {

// The row of tutorial videos under a result's steps: a title, a strip of
// players (one per link), a privacy button whose padlock shows the video
// consent, a manual button for the video introduction, and, until the
// consent is given, a locking view with an unlock button over the strip.
// Made from the nib "VideoCollectionTableViewCell". Main thread.
//
// A page shows it by registering the nib for its table, assigning the links
// to `videoUrlStringArray`, reloading `videoCollectionView`, and giving the
// row the height videoRowHeight().
class VideoCollectionTableViewCell : public platform::ui::TableViewCell,
                                     public platform::ui::CollectionViewDataSource,
                                     public platform::ui::CollectionViewDelegateFlowLayout {
 public:
  std::string className() const override { return "VideoCollectionTableViewCell"; }

  // Outlets.
  std::shared_ptr<platform::ui::View> lockingView;
  std::shared_ptr<platform::ui::Button> unlockButton;
  std::shared_ptr<platform::ui::Label> titleLabel;
  std::shared_ptr<platform::material::FABButton> privacyButton;
  std::shared_ptr<platform::material::FABButton> manualButton;
  std::shared_ptr<platform::ui::CollectionView> videoCollectionView;

  // The links shown, one strip cell each.
  std::vector<std::string> videoUrlStringArray;

  // Texts, the lock state from the stored video consent, styling, and the
  // strip's cells. The lock state is read only here.
  void awakeFromNib() override;

  // The strip's data source and layout.
  int numberOfItems(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItem(
      platform::ui::CollectionView&, platform::ui::IndexPath indexPath) override;
  // A square of 0.95 times the strip's current height.
  std::optional<platform::ui::Size> sizeForItem(platform::ui::CollectionView&,
                                                platform::ui::IndexPath) override;

  // The buttons' actions: the video consent from the key window's root
  // (unlocking on Accept, or locking on Decline), and the video introduction.
  void tappedLockingViewButton();
  void tappedPrivacyButton();
  void tappedManualButton();

  void unlockVideos();
  void lockVideos();
  // The five pages of the video introduction, as a form sheet from the key
  // window's root; finishing them records a finished onboarding.
  void presentVideoOnboarding();

  void layoutSubviews() override;

 private:
  void showLock(bool locked);
};

// Registers the nibs of the row and of its strip cells (again is harmless).
void registerVideoCollectionNibs();

// The row's height: the width of the key window's root view, kept for the
// process once found. 0, and nothing kept, while there is no such view.
double videoRowHeight();

}  // namespace shell
