// The two interface files of the tutorial-video row, built in code: the
// views, their outlets and the buttons' actions, as the nibs would connect
// them. The cells lay their parts out themselves.
#include "ControlActions.h"
#include "content/Names.h"
#include "dialogs/VideoCollectionTableViewCell.h"
#include "dialogs/VideoCollectionViewCell.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Nib.h"

namespace shell {

namespace ui = platform::ui;

namespace {

// Shared by the strip cell, its player and its cover, so that the three outlines coincide where
// they lie on top of each other.
constexpr double kCornerRadius = 10;
constexpr double kTitleSize = 17;
constexpr double kItemSpacing = 12;

// The theme colour each button takes from its tag.
constexpr int kRoundButtonTag = tags::kThemeFirst + 1;  // yellow
constexpr int kUnlockButtonTag = tags::kThemeFirst;     // dark amber

// Builds the row with its outlets filled in. The cell's awakeFromNib dereferences the label, the
// buttons, the collection view and the locking view without a check, so they must be set before it
// runs.
std::shared_ptr<ui::View> makeRow() {
  auto cell = ui::View::make<VideoCollectionTableViewCell>();
  cell->selectionStyle = ui::CellSelectionStyle::None;
  const auto& content = cell->contentView();

  cell->titleLabel = ui::View::make<ui::Label>();
  cell->titleLabel->font = ui::Font::systemFont(kTitleSize, ui::FontWeight::Semibold);
  cell->titleLabel->adjustsFontSizeToFitWidth = true;

  cell->videoCollectionView = ui::View::make<ui::CollectionView>();
  cell->videoCollectionView->scrollDirection = ui::ScrollDirection::Horizontal;
  cell->videoCollectionView->minimumLineSpacing = kItemSpacing;
  cell->videoCollectionView->sectionInset = {0, kItemSpacing, 0, kItemSpacing};

  cell->lockingView = ui::View::make();
  // Slightly translucent, so the strip still shows faintly through the cover.
  cell->lockingView->setBackgroundColor(ui::Color::systemBackground().withAlpha(0.92));
  cell->unlockButton = ui::View::make<ui::Button>(ui::Rect{}, ui::ButtonType::Custom);
  cell->unlockButton->tag = kUnlockButtonTag;
  // As a child of the cover, the unlock button disappears with it, and its frame is given in the
  // cover's coordinates.
  cell->lockingView->addSubview(cell->unlockButton);

  cell->privacyButton = ui::View::make<platform::material::FABButton>();
  cell->privacyButton->tag = kRoundButtonTag;
  cell->manualButton = ui::View::make<platform::material::FABButton>();
  cell->manualButton->tag = kRoundButtonTag;
  cell->manualButton->setTitle("?", ui::ControlState::Normal);
  cell->manualButton->titleLabel()->font = ui::Font::systemFont(22, ui::FontWeight::Bold);

  // Later subviews lie on top. The locking view must follow the collection view, because both get
  // the same frame and the cover has to hide the strip.
  for (const auto& part : std::vector<std::shared_ptr<ui::View>>{
           cell->titleLabel, cell->videoCollectionView, cell->lockingView, cell->privacyButton,
           cell->manualButton}) {
    content->addSubview(part);
  }
  connectTap(*cell->unlockButton, cell, &VideoCollectionTableViewCell::tappedLockingViewButton);
  connectTap(*cell->privacyButton, cell, &VideoCollectionTableViewCell::tappedPrivacyButton);
  connectTap(*cell->manualButton, cell, &VideoCollectionTableViewCell::tappedManualButton);
  return cell;
}

std::shared_ptr<ui::View> makeStripCell() {
  auto cell = ui::View::make<VideoCollectionViewCell>();
  cell->layer().cornerRadius = kCornerRadius;

  cell->videoView = ui::View::make<platform::videoplayer::VideoPlayerView>();
  cell->videoView->webOrigin = videos::kServiceOrigin;
  cell->videoView->layer().cornerRadius = kCornerRadius;
  // A corner radius alone does not cut off the content of subviews, so the player needs clipping
  // to get round corners.
  cell->videoView->setClipsToBounds(true);

  cell->coveringView = ui::View::make();
  cell->coveringView->setBackgroundColor(ui::Color::tertiarySystemGroupedBackground());
  cell->coveringView->layer().cornerRadius = kCornerRadius;
  auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
  // Started once here and left running: hiding or showing the covering view is what hides or shows
  // the spinner.
  spinner->startAnimating();
  cell->coveringView->addSubview(spinner);

  cell->contentView()->addSubview(cell->videoView);
  // Added after the player so that it covers the player until that reports it is ready.
  cell->contentView()->addSubview(cell->coveringView);
  return cell;
}

}  // namespace

// Registers a factory under each name, and every call of a factory builds a new view. The strip
// cell's name is the one the row passes to its collection view in awakeFromNib, so it must be
// known by then.
void registerVideoCollectionNibs() {
  ui::Nib::registerNib(scenes::kVideoCollectionTableViewCellNib,
                       [](ui::Object*) { return makeRow(); });
  ui::Nib::registerNib(scenes::kVideoCollectionViewCellNib,
                       [](ui::Object*) { return makeStripCell(); });
}

}  // namespace shell
