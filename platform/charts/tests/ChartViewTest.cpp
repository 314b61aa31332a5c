/*
 * Draws charts into images without a window and checks both the pixels and the geometry the view
 * reports. `styled` turns a model into options with a common look, and `draw` renders them in a
 * fresh view, writes a PNG and stores the layout in `geometry`. The tests then use that layout to
 * find where a data value lies in the picture and read the colour there. Each successful `draw`
 * overwrites `geometry`, so checks on a picture must come before the next one. The last test works
 * on a view directly, to follow it from having no options to having a chart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "UiFixture.h"
#include "platform/charts/AAChartModel.h"
#include "platform/charts/AAChartView.h"
#include "platform/render/Renderer.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::charts {
namespace {

struct Argb {
  int a, r, g, b;
};

// Takes a position in points and reads the pixel under it, so callers need not know the snapshot's
// scale: an image 360 points wide with 720 pixels has scale 2, and x = 100.3 reads column 200. The
// width's scale serves for both directions. The point must lie inside the image. The pixel value
// holds alpha in its top byte, then red, green and blue.
Argb pixelAt(const ui::Image& image, ui::Point p) {
  const ui::Pixels& px = *image.pixels();
  double scale = px.width / image.size().width;
  std::uint32_t v = px.at(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
  return {int(v >> 24), int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
}

// Alpha must be exactly 255, whatever the tolerance, which applies to each colour channel
// separately. The wide default leaves room for antialiased edges; checks on plain background pass
// a small one.
bool near(Argb c, int r, int g, int b, int tolerance = 40) {
  return c.a == 255 && std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance &&
         std::abs(c.b - b) <= tolerance;
}

// Multiples of π/2 as labels, the way a trigonometric axis wants them.
std::string halfPiLabel(double v) {
  // Rounding to the nearest count of π/2 absorbs ticks that are slightly off: 4.7115 gives 2.9994,
  // so h = 3 and the label is "3π/2".
  long h = std::lround(2 * v / std::numbers::pi);
  if (h == 0) return "0";
  // Even counts are whole multiples of π, and a factor of 1 or -1 is left out: h = 4 gives "2π", h
  // = 2 gives "π" and h = -2 gives "-π".
  if (h % 2 == 0) return (h / 2 == 1 ? "" : h / 2 == -1 ? "-" : std::to_string(h / 2)) + "π";
  return (h == 1 ? "" : h == -1 ? "-" : std::to_string(h)) + "π/2";
}

// Title colour, background and legend are set here last, so they replace what the caller's model
// says about them. The white background gives the pixel checks a known colour to compare with.
AAOptions styled(AAChartModel model, const char* xTitle, const char* yTitle) {
  AAOptions o = AAOptionsConstructor::configureChartOptions(
      model.titleStyle(AAStyle().color("#8e8e93")).backgroundColor("#ffffff").legendEnabled(true));
  o.chart().spacing({20, 10, 20, 20}).borderRadius(2).plotBorderWidth(1).borderWidth(0);
  // The pairs hold pointers so that the loop changes the axes inside `o`; pairs of axis values
  // would only change copies.
  for (auto [axis, title] : {std::pair{&o.xAxis(), xTitle}, std::pair{&o.yAxis(), yTitle}}) {
    axis->offset(0)
        .gridLineColor("#8e8e93")
        .gridLineWidth(0.5)
        .minorGridLineColor("#8e8e93")
        .minorGridLineWidth(0.25);
    axis->title().text(title);
    axis->labels().style().color("#8e8e93");
  }
  return o;
}

// The text measurer is global state: it is installed before each test body and removed afterwards,
// so it does not leak into tests that use another fixture.
class ChartViewTest : public ui::UiFixture {
 protected:
  ChartViewTest() { render::installTextMeasurer(); }
  ~ChartViewTest() override { ui::setTextMeasurer(nullptr); }

  // Draws the options in a chart view of the size and keeps the picture.
  std::shared_ptr<const ui::Image> draw(AAOptions options, const char* file,
                                        ui::Size size = {360, 240}) {
    auto view = ui::View::make<AAChartView>(ui::Rect{{0, 0}, size});
    view->aa_drawChartWithChartOptions(std::move(options));
    auto image = render::snapshot(*view, 2);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and the null return tells the caller. `geometry` then still describes the
    // picture before, which is why callers assert on the result first.
    EXPECT_TRUE(image) << image.error().message;
    if (!image) return nullptr;
    auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "charts_test_out";
    std::filesystem::create_directories(dir);
    // The result converts to true when writing fails, hence the inverted check.
    EXPECT_FALSE(render::writePng(*image.value(), dir / file));
    // Copied because the view is local to this call, and read only after the snapshot has drawn
    // it.
    geometry = *view->chartGeometry();
    return image.value();
  }

  // Layout of the last picture `draw` finished.
  AAChartGeometry geometry;
};

TEST_F(ChartViewTest, LineChartPaintsItsSeriesGridAndMarkers) {
  std::vector<double> ticks{-4, -3, -2, -1, 0, 1, 2, 3, 4};
  auto line = AASeriesElement().name("f(x)").data({{-4, -3}, {4, 3}});
  auto marked = AASeriesElement()
                    .name("f(x)")
                    .data({{0, 0}, {2, 1.5}})
                    .marker(AAMarker().radius(5).lineWidth(0));
  AAOptions o = styled(AAChartModel()
                           .chartType(AAChartType::Line)
                           .title("Line")
                           .colorsTheme({"#0000ff"})
                           .series({line, marked})
                           .markerRadius(0),
                       "x", "f(x)");
  // Both axes get the same fixed range and ticks, so the grid positions the checks below rely on
  // do not depend on the data.
  for (AAAxis* axis : {&o.xAxis(), &o.yAxis()})
    axis->min(-4).max(4).tickPositions(ticks).minorTickInterval(0.2);
  auto image = draw(o, "line.png");
  ASSERT_TRUE(image);
  const AAChartGeometry& g = geometry;
  auto at = [&](double x, double y) { return ui::Point{g.xAxis.position(x), g.yAxis.position(y)}; };
  // The first series runs from (-4, -3) to (4, 3), which is y = 0.75x, so x = -2 gives -1.5.
  EXPECT_TRUE(near(pixelAt(*image, at(-2, -1.5)), 0, 0, 255));  // on the line
  EXPECT_TRUE(near(pixelAt(*image, at(2, 1.5)), 0, 0, 255));    // a marker's centre
  // With minor lines every 0.2, 2.5 is halfway between 2.4 and 2.6 on both axes, and the series is
  // far below at -1.875.
  Argb empty = pixelAt(*image, at(-2.5, 2.5));                  // between grid lines, off the line
  EXPECT_TRUE(near(empty, 255, 255, 255, 2)) << empty.r << "," << empty.g << "," << empty.b;
  // This is the point (1, 3.5): on the vertical line of tick 1 and midway between the horizontal
  // minor lines at 3.4 and 3.6. The thin line may be blended with the background, so the check
  // asks only for something darker than white and nearly grey; #8e8e93 itself has red and blue 5
  // apart.
  Argb grid = pixelAt(*image, {at(1, 0).x, at(0, 3.5).y});  // on a major grid line
  EXPECT_TRUE(grid.r < 250 && std::abs(grid.r - grid.b) < 12)
      << grid.r << "," << grid.g << "," << grid.b;
}

TEST_F(ChartViewTest, EveryChartKindRenders) {
  AADataPoints sinePoints, tanPoints;
  for (int i = 0; i <= 64; ++i) {
    // The last sample is 64 * 0.098 = 6.272, just short of 2π.
    double x = 0.098 * i;
    sinePoints.push_back({x, std::round(std::sin(x) * 1000) / 1000});
  }
  for (int i = 0; i <= 400; ++i) {
    // Steps of π/200 put samples 100 and 300 at about -π/2 and π/2, where the tangent is enormous.
    // The fixed y range set further down keeps those values from deciding the scale.
    double x = -std::numbers::pi + i * 2 * std::numbers::pi / 400;
    tanPoints.push_back({x, std::tan(x)});
  }
  AALabels piLabels =
      AALabels().formatter("function () { return this.value; }").nativeFormatter(halfPiLabel);

  AAOptions spline = styled(AAChartModel()
                                .chartType(AAChartType::Spline)
                                .title("Sin")
                                .colorsTheme({"#FF0000"})
                                .series({AASeriesElement().name("sin(x)").data(sinePoints)})
                                .markerRadius(0),
                            "x", "sin(x)");
  // The interval is slightly under π/2, so the fifth tick is at 6.282. That lies past the last
  // sample, and the "2π" label expected below therefore needs the axis to extend to the tick.
  spline.xAxis().tickInterval(1.5705).labels().nativeFormatter(halfPiLabel);
  ASSERT_TRUE(draw(spline, "spline.png"));
  std::vector<std::string> labels;
  for (const auto& l : geometry.xAxis.labels) labels.push_back(l.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"0", "π/2", "π", "3π/2", "2π"}));

  AAOptions tangent = styled(AAChartModel()
                                 .chartType(AAChartType::Scatter)
                                 .title("Tan")
                                 .colorsTheme({"#00E13A"})
                                 .series({AASeriesElement().name("tan(x)").data(tanPoints)})
                                 .markerRadius(1),
                             "x", "tan(x)");
  tangent.xAxis().tickInterval(1.5705).labels(piLabels);
  tangent.yAxis().min(-2).max(2).tickPositions({-2, -1, 0, 1, 2});
  ASSERT_TRUE(draw(tangent, "tangent.png"));
  // A scatter chart has points only, with no line joining them.
  EXPECT_TRUE(geometry.series[0].lines.empty());

  // These are running sums of the histogram heights used further down: 0.125, then + 0.375 = 0.5,
  // + 0.375 = 0.875 and + 0.125 = 1.
  AADataPoints cdf{{0, 0.125}, {1, 0.5}, {2, 0.875}, {3, 1}};
  AAOptions steps = styled(
      AAChartModel()
          .chartType(AAChartType::Line)
          .title("Distribution")
          .colorsTheme({"#bf5afa"})
          .series(
              {AASeriesElement().name("F(x)").data(cdf).step("left").marker(AAMarker().radius(5)),
               AASeriesElement()
                   .name("F(x)")
                   .data({{-1, 0}, {0, 0.125}, {1, 0.5}, {2, 0.875}, {3, 1}, {4, 1}})
                   .step("left")})
          .markerRadius(0),
      "k", "F(x)");
  ASSERT_TRUE(draw(steps, "steps.png"));

  AAOptions area = styled(
      AAChartModel()
          .chartType(AAChartType::Area)
          .title("Histogram")
          .series({AASeriesElement()
                       .name("P(X=k)")
                       .data({{-1, 0}, {0, 0.125}, {1, 0.375}, {2, 0.375}, {3, 0.125}, {4, 0}})
                       .step("center")
                       .color("#5774f7"),
                   AASeriesElement()
                       .name("P(X=k)")
                       .data({{1, 0}, {2, 0.375}, {3, 0}})
                       .step("center")
                       .color("#ff3333")})
          .markerRadius(0),
      "k", "P(X=k)");
  ASSERT_TRUE(draw(area, "area.png"));
  // The stepped bars, with zero at both ends, form one unbroken filled area and not one area per
  // bar.
  EXPECT_EQ(geometry.series[0].areas.size(), 1u);

  std::vector<AASeriesElement> several;
  for (int k = 1; k <= 3; ++k) {
    AADataPoints pts;
    for (int i = 0; i <= 20; ++i) pts.push_back({i * 0.25, std::pow(i * 0.25, k) / k});
    several.push_back(AASeriesElement().name("func f" + std::to_string(k)).data(pts));
  }
  AAOptions splines = styled(AAChartModel()
                                 .chartType(AAChartType::Spline)
                                 .title("Functions")
                                 .colorsTheme({"#5774f7", "#bf5afa", "#009900"})
                                 .series(several)
                                 .markerRadius(0),
                             "x", "y");
  ASSERT_TRUE(draw(splines, "splines.png", {360, 300}));
  EXPECT_EQ(geometry.legend.size(), 3u);

  // Starts from the finished spline options, so only the colours differ from the earlier picture.
  AAOptions dark = spline;
  dark.chart().backgroundColor("#000000");
  dark.title().style().color("#8e8e93");
  auto darkImage = draw(dark, "spline-dark.png");
  ASSERT_TRUE(darkImage);
  // Three points in from the corner is past the plot border, so the background is what gets read.
  EXPECT_TRUE(
      near(pixelAt(*darkImage, {geometry.plot.minX() + 3, geometry.plot.minY() + 3}), 0, 0, 0, 30));

  // With no series there is nothing to plot, and the view must still draw and report `noData`.
  AAOptions empty = styled(AAChartModel().title("Empty"), "x", "y");
  empty.chart().noDataStyle(AAItemStyle().color("red").fontSize(20).maxLines(2));
  ASSERT_TRUE(draw(empty, "empty.png"));
  EXPECT_TRUE(geometry.noData);
}

TEST_F(ChartViewTest, ViewKeepsItsOptionsAndCanLeaveItsBackgroundToTheView) {
  auto view = ui::View::make<AAChartView>(ui::Rect{0, 0, 200, 120});
  EXPECT_TRUE(view->overridesDrawRect);
  EXPECT_FALSE(view->chartGeometry());
  view->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  // Without options the view shows only its own background.
  auto bare = render::snapshot(*view, 1);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(near(pixelAt(*bare.value(), {100, 60}), 0, 0, 255, 0));

  // Clearing the flag first makes sure that the later check sees a redraw requested by the new
  // options, not one left from setting the background colour.
  view->clearNeedsDisplay();
  view->aa_drawChartWithChartOptions(AAOptionsConstructor::configureChartOptions(
      AAChartModel().series({AASeriesElement().data({{0, 0}, {1, 1}})})));
  EXPECT_TRUE(view->needsDisplay());
  ASSERT_TRUE(view->chartOptions());
  EXPECT_EQ(view->chartOptions()->series().size(), 1u);
  EXPECT_NE(view->dumpTree().find("AAChartView"), std::string::npos);

  auto drawn = render::snapshot(*view, 1);
  ui::Point inPlot{view->chartGeometry()->plot.minX() + 2, view->chartGeometry()->plot.minY() + 2};
  EXPECT_TRUE(near(pixelAt(*drawn.value(), inPlot), 255, 255, 255, 2));
  // The same pixel was white while the chart painted its own background; with that switched off,
  // the view's blue shows through, and the options need not be set again.
  view->drawsChartBackground = false;
  auto through = render::snapshot(*view, 1);
  EXPECT_TRUE(near(pixelAt(*through.value(), inPlot), 0, 0, 255, 2));
}

}  // namespace
}  // namespace platform::charts
