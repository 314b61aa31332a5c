/*
 * Shows one tutorial video in a strip cell, under a cover with a spinner until the player is
 * ready. The configure method raises the cover, tells watch links from shorts links by their
 * prefix and takes the video identifier from the text after it. An identifier of the wrong length
 * or an unknown link hides the player, and the cover then stays up. When a video does load, the
 * player's ready callback removes the cover.
 */
#include "dialogs/VideoCollectionViewCell.h"

#include <vector>

#include "content/Names.h"
#include "platform/foundation/Plist.h"
#include "platform/text/Unicode.h"
#include "screenkit/ColorManager.h"

namespace shell {

namespace ui = platform::ui;

namespace {

// The caller must have checked that the link starts with the prefix. The result points into the
// link and lives no longer than it.
std::string_view afterPrefix(std::string_view link, const std::string& prefix) {
  return link.substr(prefix.size());
}

// Every "&"-separated part that is not empty, in order.
std::vector<std::string_view> queryParts(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    // Without a further "&" the position is npos and substr takes the whole remainder. For
    // example, "abc&&t=90s" gives "abc" and "t=90s".
    const std::string_view part = rest.substr(0, amp);
    if (!part.empty()) parts.push_back(part);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return parts;
}

// A decimal integer that fits 64 signed bits: an optional sign, then digits
// and nothing else.
bool isInt64Text(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // The negative range reaches one further, so "-9223372036854775808" passes while the same digits
  // without the sign do not.
  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  // With leading zeros gone, fewer digits mean a smaller number, and at equal length text order is
  // numeric order.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// The start offset of a watch link's last query part "t=<seconds>s", as
// the text stood.
std::optional<std::string> startOffset(std::string_view last) {
  // For example, "t=90s" gives "90", while "t=s" leaves no digits and gives nothing.
  if (!last.starts_with("t=") || !last.ends_with("s")) return std::nullopt;
  std::string rest(last);
  for (std::size_t at = rest.find("t="); at != std::string::npos; at = rest.find("t=", at))
    rest.erase(at, 2);
  rest.pop_back();  // the "s", which no removal above can have touched
  if (!isInt64Text(rest)) return std::nullopt;
  return rest;
}

platform::plist::Dictionary baseVariables() {
  return {{"iv_load_policy", 1}};
}

}  // namespace

void VideoCollectionViewCell::awakeFromNib() {
  CollectionViewCell::awakeFromNib();
  screens::ColorManager::applyShadow(layer());
  if (videoView) {
    videoView->delegate = std::shared_ptr<platform::videoplayer::VideoPlayerViewDelegate>(
        shared_from_this(), static_cast<platform::videoplayer::VideoPlayerViewDelegate*>(this));
  }
}

void VideoCollectionViewCell::configure(const std::optional<std::string>& link) {
  // The cover goes up first for every link, so a reused cell never shows its previous video. Only
  // playerViewDidBecomeReady takes it down again.
  coveringView->setHidden(false);
  if (!link) {
    videoView->setHidden(true);
    return;
  }
  const std::string watch = std::string(videos::kServiceOrigin) + videos::kWatchPath;
  const std::string shorts = std::string(videos::kServiceOrigin) + videos::kShortsPath;
  if (link->starts_with(watch)) {
    loadWatchVideo(afterPrefix(*link, watch));
  } else if (link->starts_with(shorts)) {
    loadShortVideo(afterPrefix(*link, shorts));
  } else {
    videoView->setHidden(true);
  }
}

void VideoCollectionViewCell::loadWatchVideo(std::string_view rest) {
  const std::vector<std::string_view> parts = queryParts(rest);
  // The identifier has to be the first part. With no parts it is empty, and the length check must
  // reject that before parts.back() is used.
  const std::string_view identifier = parts.empty() ? std::string_view() : parts.front();
  if (platform::text::characterCount(identifier) != kVideoIdLength) {
    videoView->setHidden(true);
    return;
  }
  platform::plist::Dictionary variables = baseVariables();
  if (auto start = startOffset(parts.back())) variables["start"] = *start;
  // A reused cell whose player an earlier link hid must show it again.
  videoView->setHidden(false);
  videoView->loadWithVideoId(std::string(identifier), std::move(variables));
}

void VideoCollectionViewCell::loadShortVideo(std::string_view rest) {
  // The whole remainder must be the identifier, so a shorts link with further text after it hides
  // the player.
  if (platform::text::characterCount(rest) != kVideoIdLength) {
    videoView->setHidden(true);
    return;
  }
  videoView->setHidden(false);
  videoView->loadWithVideoId(std::string(rest), baseVariables());
}

void VideoCollectionViewCell::playerViewDidBecomeReady(platform::videoplayer::VideoPlayerView&) {
  coveringView->setHidden(true);
}

void VideoCollectionViewCell::layoutSubviews() {
  CollectionViewCell::layoutSubviews();
  const ui::Rect area = contentView()->bounds();
  videoView->setFrame(area);
  coveringView->setFrame(area);
  // Only centres the cover's subviews, which here means the spinner, and leaves their sizes as
  // they are.
  for (const auto& part : coveringView->subviews()) part->setCenter({area.midX(), area.midY()});
}

}  // namespace shell
