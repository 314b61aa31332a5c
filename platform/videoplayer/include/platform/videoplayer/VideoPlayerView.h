#pragma once

// Stand-in for the imported embedded video player. Nothing plays on this
// platform: a loaded player paints a placeholder with the video's
// identifier, reports itself ready as a real player would once it has
// loaded, and a tap on a ready player opens the video's web page instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Plist.h"
#include "platform/ui/Url.h"
#include "platform/ui/View.h"

namespace platform::videoplayer {

class VideoPlayerView;

class VideoPlayerViewDelegate {
 public:
  virtual ~VideoPlayerViewDelegate() = default;
  // On the main queue, once per load that was not superseded.
  virtual void playerViewDidBecomeReady(VideoPlayerView& playerView) = 0;
};

class VideoPlayerView : public ui::View {
 public:
  explicit VideoPlayerView(ui::Rect frame = {});
  std::string className() const override { return "VideoPlayerView"; }

  std::weak_ptr<VideoPlayerViewDelegate> delegate;
  // Scheme and host of the video service ("https://videos.example"), where
  // a tap opens the video's page; empty: a tap opens nothing.
  std::string webOrigin;

  // Loads a video with the player's variables ("start": the offset in
  // seconds, as text or integer). Readiness is reported on the main queue
  // after the caller's turn; a newer load replaces a report still pending.
  void loadWithVideoId(const std::string& videoId, plist::Dictionary playerVars);

  // The last load.
  const std::optional<std::string>& videoId() const { return videoId_; }
  const plist::Dictionary& playerVars() const { return playerVars_; }
  bool isReady() const { return ready_; }

  // For tests: while held, loads report nothing until becomeReady() is
  // called. becomeReady() reports the current load now, once.
  void setHoldsReadiness(bool holds) { holdsReadiness_ = holds; }
  void becomeReady();

  // The web page of the loaded video: origin, identifier and start offset.
  // None without an origin or a video.
  std::optional<ui::Url> webPageUrl() const;
  // A finger tap: on a ready, shown player, asks the application to open
  // the video's web page. Answers whether it did.
  bool tap();
  bool tapAt(ui::Point) override { return tap(); }

  void drawRect(const ui::Rect& rect) override;
  std::string describeState() const override;

 private:
  std::optional<std::string> videoId_;
  plist::Dictionary playerVars_;
  bool ready_ = false;
  bool holdsReadiness_ = false;
  std::uint64_t load_ = 0;  // which load a pending report belongs to
};

}  // namespace platform::videoplayer
