/*
 * Runs the table row that holds a horizontal strip of tutorial videos under a consent cover. On
 * waking, the cell sets the cover from the stored consent and becomes the collection view's data
 * source and delegate, which then asks it for one item per link in videoUrlStringArray. The unlock
 * and privacy buttons open the same consent dialog: accepting through the first lifts the cover
 * and starts the video onboarding, declining through the second puts the cover back. The row
 * height is measured once from the key window's root view and shared through the process context.
 */
#include "dialogs/VideoCollectionTableViewCell.h"

#include <algorithm>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "dialogs/DsgvoManager.h"
#include "dialogs/OnboardingManager.h"
#include "dialogs/VideoCollectionViewCell.h"
#include "engine/LocalizedString.h"
#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/Image.h"
#include "screenkit/ColorManager.h"
#include "screenkit/ViewManager.h"

namespace shell {

namespace ui = platform::ui;

namespace {

constexpr double kMargin = 16;
constexpr double kTitleHeight = 28;
constexpr double kButtonSide = 48;
constexpr double kUnlockWidth = 220;
constexpr double kItemShare = 0.95;

// Gives null while there is no key window, so callers that use the result directly have to check
// it.
std::shared_ptr<ui::ViewController> keyRootController() {
  auto window = screens::ViewManager::keyWindow();
  return window ? window->rootViewController() : nullptr;
}

// The process's row height, once a key window's root view has been measured.
struct VideoRowState {
  std::optional<double> height;
};

}  // namespace

void VideoCollectionTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  titleLabel->setText(engine::LocalizedString::recommendedVideoIfUnclear());
  unlockButton->setTitle(engine::LocalizedString::touchToUnlock(), ui::ControlState::Normal);

  // A stored true is needed to start unlocked; otherwise the cover is up from the beginning.
  showLock(!ProcessContext::current().standardDefaults().boolean(prefs::kIsVideoDsgvoAccepted));

  screens::ColorManager::styleButton(*privacyButton);
  screens::ColorManager::styleButton(*manualButton);
  screens::ColorManager::styleButton(*unlockButton);

  auto self = shared_from_this();
  // The aliasing constructor shares ownership with the cell while pointing at its data source
  // base, so no second control block is made. It needs the cell to be held by a shared_ptr
  // already.
  videoCollectionView->dataSource = std::shared_ptr<ui::CollectionViewDataSource>(
      self, static_cast<ui::CollectionViewDataSource*>(this));
  videoCollectionView->delegate = std::shared_ptr<ui::CollectionViewDelegateFlowLayout>(
      self, static_cast<ui::CollectionViewDelegateFlowLayout*>(this));
  videoCollectionView->registerNib(scenes::kVideoCollectionViewCellNib,
                                   scenes::kVideoCollectionViewCellId);

  videoCollectionView->setBackgroundColor(ui::Color::clear());
  setBackgroundColor(ui::Color::clear());
}

int VideoCollectionTableViewCell::numberOfItems(ui::CollectionView&, int) {
  return static_cast<int>(videoUrlStringArray.size());
}

std::shared_ptr<ui::CollectionViewCell> VideoCollectionTableViewCell::cellForItem(
    ui::CollectionView& collection, ui::IndexPath indexPath) {
  auto cell = std::dynamic_pointer_cast<VideoCollectionViewCell>(
      collection.dequeueReusableCell(scenes::kVideoCollectionViewCellId));
  // Null if the dequeue gave nothing or a cell of another type.
  if (!cell) return nullptr;
  const auto item = static_cast<std::size_t>(indexPath.item());
  // An index past the end becomes an empty link, which makes the strip cell hide its player
  // instead of reading outside the array.
  cell->configure(item < videoUrlStringArray.size() ? std::optional(videoUrlStringArray[item])
                                                    : std::nullopt);
  return cell;
}

std::optional<ui::Size> VideoCollectionTableViewCell::sizeForItem(ui::CollectionView&,
                                                                  ui::IndexPath) {
  // Items are square and sized from the strip's height, since the strip scrolls sideways: a height
  // of 274 gives a side of 260.3.
  const double side = kItemShare * videoCollectionView->frame().height();
  return ui::Size{side, side};
}

void VideoCollectionTableViewCell::tappedLockingViewButton() {
  std::weak_ptr<ui::View> weakSelf = weak_from_this();
  // The dialog may outlive the row, so the callback holds it weakly and does nothing once it is
  // gone. The static cast is valid because the pointer was taken from this very cell.
  DsgvoManager::presentVideoConsent(keyRootController(), [weakSelf] {
    if (auto self = std::static_pointer_cast<VideoCollectionTableViewCell>(weakSelf.lock()))
      self->unlockVideos();
  });
}

void VideoCollectionTableViewCell::tappedPrivacyButton() {
  std::weak_ptr<ui::View> weakSelf = weak_from_this();
  // The null is the accept action; the decline action is the one that locks the row.
  DsgvoManager::presentVideoConsent(keyRootController(), nullptr, [weakSelf] {
    if (auto self = std::static_pointer_cast<VideoCollectionTableViewCell>(weakSelf.lock()))
      self->lockVideos();
  });
}

void VideoCollectionTableViewCell::tappedManualButton() {
  presentVideoOnboarding();
}

void VideoCollectionTableViewCell::unlockVideos() {
  showLock(false);
  presentVideoOnboarding();
}

void VideoCollectionTableViewCell::lockVideos() {
  showLock(true);
}

void VideoCollectionTableViewCell::presentVideoOnboarding() {
  auto root = keyRootController();
  if (!root) return;
  // Finishing these pages ends in finishOnboarding, the same call that closes the main onboarding.
  auto onboarding = ui::ViewController::make<platform::onboard::OnboardViewController>(
      OnboardingManager::pageItems(OnboardingManager::videoOnboardingPages()),
      OnboardingManager::appearanceConfiguration(), [] { OnboardingManager::finishOnboarding(); });
  onboarding->modalPresentationStyle = ui::ModalPresentationStyle::FormSheet;
  onboarding->presentFrom(*root, true);
}

// Changes the cover and the lock icon together so that they cannot disagree. The stored consent is
// left alone.
void VideoCollectionTableViewCell::showLock(bool locked) {
  lockingView->setHidden(!locked);
  privacyButton->setImage(ui::Image::systemNamed(locked ? images::kLock : images::kLockOpen),
                          ui::ControlState::Normal);
}

void VideoCollectionTableViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const ui::Rect area = contentView()->bounds();
  const double width = area.width();
  const double height = area.height();
  // Clamped because a cell without a size yet would give a negative width: 0 - 32 becomes 0.
  titleLabel->setFrame({kMargin, kMargin / 2, std::max(0.0, width - 2 * kMargin), kTitleHeight});
  const double buttonsTop = height - kMargin - kButtonSide;
  privacyButton->setFrame({kMargin, buttonsTop, kButtonSide, kButtonSide});
  manualButton->setFrame({width - kMargin - kButtonSide, buttonsTop, kButtonSide, kButtonSide});

  const double stripTop = kMargin / 2 + kTitleHeight + kMargin / 2;
  // The strip fills what the title and the buttons leave. In an area of 390 by 390 it starts at 8
  // + 28 + 8 = 44, the buttons start at 390 - 16 - 48 = 326, and the strip is 326 - 8 - 44 = 274
  // high.
  const ui::Rect strip{0, stripTop, width, std::max(0.0, buttonsTop - kMargin / 2 - stripTop)};
  videoCollectionView->setFrame(strip);
  lockingView->setFrame(strip);
  const double unlockWidth = std::min(kUnlockWidth, std::max(0.0, width - 2 * kMargin));
  // Centred in the cover, not in the row: with a strip of 390 by 274 the button sits at (85, 113).
  unlockButton->setFrame({(strip.width() - unlockWidth) / 2, (strip.height() - kButtonSide) / 2,
                          unlockWidth, kButtonSide});
  unlockButton->layer().cornerRadius = kButtonSide / 2;
}

double videoRowHeight() {
  VideoRowState& state = ProcessContext::current().shared<VideoRowState>();
  if (state.height) return *state.height;
  auto root = keyRootController();
  // Nothing to measure yet: answer 0 but keep looking, or the row would
  // stay hidden for the rest of the process.
  if (!root) return 0;
  // The root view's width serves as the height. Later calls return this value without measuring
  // again.
  state.height = root->view()->bounds().width();
  return *state.height;
}

}  // namespace shell
