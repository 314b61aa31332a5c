#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>

#include "platform/foundation/Files.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::render {
namespace {

using ui::Color;
using ui::Rect;

int alphaAt(const ui::Pixels& px, int x, int y) { return static_cast<int>(px.at(x, y) >> 24); }

// Counts pixels with any paint inside and outside a pixel rectangle.
std::pair<int, int> paintedInsideOutside(const ui::Pixels& px, int x0, int y0, int x1, int y1) {
  int in = 0, out = 0;
  for (int y = 0; y < px.height; ++y)
    for (int x = 0; x < px.width; ++x) {
      if (alphaAt(px, x, y) == 0) continue;
      (x >= x0 && x < x1 && y >= y0 && y < y1 ? in : out)++;
    }
  return {in, out};
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override { installTextMeasurer(); }
  void TearDown() override { ui::setTextMeasurer(nullptr); }
};

TEST_F(RendererTest, LabelPaintsInsideItsFrameOnly) {
  auto root = ui::View::make(Rect{0, 0, 200, 100});
  auto label = ui::View::make<ui::Label>(Rect{40, 30, 60, 24});
  label->setText("Hello, world, this is clipped");
  label->font = ui::Font::systemFont(17);
  root->addSubview(label);
  auto result = snapshot(*root, 2);
  ASSERT_TRUE(result) << result.error().message;
  const auto& px = *result.value()->pixels();
  auto [in, out] = paintedInsideOutside(px, 80, 60, 200, 108);
  EXPECT_GT(in, 200);
  EXPECT_EQ(out, 0);
}

TEST_F(RendererTest, MeasuredTextFitsWhatIsPainted) {
  ui::Font font = *ui::Font::named("Avenir-Heavy", 20);
  ui::Size s = ui::textMeasurer().measure("Calculate", font, 0, 1);
  EXPECT_GT(s.width, 60);
  EXPECT_LT(s.width, 140);
  EXPECT_GT(s.height, 20);
  EXPECT_LT(s.height, 30);
  // Wrapping at a width makes more lines.
  ui::Size wrapped = ui::textMeasurer().measure("one two three four five", ui::Font::systemFont(14), 60, 0);
  EXPECT_LE(wrapped.width, 60);
  EXPECT_GT(wrapped.height, 2 * s.height * 14 / 20);
}

TEST_F(RendererTest, PngRoundTripKeepsSizeAtScaleTwo) {
  auto root = ui::View::make(Rect{0, 0, 30, 20});
  root->setBackgroundColor(Color::rgb(0, 0, 1));
  auto result = snapshot(*root, 2);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value()->size(), (ui::Size{30, 20}));
  auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "render_test_out";
  std::filesystem::create_directories(dir);
  auto png = dir / "round.png";
  ASSERT_FALSE(writePng(*result.value(), png));
  auto back = readPng(png, 2);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back.value()->pixels()->width, 60);
  EXPECT_EQ(back.value()->pixels()->height, 40);
  EXPECT_EQ(back.value()->pixels()->at(10, 10), 0xFF0000FFu);
  EXPECT_EQ(back.value()->size(), (ui::Size{30, 20}));
  ASSERT_FALSE(writeSvg(*result.value(), dir / "round.svg"));
  EXPECT_GT(std::filesystem::file_size(dir / "round.svg"), 100u);
  EXPECT_TRUE(writePng(*result.value(), dir / "no/such/dir/x.png"));  // an error, not a crash
}

// A PNG that cannot be written whole (the disk fills on the way) leaves
// the file it would replace as it was, and no temporary beside it.
TEST_F(RendererTest, APngThatCannotBeWrittenWholeKeepsTheFileItWouldReplace) {
  auto root = ui::View::make(Rect{0, 0, 30, 20});
  root->setBackgroundColor(Color::rgb(0, 0, 1));
  auto image = snapshot(*root, 2);
  ASSERT_TRUE(image);
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "render_test_out" / "replaced";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto png = dir / "solution.png";
  const std::string old = "the picture saved before";
  std::ofstream(png) << old;
  for (const auto stage : {files::AtomicWriteStage::TemporaryWritten, files::AtomicWriteStage::TemporaryFlushed}) {
    const files::ScopedAtomicWriteFault full([stage](files::AtomicWriteStage at, const std::filesystem::path& target) {
      if (at != stage) return std::optional<Error>();
      return std::optional<Error>(Error{"cannot write " + target.string() + ": No space left on device", ENOSPC});
    });
    const auto error = writePng(*image.value(), png);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("No space left on device"), std::string::npos) << error->message;
    const auto kept = files::readFile(png);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.value(), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary is left";
  }
  ASSERT_FALSE(writePng(*image.value(), png));
  EXPECT_TRUE(readPng(png)) << "replaced whole";
}

TEST_F(RendererTest, OversizedOrEmptySurfacesAreRefused) {
  struct Case {
    ui::Size size;
    double scale;
  };
  const Case cases[] = {{{20000, 10}, 2}, {{10, 40000}, 1}, {{0, 10}, 1}, {{10, 10}, 0}, {{1e300, 1}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ui::describe(c.size));
    ImageRenderer renderer(c.size, c.scale);
    auto r = renderer.image([](ui::GraphicsContext&) {});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_TRUE(ImageRenderer({16383, 1}, 2).image([](ui::GraphicsContext&) {}));
}

TEST_F(RendererTest, StrokeEndPaintsThatShareOfThePath) {
  // A straight horizontal line 100 points long: strokeEnd 0.5 paints the left half.
  auto root = ui::View::make(Rect{0, 0, 120, 20});
  auto shape = ui::ShapeLayer::make();
  shape->frame = root->bounds();
  shape->path.moveTo({10, 10});
  shape->path.lineTo({110, 10});
  shape->strokeColor = Color::black();
  shape->fillColor.reset();
  shape->lineWidth = 4;
  shape->strokeEnd = 0.5;
  root->layer().addSublayer(shape);
  auto r = snapshot(*root, 1);
  ASSERT_TRUE(r);
  const auto& px = *r.value()->pixels();
  EXPECT_GT(alphaAt(px, 20, 10), 200);
  EXPECT_GT(alphaAt(px, 58, 10), 200);
  EXPECT_EQ(alphaAt(px, 62, 10), 0);
  EXPECT_EQ(alphaAt(px, 100, 10), 0);

  // On a circle, half the perimeter is painted.
  auto circleRoot = ui::View::make(Rect{0, 0, 100, 100});
  auto circle = ui::ShapeLayer::make();
  circle->frame = circleRoot->bounds();
  circle->path = ui::BezierPath::arc({50, 50}, 40, 0, 2 * std::numbers::pi, true);
  circle->strokeColor = Color::black();
  circle->fillColor.reset();
  circle->lineWidth = 6;
  circle->strokeEnd = 0.5;
  circleRoot->layer().addSublayer(circle);
  auto full = snapshot(*circleRoot, 1);
  circle->strokeEnd = 1;
  auto whole = snapshot(*circleRoot, 1);
  auto count = [](const ui::Pixels& p) {
    int n = 0;
    for (auto v : p.argb) n += (v >> 24) > 127;
    return n;
  };
  double ratio = static_cast<double>(count(*full.value()->pixels())) / count(*whole.value()->pixels());
  EXPECT_NEAR(ratio, 0.5, 0.05);
  // Clockwise from angle 0 with y down: the lower half.
  EXPECT_GT(alphaAt(*full.value()->pixels(), 50, 90), 127);
  EXPECT_EQ(alphaAt(*full.value()->pixels(), 50, 10), 0);
}

TEST_F(RendererTest, HiddenAndTransparentViewsAreSkippedAndOrderHolds) {
  auto root = ui::View::make(Rect{0, 0, 10, 10});
  auto back = ui::View::make(Rect{0, 0, 10, 10});
  back->setBackgroundColor(Color::rgb(1, 0, 0));
  auto front = ui::View::make(Rect{0, 0, 10, 10});
  front->setBackgroundColor(Color::rgb(0, 1, 0));
  root->addSubview(back);
  root->addSubview(front);
  EXPECT_EQ(snapshot(*root, 1).value()->pixels()->at(5, 5), 0xFF00FF00u);
  front->setHidden(true);
  EXPECT_EQ(snapshot(*root, 1).value()->pixels()->at(5, 5), 0xFFFF0000u);
  front->setHidden(false);
  front->setAlpha(0);
  EXPECT_EQ(snapshot(*root, 1).value()->pixels()->at(5, 5), 0xFFFF0000u);
  // Sublayers come after subviews.
  auto cover = ui::Layer::make();
  cover->frame = {0, 0, 10, 10};
  cover->backgroundColor = Color::rgb(0, 0, 1);
  root->layer().addSublayer(cover);
  front->setAlpha(1);
  EXPECT_EQ(snapshot(*root, 1).value()->pixels()->at(5, 5), 0xFF0000FFu);
}

TEST_F(RendererTest, AViewPaintsIntoTheCallersCairoContextAsItsSnapshotDoes) {
  auto root = ui::View::make(Rect{0, 0, 20, 10});
  root->setBackgroundColor(Color::rgb(1, 0, 0));
  auto inner = ui::View::make(Rect{10, 0, 10, 10});
  inner->setBackgroundColor(Color::rgb(0, 0, 1));
  root->addSubview(inner);
  // Twice the scale, moved 4 points right: the caller's transform holds.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 20);
  cairo_t* cairo = cairo_create(surface);
  cairo_scale(cairo, 2, 2);
  cairo_translate(cairo, 4, 0);
  renderView(*root, cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto at = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]; };
  EXPECT_EQ(at(4, 10), 0u);
  EXPECT_EQ(at(10, 10), 0xFFFF0000u);
  EXPECT_EQ(at(30, 10), 0xFF0000FFu);
  EXPECT_EQ(at(46, 10), 0xFF0000FFu);
  EXPECT_EQ(at(50, 10), 0u);
  cairo_surface_destroy(surface);
  renderView(*root, nullptr);  // no context: nothing to paint into
}

TEST_F(RendererTest, BackgroundFillsTheWholeImage) {
  // The image is the size rounded up to whole pixels; no row or column is left part clear.
  auto view = ui::View::make(Rect{0, 0, 10.3, 5.2});
  for (double scale : {1.0, 2.0, 3.0}) {
    auto r = snapshot(*view, scale, Color::whiteColor());
    ASSERT_TRUE(r);
    for (std::uint32_t px : r.value()->pixels()->argb) ASSERT_EQ(px, 0xFFFFFFFFu) << "scale " << scale;
  }
}

TEST_F(RendererTest, ShadowIsBlurredAroundItsOffsetShape) {
  // A 40-point square with a black shadow 6 points lower, radius 4, on white.
  auto root = ui::View::make(Rect{0, 0, 100, 120});
  root->setBackgroundColor(Color::whiteColor());
  auto card = ui::View::make(Rect{30, 30, 40, 40});
  card->setBackgroundColor(Color::rgb(0, 0, 1));
  card->layer().shadowOpacity = 1;
  card->layer().shadowOffset = {0, 6};
  card->layer().shadowRadius = 4;
  root->addSubview(card);
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto r = snapshot(*root, scale);
    ASSERT_TRUE(r);
    const auto& px = *r.value()->pixels();
    // How dark the shadow is a given number of points below the card's middle.
    auto darkness = [&](double y) { return 255 - static_cast<int>(px.at(static_cast<int>(50 * scale), static_cast<int>(y * scale)) & 0xFF); };
    // Half dark where the offset shape ends, clear three radii beyond, and a
    // ramp without steps in between: a Gaussian edge rises at most
    // 1 / (sigma * sqrt(2 pi)) per pixel.
    EXPECT_NEAR(darkness(76), 128, 16);
    EXPECT_LE(darkness(76 + 3 * 4 + 1), 2);
    EXPECT_GE(darkness(71), 200);
    double steepest = 255 / (4 * scale * std::sqrt(2 * std::numbers::pi));
    int levels = 0;
    for (int y = static_cast<int>(70 * scale); y + 1 < static_cast<int>(90 * scale); ++y) {
      int a = darkness(y / scale), b = darkness((y + 1) / scale);
      EXPECT_LE(a - b, steepest * 1.2 + 1) << "row " << y;
      EXPECT_GE(a, b) << "row " << y;
      levels += a != b;
    }
    EXPECT_GE(levels, static_cast<int>(12 * scale));
    // Above the card only the faint tail of the lowered shape shows.
    EXPECT_LE(darkness(28), 12);
  }
  // Inside a half-transparent parent (painted as a group) it sits in the same place.
  auto parent = ui::View::make(Rect{10, 10, 90, 110});
  parent->setAlpha(0.5);
  card->setFrame({20, 20, 40, 40});
  parent->addSubview(card);
  root->addSubview(parent);
  auto r = snapshot(*root, 2);
  ASSERT_TRUE(r);
  EXPECT_NEAR(255 - static_cast<int>(r.value()->pixels()->at(100, 152) & 0xFF), 64, 10);
  EXPECT_EQ(r.value()->pixels()->at(100, 180), 0xFFFFFFFFu);
}

TEST_F(RendererTest, ShapeLayerWithoutBackgroundCastsTheShadowOfItsPath) {
  // A triangle with its corner at the top left of a 40-point layer, shadow
  // 2 points lower, no blur: the top right corner of the layer stays clear.
  auto root = ui::View::make(Rect{0, 0, 60, 60});
  root->setBackgroundColor(Color::whiteColor());
  auto host = ui::View::make(Rect{10, 10, 40, 40});
  auto triangle = ui::ShapeLayer::make();
  triangle->frame = {0, 0, 40, 40};
  triangle->path.moveTo({0, 0});
  triangle->path.lineTo({0, 40});
  triangle->path.lineTo({40, 40});
  triangle->path.close();
  triangle->fillColor = Color::rgb(0, 0, 1);
  triangle->shadowOpacity = 1;
  triangle->shadowOffset = {0, 2};
  triangle->shadowRadius = 0;
  host->layer().addSublayer(triangle);
  root->addSubview(host);
  auto r = snapshot(*root, 1);
  ASSERT_TRUE(r);
  const auto& px = *r.value()->pixels();
  EXPECT_EQ(px.at(45, 14), 0xFFFFFFFFu);      // top right of the layer: outside the path and its shadow
  EXPECT_EQ(px.at(20, 51) & 0xFFFFFF, 0u);     // below the bottom edge: the black shadow
  EXPECT_EQ(px.at(15, 40) & 0xFF, 0xFFu);      // inside: the blue fill

  // A clear fill casts nothing; only a stroke, when there is one, does.
  triangle->fillColor = Color::clear();
  r = snapshot(*root, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value()->pixels()->at(20, 51), 0xFFFFFFFFu);
  triangle->strokeColor = Color::rgb(0, 0, 1);
  triangle->lineWidth = 2;
  r = snapshot(*root, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value()->pixels()->at(15, 40), 0xFFFFFFFFu);  // inside stays clear
  EXPECT_EQ(r.value()->pixels()->at(20, 51) & 0xFFFFFF, 0u);  // the stroke's shadow below the edge
}

TEST_F(RendererTest, SegmentedControlShowsItsSelection) {
  // Five 50-point segments, the second selected; in both styles, with and
  // without a tint colour. Pixels are taken off the one-letter titles.
  struct Case {
    ui::InterfaceStyle style;
    std::optional<Color> tint;
    std::uint32_t thumb;
  };
  const Case cases[] = {
      {ui::InterfaceStyle::Light, std::nullopt, 0xFFFFFFFF},
      {ui::InterfaceStyle::Dark, std::nullopt, 0xFF636366},
      {ui::InterfaceStyle::Light, Color::rgb(1, 0, 0), 0xFFFF0000},
      {ui::InterfaceStyle::Dark, Color::rgb(1, 0, 0), 0xFFFF0000},
  };
  for (const auto& c : cases) {
    for (double scale : {1.0, 2.0}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.style)) + " scale " + std::to_string(scale));
      ui::setCurrentInterfaceStyle(c.style);
      auto root = ui::View::make(Rect{0, 0, 250, 32});
      root->setBackgroundColor(Color::systemBackground());
      auto control = ui::View::make<ui::SegmentedControl>(std::vector<std::string>{"a", "b", "c", "d", "e"},
                                                          Rect{0, 0, 250, 32});
      control->selectedSegmentTintColor = c.tint;
      control->setSelectedSegmentIndex(1);
      root->addSubview(control);
      auto r = snapshot(*root, scale);
      ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Light);
      ASSERT_TRUE(r);
      const auto& px = *r.value()->pixels();
      auto at = [&](double x, double y) { return px.at(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
      std::uint32_t track = at(160, 16);
      EXPECT_NE(track, c.thumb);
      EXPECT_EQ(at(60, 16), c.thumb);  // inside the thumb
      EXPECT_EQ(at(60, 6), c.thumb);
      EXPECT_EQ(at(10, 16), track);    // an unselected segment shows the track
      EXPECT_EQ(at(51, 16), track);    // between the thumb and the segment's edge
      // Separators between unselected neighbours only.
      auto separated = [&](int boundary) {
        for (double dx : {-0.75, -0.25, 0.25, 0.75})
          if (at(boundary + dx, 16) != track) return true;
        return false;
      };
      EXPECT_FALSE(separated(50));
      EXPECT_FALSE(separated(100));
      EXPECT_TRUE(separated(150));
      EXPECT_TRUE(separated(200));
    }
  }
}


// The padlocks are drawn from outlines, so a machine without a font that
// has them still shows a lock: a solid body under an arch with a hole in
// it; open, the arch's right leg stops short of the body.
TEST_F(RendererTest, PadlocksAreDrawnWithoutAFont) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "closed");
    auto image = ui::Image::systemNamed(open ? "lock.open.fill" : "lock.fill");
    ASSERT_TRUE(image);
    auto root = ui::View::make(Rect{0, 0, 100, 100});
    auto view = ui::View::make<ui::ImageView>(image);
    view->setFrame({0, 0, 100, 100});
    view->setTintColor(Color::black());
    root->addSubview(view);
    auto r = snapshot(*root, 1);
    ASSERT_TRUE(r) << r.error().message;
    const ui::Pixels& px = *r.value()->pixels();
    // The outline's square is 80 pixels wide from (10, 10): x = 10 + 80 u.
    auto at = [&px](double u, double v) {
      return alphaAt(px, static_cast<int>(10 + 80 * u), static_cast<int>(10 + 80 * v));
    };
    EXPECT_EQ(at(0.5, 0.7), 255) << "the body";
    EXPECT_EQ(at(0.3, 0.7), 255);
    EXPECT_EQ(at(0.05, 0.7), 0) << "beside the body";
    const double arch = open ? 0.22 : 0.34;  // the arch's centre
    EXPECT_EQ(at(0.5, arch), 0) << "the hole under the arch";
    EXPECT_EQ(at(0.5, arch - 0.2), 255) << "the top of the arch";
    EXPECT_EQ(at(0.295, arch + 0.05), 255) << "the left leg";
    EXPECT_EQ(at(0.705, arch), 255) << "the right leg at the arch";
    EXPECT_EQ(at(0.705, 0.41), open ? 0 : 255) << "the right leg above the body";
  }
}

}  // namespace
}  // namespace platform::render
