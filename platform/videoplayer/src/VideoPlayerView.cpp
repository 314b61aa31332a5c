/*
 * Plays no video: it keeps the last load, reports readiness later and draws a placeholder. A load
 * stores its data, clears the ready flag and queues a report on the main queue; the report calls
 * becomeReady(), which sets the flag and tells the delegate. The flag then lets tap() open the
 * page built by webPageUrl(), and changes what drawRect() paints. A load counter ties each queued
 * report to its load.
 */
#include "platform/videoplayer/VideoPlayerView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/MainQueueLink.h"

namespace platform::videoplayer {

namespace {

// Everything but unreserved characters percent-encoded, so any identifier
// makes a valid link and cannot add query parts of its own.
std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be negative
  // and c >> 4 would index outside the table.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      // High half first, so '&' (0x26) becomes %26.
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

// Text is passed on as it stands, without a check that it is a number; a value that is neither
// text nor integer counts as no offset.
std::optional<std::string> startOffset(const plist::Dictionary& vars) {
  auto found = vars.find("start");
  if (found == vars.end()) return std::nullopt;
  if (const std::string* text = found->second.string()) return *text;
  if (auto number = found->second.integer()) return std::to_string(*number);
  return std::nullopt;
}

const ui::Color kScreen = ui::Color::white(0.12);
const ui::Color kMark = ui::Color::white(0.95);
const ui::Color kCaption = ui::Color::white(0.75);
const ui::Color kDisc = ui::Color::rgb(0.93, 0.25, 0.48);

}  // namespace

VideoPlayerView::VideoPlayerView(ui::Rect frame) : ui::View(frame) {
  overridesDrawRect = true;
  setBackgroundColor(kScreen);
}

void VideoPlayerView::loadWithVideoId(const std::string& videoId, plist::Dictionary playerVars) {
  videoId_ = videoId;
  playerVars_ = std::move(playerVars);
  ready_ = false;
  // The number goes into the queued block. A second load before the queue runs makes it 2, so the
  // block holding 1 does nothing. It is raised while held too, which drops a report still pending
  // from before.
  const std::uint64_t load = ++load_;
  setNeedsDisplay();
  if (holdsReadiness_) return;
  // Weak, so a queued report does not keep the view alive. The view must be owned by a shared
  // pointer, or the lock fails and readiness is not reported.
  std::weak_ptr<ui::View> weakSelf = weak_from_this();
  ui::mainQueue().async([weakSelf, load] {
    auto self = std::static_pointer_cast<VideoPlayerView>(weakSelf.lock());
    if (self && self->load_ == load) self->becomeReady();
  });
}

void VideoPlayerView::becomeReady() {
  if (!videoId_ || ready_) return;
  // Set before the delegate is called, so a listener can tap at once, and one that starts a new
  // load does not have its cleared flag overwritten afterwards.
  ready_ = true;
  setNeedsDisplay();
  if (auto listener = delegate.lock()) listener->playerViewDidBecomeReady(*this);
}

std::optional<ui::Url> VideoPlayerView::webPageUrl() const {
  if (!videoId_ || webOrigin.empty()) return std::nullopt;
  std::string link = webOrigin + "/watch?v=" + percentEncoded(*videoId_);
  // A start of "90" adds "&t=90s".
  if (auto start = startOffset(playerVars_)) link += "&t=" + percentEncoded(*start) + "s";
  return ui::Url::parse(link);
}

bool VideoPlayerView::tap() {
  if (!ready_) return false;
  // Walks from the player up to the root, as one hidden, disabled or nearly transparent ancestor
  // is enough to refuse the tap. Each view's own alpha is tested, not the product.
  for (const ui::View* v = this; v; v = v->superviewPointer()) {
    if (v->isHidden() || !v->userInteractionEnabled || v->alpha() < 0.01) return false;
  }
  auto page = webPageUrl();
  if (!page) return false;
  ui::Application::shared().open(*page);
  return true;
}

void VideoPlayerView::drawRect(const ui::Rect&) {
  ui::GraphicsContext* context = ui::GraphicsContext::current();
  if (!context || !videoId_) return;
  const ui::Rect area = bounds();
  // The shorter side sets the scale. At 200 × 120 it is 120, giving a radius of 19.2 around the
  // point (100, 52.8).
  const double side = std::min(area.width(), area.height());
  if (side <= 0) return;

  // A play mark in the middle: a disc, and a triangle once the video could play.
  const double radius = side * 0.16;
  const ui::Point middle{area.midX(), area.midY() - side * 0.06};
  context->setFillColor(ready_ ? kDisc : kCaption.withAlpha(0.35));
  context->fillPath(
      ui::BezierPath::ovalIn({middle.x - radius, middle.y - radius, 2 * radius, 2 * radius}));
  if (ready_) {
    ui::BezierPath triangle;
    // Reaches further right than left, which puts the triangle's centre of mass close to the
    // disc's centre.
    triangle.moveTo({middle.x - radius * 0.35, middle.y - radius * 0.5});
    triangle.lineTo({middle.x + radius * 0.55, middle.y});
    triangle.lineTo({middle.x - radius * 0.35, middle.y + radius * 0.5});
    triangle.close();
    context->setFillColor(kMark);
    context->fillPath(triangle);
  }

  std::string caption = *videoId_;
  if (auto start = startOffset(playerVars_)) caption += "  \u25B8 " + *start + " s";
  // A side of 120 gives 8.4, raised to 9; a side of 300 gives 21, held to 15.
  const double fontSize = std::clamp(side * 0.07, 9.0, 15.0);
  context->drawText(caption, {4, middle.y + radius + side * 0.08, area.width() - 8, fontSize * 2},
                    ui::Font::systemFont(fontSize), kCaption, ui::TextAlignment::Center);
}

std::string VideoPlayerView::describeState() const {
  std::string state = ui::View::describeState();
  if (videoId_) state += " video=" + *videoId_ + (ready_ ? " ready" : " loading");
  return state;
}

}  // namespace platform::videoplayer
