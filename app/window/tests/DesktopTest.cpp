// The window: where its canvas lies and how large it opens, its refusal
// without a display, and its self-test in a real window.
#include "CanvasFit.h"
#include "app/testing/Program.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/render/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using app::testing::Ran;

TEST(Desktop, TheCanvasFitsTheWindowWholeAndClicksFindTheirPoints) {
  using platform::ui::Point;
  using platform::ui::Size;
  const Size phone{390, 844}, pad{820, 1180};
  const struct {
    Size canvas, area;
    double scale;
    Point origin;
  } fits[] = {
      {phone, {390, 844}, 1, {0, 0}},
      {phone, {195, 422}, 0.5, {0, 0}},
      {phone, {600, 422}, 0.5, {202.5, 0}},  // wider: strips left and right
      {pad, {410, 1000}, 0.5, {0, 205}},     // taller: strips above and below
      {phone, {780, 2000}, 2, {0, 156}},     // larger than the device
  };
  for (const auto& fit : fits) {
    SCOPED_TRACE(testing::Message() << fit.area.width << "x" << fit.area.height);
    const app::CanvasFit placed = app::fitCanvas(fit.canvas, fit.area);
    EXPECT_DOUBLE_EQ(placed.scale, fit.scale);
    EXPECT_DOUBLE_EQ(placed.origin.x, fit.origin.x);
    EXPECT_DOUBLE_EQ(placed.origin.y, fit.origin.y);
    // The canvas's corners land on the area's edges; a click finds its point again.
    const Point corner = placed.toArea({fit.canvas.width, fit.canvas.height});
    EXPECT_DOUBLE_EQ(corner.x, fit.area.width - fit.origin.x);
    EXPECT_DOUBLE_EQ(corner.y, fit.area.height - fit.origin.y);
    const Point back = placed.toCanvas(placed.toArea({100, 700}));
    EXPECT_DOUBLE_EQ(back.x, 100);
    EXPECT_DOUBLE_EQ(back.y, 700);
  }

  // The canvas is drawn as large as the window's view allows, but never
  // so small that its texts cannot be read: then it scrolls.
  const struct {
    Size canvas, view;
    double scale;
  } scales[] = {
      {phone, {390, 844}, 1},
      {phone, {780, 1000}, 1000 / 844.0},      // larger: by the height
      {pad, {656, 1416}, 0.8},                 // by the width
      {phone, {312, 504}, app::kLeastCanvasScale},  // a 1024 x 600 laptop
      {pad, {656, 672}, app::kLeastCanvasScale},    // a 1366 x 768 one
      {phone, {100, 100}, app::kLeastCanvasScale},
      {phone, {0, 0}, app::kLeastCanvasScale},      // not laid out yet
  };
  for (const auto& expected : scales) {
    SCOPED_TRACE(testing::Message() << expected.view.width << "x" << expected.view.height);
    EXPECT_DOUBLE_EQ(app::canvasScale(expected.canvas, expected.view), expected.scale);
  }

  // The first size leaves the monitor room for panels and a title bar, and
  // shows the canvas at a readable scale: whole where the room allows,
  // else as much of it as the room holds.
  const struct {
    Size canvas, monitor, window;
  } sizes[] = {
      {phone, {1920, 1080}, phone},       // room enough: the device's own size
      {phone, {1600, 1400}, phone},
      {phone, {1366, 768}, {312, 672}},   // 0.8 of the phone, 4 pixels short
      {phone, {1024, 600}, {312, 504}},
      {pad, {1366, 768}, {656, 672}},
      {pad, {1280, 800}, {656, 704}},
      {pad, {1024, 600}, {656, 504}},
      {pad, {1920, 1200}, {750, 1080}},   // scaled down, whole
      {pad, {640, 480}, {576, 384}},      // narrower than the pad at 0.8 too
  };
  for (const auto& expected : sizes) {
    SCOPED_TRACE(testing::Message() << expected.monitor.width << "x" << expected.monitor.height << " "
                                    << expected.canvas.width);
    const Size size = app::defaultWindowSize(expected.canvas, expected.monitor);
    EXPECT_EQ(size, expected.window);
    EXPECT_LE(size.height, expected.monitor.height - 96);
    EXPECT_LE(size.width, expected.monitor.width - 32);
  }
}

// The self-test in a real window: only where a display is set up for it
// (the gui tests run this under virtual X servers of laptop sizes, for the
// device PELLOR_GUI_IDIOM names).
TEST(DesktopSelfTest, TheWindowFitsTheScreenAndShowsTheWorkedOutTaskAsGtkPaintsIt) {
  if (!std::getenv("PELLOR_GUI_TEST")) GTEST_SKIP() << "needs the display of the gui test";
  const char* idiom = std::getenv("PELLOR_GUI_IDIOM");
  const bool pad = idiom && std::string(idiom) == "pad";
  platform::TemporaryDirectory folder;
  const auto png = folder.path() / "window.png";
  // Run as a user: the self-test leaves nothing in the data folder.
  const auto dataHome = folder.path() / "data";
  std::filesystem::create_directory(dataHome);
  app::testing::Launch launch =
      app::testing::pellor({"--selftest", png.string(), "--scale", "2", "--style", "light"});
  if (pad) launch.command.insert(launch.command.end(), {"--idiom", "pad"});
  launch.unset = {"PELLOR_CONTAINER", "PELLOR_KEYCHAIN"};
  launch.set = {"XDG_DATA_HOME=" + dataHome.string()};
  const Ran run = app::testing::run(launch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(dataHome));
  // The canvas at two pixels a point, however small the window shows it:
  // the phone's 390 × 844 points, the pad's 820 × 1180.
  const int width = pad ? 1640 : 780, height = pad ? 2360 : 1688;
  auto result = platform::render::readPng(png);
  ASSERT_TRUE(result) << result.error().message;
  const auto& pixels = *result.value()->pixels();
  EXPECT_EQ(pixels.width, width);
  EXPECT_EQ(pixels.height, height);
  const std::set<std::uint32_t> colours(pixels.argb.begin(), pixels.argb.end());
  EXPECT_GT(colours.size(), 16u) << "the window is painted, text and all";

  // The page after the first start as the window shows it: the canvas at
  // a readable scale, so at least 0.8 of the device's width.
  auto start = platform::render::readPng(folder.path() / "window-start.png");
  ASSERT_TRUE(start) << start.error().message;
  const auto& shown = *start.value()->pixels();
  EXPECT_GE(shown.width, (pad ? 820 : 390) * app::kLeastCanvasScale);
  EXPECT_GE(shown.height, 400) << "the kind, the fields and more below them";

  // The typed task, keypad and all: its bottom row (0 . - ⌫ ✓) stands whole
  // above the bottom edge, five keys on the keypad's background.
  auto input = platform::render::readPng(folder.path() / "window-input.png");
  ASSERT_TRUE(input) << input.error().message;
  const auto& page = *input.value()->pixels();
  ASSERT_EQ(page.width, width);
  ASSERT_EQ(page.height, height);
  for (const int pointsUp : {12, 50}) {
    SCOPED_TRACE(pointsUp);
    const int y = height - 2 * pointsUp;
    // A key's face is one colour, at least 20 points of it.
    const std::uint32_t keypad = page.at(2, y);  // between the edge and the first key
    int keys = 0, face = 0;
    for (int x = 1; x < width; ++x) {
      face = page.at(x, y) == page.at(x - 1, y) && page.at(x, y) != keypad ? face + 1 : 0;
      if (face == 40) ++keys;
    }
    EXPECT_EQ(keys, 5);
  }

  // Enter on the empty fields with the page scrolled to the top: the window
  // shows the message, a dark band across 0.9 of the screen's width, 40
  // points tall (at least 32 pixels at the least scale), light text on it.
  auto message = platform::render::readPng(folder.path() / "window-message.png");
  ASSERT_TRUE(message) << message.error().message;
  const auto& seen = *message.value()->pixels();
  auto channels = [](std::uint32_t pixel) {
    return std::array<unsigned, 3>{(pixel >> 16) & 0xFFu, (pixel >> 8) & 0xFFu, pixel & 0xFFu};
  };
  int bandRows = 0, lightInBand = 0;
  for (int y = 0; y < seen.height; ++y) {
    int dark = 0, light = 0;
    for (int x = 0; x < seen.width; ++x) {
      const auto [r, g, b] = channels(seen.at(x, y));
      dark += std::max({r, g, b}) <= 0x50 ? 1 : 0;
      light += std::min({r, g, b}) >= 0xC0 ? 1 : 0;
    }
    if (dark < seen.width * 0.6) continue;
    ++bandRows;
    lightInBand += light;
  }
  EXPECT_GE(bandRows, 28) << "the message's band, whole in the window";
  EXPECT_LE(bandRows, 60) << "one band, no more";
  EXPECT_GT(lightInBand, 200) << "its text";
}

TEST(Desktop, WithoutADisplayTheWindowIsRefusedInOneLineNamingTheOtherWays) {
  platform::TemporaryDirectory container;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--idiom", "pad", "--style", "dark"}, {"--selftest", "out.png"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    app::testing::Launch launch = app::testing::pellor({"--container", container.path().string()});
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    launch.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    const Ran r = app::testing::run(launch);
    EXPECT_EQ(r.status, 1);
    // The first line: a sanitizer build adds its leak report after it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "pellor: no display to open the window on; try pellor --headless, pellor calculate or pellor script\n");
  }
  EXPECT_EQ(app::testing::run(app::testing::pellor({"--headless", "--selftest", "out.png"})).status, 2);
}

}  // namespace
