#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/CollectionView.h"
#include "platform/videoplayer/VideoPlayerView.h"

namespace shell {

// One video of the tutorial strip: the embedded player under a covering view
// that stays until the player is ready. Made from the nib
// "VideoCollectionViewCell". Main thread.
class VideoCollectionViewCell : public platform::ui::CollectionViewCell,
                                public platform::videoplayer::VideoPlayerViewDelegate {
 public:
  std::string className() const override { return "VideoCollectionViewCell"; }

  // Outlets.
  std::shared_ptr<platform::ui::View> coveringView;
  std::shared_ptr<platform::videoplayer::VideoPlayerView> videoView;

  void awakeFromNib() override;

  // Recognises a watch link or a short-video link of the video service and
  // loads its player; any other link (or none) hides the player.
  void configure(const std::optional<std::string>& link);
  // `rest`: what follows the link form's prefix.
  void loadWatchVideo(std::string_view rest);
  void loadShortVideo(std::string_view rest);

  void playerViewDidBecomeReady(platform::videoplayer::VideoPlayerView& playerView) override;
  void layoutSubviews() override;

  // Identifiers of the video service have exactly this many characters.
  static constexpr std::size_t kVideoIdLength = 11;
};

}  // namespace shell
