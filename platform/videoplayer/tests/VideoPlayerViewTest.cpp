/*
 * Drives the player through load, readiness, tap and painting on the fixture's own main queue.
 * Queued reports run only when a test drains that queue, so the state before and after readiness
 * can both be checked. A listener records the identifiers reported, and the shared application
 * object's list of opened URLs shows what a tap did.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/render/Renderer.h"
#include "platform/videoplayer/VideoPlayerView.h"

namespace platform::videoplayer {
namespace {

struct Listener : VideoPlayerViewDelegate {
  void playerViewDidBecomeReady(VideoPlayerView& player) override {
    ready.push_back(player.videoId().value_or(""));
  }
  std::vector<std::string> ready;
};

// The base fixture installs the queue before the player is made. At the end the player is
// destroyed before the base drains the queue, so a report still pending finds its weak pointer
// empty.
class VideoPlayerTest : public ui::UiFixture {
 protected:
  VideoPlayerTest() {
    player->delegate = listener;
    player->webOrigin = "https://videos.example";
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> links;
    for (const ui::Url& url : ui::Application::shared().openedUrls())
      links.push_back(url.absoluteString());
    return links;
  }

  std::shared_ptr<VideoPlayerView> player =
      ui::View::make<VideoPlayerView>(ui::Rect{0, 0, 200, 120});
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(VideoPlayerTest, ReadinessFollowsTheLoadsTurnAndOnlyTheNewestLoadReports) {
  player->loadWithVideoId("first", {{"iv_load_policy", 1}});
  EXPECT_FALSE(player->isReady());
  // Comes before the queue has run, so the first load's report is already out of date when its
  // turn comes.
  player->loadWithVideoId("second", {{"iv_load_policy", 1}, {"start", "90"}});
  EXPECT_TRUE(listener->ready.empty());
  queue.drain();
  EXPECT_TRUE(player->isReady());
  EXPECT_EQ(listener->ready, std::vector<std::string>{"second"});
  EXPECT_EQ(player->videoId(), "second");
  EXPECT_EQ(player->playerVars(), (plist::Dictionary{{"iv_load_policy", 1}, {"start", "90"}}));

  // A load after readiness starts over.
  player->loadWithVideoId("third", {});
  EXPECT_FALSE(player->isReady());
  queue.drain();
  EXPECT_EQ(listener->ready, (std::vector<std::string>{"second", "third"}));
}

TEST_F(VideoPlayerTest, HeldReadinessWaitsForTheTest) {
  player->setHoldsReadiness(true);
  player->becomeReady();  // nothing loaded: nothing to report
  player->loadWithVideoId("clip", {});
  // Shows that a held load queues no report at all.
  queue.drain();
  EXPECT_FALSE(player->isReady());
  player->becomeReady();
  // The second call finds the player ready and reports nothing, so the list keeps a single entry.
  player->becomeReady();
  EXPECT_TRUE(player->isReady());
  EXPECT_EQ(listener->ready, std::vector<std::string>{"clip"});

  listener.reset();  // the delegate is held weakly
  player->loadWithVideoId("again", {});
  // Readiness is still held, so it has to be given by hand; it must work without a listener.
  player->becomeReady();
  EXPECT_TRUE(player->isReady());
}

TEST_F(VideoPlayerTest, ATapOnAReadyPlayerOpensTheVideosPage) {
  player->loadWithVideoId("abcdefghijk", {{"iv_load_policy", 1}, {"start", "90"}});
  EXPECT_FALSE(player->tap()) << "not ready yet";
  EXPECT_TRUE(opened().empty());
  queue.drain();
  EXPECT_TRUE(player->tap());
  EXPECT_EQ(opened(), std::vector<std::string>{"https://videos.example/watch?v=abcdefghijk&t=90s"});

  struct Row {
    std::string id;
    plist::Dictionary vars;
    std::string page;
  };
  // The third row holds characters that would otherwise add a query part or a fragment: & becomes
  // %26, = %3D, # %23 and + %2B. The last has é as two UTF-8 bytes, each encoded on its own.
  const Row rows[] = {
      {"abcdefghijk", {{"iv_load_policy", 1}}, "https://videos.example/watch?v=abcdefghijk"},
      {"abcdefghijk", {{"start", 45}}, "https://videos.example/watch?v=abcdefghijk&t=45s"},
      {"abc&list=x#",
       {{"start", "+7"}},
       "https://videos.example/watch?v=abc%26list%3Dx%23&t=%2B7s"},
      {"\xC3\xA9t\xC3\xA9", {}, "https://videos.example/watch?v=%C3%A9t%C3%A9"},
  };
  for (const Row& row : rows) {
    // Each load replaces the variables of the one before, so no start offset is carried into a row
    // without one.
    player->loadWithVideoId(row.id, row.vars);
    queue.drain();
    ASSERT_TRUE(player->webPageUrl()) << row.page;
    EXPECT_EQ(player->webPageUrl()->absoluteString(), row.page);
  }

  player->setHidden(true);
  EXPECT_FALSE(player->tap());
  // Shown again first, so that the missing origin is the only reason left for the next refusal.
  player->setHidden(false);
  player->webOrigin.clear();
  EXPECT_FALSE(player->tap());
  // Only the one accepted tap opened a page; building the links in the loop opened none.
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(VideoPlayerTest, PaintsAPlaceholderOnceLoaded) {
  // Takes a new snapshot at each call, so it sees the current state. At scale 1, pixel positions
  // equal view points.
  auto pixelAt = [this](int x, int y) {
    auto image = render::snapshot(*player, 1);
    EXPECT_TRUE(image.ok());
    return image.value()->pixels()->at(x, y);
  };
  // Red is bits 16 to 23 of the ARGB value.
  auto red = [](std::uint32_t argb) { return (argb >> 16) & 0xFF; };
  const std::uint32_t ground = pixelAt(5, 5);
  EXPECT_EQ(pixelAt(100, 53), ground) << "nothing but the ground before a load";

  player->loadWithVideoId("abcdefghijk", {});
  queue.drain();
  EXPECT_EQ(pixelAt(5, 5), ground);
  // The disc is centred at (100, 52.8) with radius 19.2 and the triangle starts at about x = 93,
  // so x = 85 hits bare disc. Its red is 0.93 × 255, about 237, above 0xC0 (192); the disc of a
  // player not yet ready would be far darker.
  EXPECT_GT(red(pixelAt(85, 53)), 0xC0u) << "the play disc";
  // The caption: some light pixels in the band below the disc.
  auto image = render::snapshot(*player, 1);
  ASSERT_TRUE(image.ok());
  int light = 0;
  // The disc ends at y = 72 and the caption's box runs from 81.6 to 99.6, so only the caption can
  // be light here. Its grey is about 191, the ground's about 31.
  for (int y = 80; y < 110; ++y)
    for (int x = 0; x < 200; ++x) light += red(image.value()->pixels()->at(x, y)) > 0x80;
  EXPECT_GT(light, 20);
}

}  // namespace
}  // namespace platform::videoplayer
