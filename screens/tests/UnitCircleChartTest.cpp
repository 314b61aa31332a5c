/*
 * Runs the unit circle chart on a clock the tests move by hand and reads its counters, arcs, arrow
 * and quadrant labels at chosen moments. A run splits the angle into full turns and a rest; each
 * lap takes one second and draws its own arc, and a finished run also has two projection lines,
 * one lit quadrant label and a usable button. While a screenshot is being taken the same end state
 * is reached at once and without animations. The screenshot flag, the main screen and the text
 * measurer are shared state, so the tests that change them set them back.
 */
#include "screens/UnitCircleChartView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "RenderedPixels.h"
#include "ScreensFixture.h"
#include "engine/QuexColor.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextMeasurer.h"
#include "screenkit/AppColor.h"
#include "screens/ChartTableViewCell.h"

namespace screens {
namespace {

namespace ui = platform::ui;
using Coordinate = UnitCircleChartView::Coordinate;

constexpr double kPi = std::numbers::pi;
// At this size the circle's centre lies at (90, 90) and its radius is 67.5, the numbers behind the
// path and pixel checks below.
const ui::Rect kFrame{0, 0, 360, 180};

double radians(double degrees) {
  return degrees * kPi / 180;
}

// Each value may be absent, which lets a test leave out just one of them.
std::shared_ptr<engine::UnitCircleChartData> record(std::optional<double> alpha,
                                                    std::optional<double> b,
                                                    std::optional<int> fullCircles,
                                                    std::optional<engine::Quadrant> quadrant) {
  // The third value stays empty in all of these records, and the chart runs without it.
  return std::make_shared<engine::UnitCircleChartData>(alpha, b, std::nullopt, fullCircles,
                                                       quadrant);
}

// An angle as the unit-circle calculator hands it over.
std::shared_ptr<engine::UnitCircleChartData> angle(double degrees, engine::Quadrant quadrant) {
  // The cast cuts off the fraction and abs drops the sign: 400 and -400 both give 1, and 120 gives
  // 0.
  return record(degrees, radians(degrees), static_cast<int>(std::abs(degrees) / 360), quadrant);
}

// The chart's pictures are the application package's own.
class UnitCircleChartTest : public ScreensFixture {
 protected:
  // The pictures have to be in the package before a test makes its first chart.
  UnitCircleChartTest() {
    for (const char* name :
         {UnitCircleChartView::kCircleImageName, UnitCircleChartView::kArrowImageName}) {
      const std::string file = std::string(name) + "@2x.png";
      // copy_file throws if the target already exists, so the package directory must start out
      // without these pictures for each test.
      std::filesystem::copy_file(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources" / file,
                                 package() / file);
    }
  }
  // The flag outlives the test object. Clearing it here also covers a test that ends early at a
  // failed assertion, and happens before the fixture's own teardown.
  ~UnitCircleChartTest() override { ScreensState::current().isTakingScreenshot = false; }

  // Data may be null. Setting it starts nothing; a run begins with startAnimation or a tap on the
  // button.
  std::shared_ptr<UnitCircleChartView> chart(std::shared_ptr<engine::UnitCircleChartData> data) {
    auto view = ui::View::make<UnitCircleChartView>(kFrame);
    view->unitCircleChartData = std::move(data);
    return view;
  }
  void screenshot(bool on) { ScreensState::current().isTakingScreenshot = on; }
  // Moves the clock on in quarter seconds: exact steps, so each lap ends
  // on a step and the next one starts then.
  void play(double seconds) {
    // Time is rounded up to whole quarters: play(0.6) takes three steps and moves the clock by
    // 0.75.
    for (double done = 0; done < seconds; done += 0.25) advance(0.25);
  }

  // The drawn shapes: arcs have a (clear) fill, the point lines none.
  static std::vector<std::shared_ptr<ui::ShapeLayer>> shapes(const UnitCircleChartView& view,
                                                             bool arcs) {
    std::vector<std::shared_ptr<ui::ShapeLayer>> found;
    // The name keeps out layers that the chart did not draw. The order of the sublayers is kept,
    // so the first arc belongs to the first lap and the last arc to the last one.
    for (const auto& layer : view.animationView->layer().sublayers()) {
      auto shape = std::dynamic_pointer_cast<ui::ShapeLayer>(layer);
      if (shape && shape->name == UnitCircleChartView::kAnimationLayerName &&
          shape->fillColor.has_value() == arcs)
        found.push_back(shape);
    }
    return found;
  }
  // The order of every expected list below: the whole angle, the angle within the current lap, the
  // full circles, the cosine and the sine. A finished 400° reads 400°, 40°, 1, 0.77, 0.64.
  static std::vector<std::string> counters(const UnitCircleChartView& view) {
    return {view.alphaLabel->text(), view.gammaLabel->text(), view.fullCirclesLabel->text(),
            view.pXLabel->text(), view.pYLabel->text()};
  }
  static std::vector<double> quadrantAlphas(const UnitCircleChartView& view) {
    return {view.q1Label->alpha(), view.q2Label->alpha(), view.q3Label->alpha(),
            view.q4Label->alpha()};
  }
  static double arrowTurn(const UnitCircleChartView& view) {
    // Reads the value shown at this moment of the animation. Counter-clockwise turns are negative,
    // because y grows downwards on screen.
    return view.arrowImageView->layer().presentationValue("transform.rotation.z");
  }
  // Whether the arc of `layer` ends above the centre (counter-clockwise on
  // screen for less than half a turn).
  static bool endsAbove(const ui::ShapeLayer& layer, const UnitCircleChartView& view) {
    // A smaller y is higher up on screen, so the end point is compared with half the height of the
    // circle's picture.
    return layer.path.currentPoint().y < view.circleImageView->frame().height() / 2;
  }
  // The state before and after a run, in which the button can start the next one.
  static void expectIdle(const UnitCircleChartView& view) {
    EXPECT_FALSE(view.isAnimationRunning);
    EXPECT_TRUE(view.animateAgainButton->userInteractionEnabled);
    EXPECT_EQ(view.animateAgainButton->alpha(), 1);
  }
};

// The top-level view in the interface file is of the chart's own class. If it loaded the file as
// well, each copy would load another without end, so only the outer view loads it and receives the
// outlets.
TEST_F(UnitCircleChartTest, TheInterfaceFileFillsTheViewWithItsOwnTopLevelView) {
  auto view = chart(nullptr);
  ASSERT_TRUE(view->contentView);
  // The top-level view came through the coder path: it loaded nothing itself.
  EXPECT_FALSE(view->contentView->contentView);
  EXPECT_FALSE(view->contentView->alphaLabel);
  EXPECT_EQ(view->contentView->superviewPointer(), view.get());
  EXPECT_EQ(view->contentView->frame(), view->bounds());
  EXPECT_EQ(view->contentView->autoresizingMask, 18u);
  EXPECT_EQ(view->contentView->layer().shadowOpacity, 0.5);
  ASSERT_TRUE(view->circleImageView->image && view->arrowImageView->image);
  EXPECT_EQ(view->circleImageView->image->size(), (ui::Size{300, 300}));
  EXPECT_EQ(view->animateAgainButton->superviewPointer(), view->contentView.get());

  EXPECT_EQ(view->animateAgainButton->backgroundColor(),
            uiColor(engine::QuexColor::shared().pink()));
  const ui::Layer& button = view->animateAgainButton->layer();
  EXPECT_EQ(button.shadowColor, ui::Color::label());
  EXPECT_EQ(button.shadowOpacity, 0.2);
  EXPECT_EQ(button.shadowOffset, (ui::Size{0, 1}));
  EXPECT_EQ(button.shadowRadius, 1);
  ASSERT_TRUE(view->allLabels);
  EXPECT_EQ(view->alphaLabel->font.pointSize(), 15);

  // The font size is settled while the chart is being made: setting the phone back before the
  // checks does not turn 38 into 15 again.
  ui::Screen::setMain(ui::Screen::pad());
  auto onPad = chart(nullptr);
  ui::Screen::setMain(ui::Screen::phone());
  for (const auto& label : *onPad->allLabels)
    EXPECT_EQ(label->font.pointSize(), 38) << label->text();
  EXPECT_EQ(onPad->q1Label->font.pointSize(), 15);  // the quadrant labels keep theirs
}

TEST_F(UnitCircleChartTest, AnInterfaceFileWithoutItsOutletsGivesAnEmptyViewThatNeverRuns) {
  // Puts a plain view without outlets in place of the real interface file. The record is a
  // complete one, so the missing outlets alone keep the chart from running.
  ui::Nib::registerNib(UnitCircleChartView::kNibName, [](ui::Object*) { return ui::View::make(); });
  auto view = chart(angle(30, engine::Quadrant::first));
  EXPECT_FALSE(view->contentView);
  EXPECT_TRUE(view->subviews().empty());
  view->startAnimation();
  EXPECT_FALSE(view->isAnimationRunning);
}

TEST_F(UnitCircleChartTest, RecordsWithoutAnAngleStartNothing) {
  // The angle in degrees, the angle in radians and the number of full circles are each needed, and
  // a number that is not finite counts as missing.
  const std::shared_ptr<engine::UnitCircleChartData> cases[] = {
      nullptr,
      record(std::nullopt, 1, 0, engine::Quadrant::first),
      record(30, std::nullopt, 0, engine::Quadrant::first),
      record(30, 1, std::nullopt, engine::Quadrant::first),
      record(std::nan(""), 1, 0, engine::Quadrant::first),
      record(30, std::numeric_limits<double>::infinity(), 0, engine::Quadrant::first),
  };
  for (const auto& data : cases) {
    auto view = chart(data);
    view->startAnimation();
    EXPECT_FALSE(view->isAnimationRunning);
    // The refused start must not leave the button dimmed, as nothing would bring it back.
    EXPECT_EQ(view->animateAgainButton->alpha(), 1);
    EXPECT_TRUE(shapes(*view, true).empty() && shapes(*view, false).empty());
  }
}

TEST_F(UnitCircleChartTest, AZeroAngleFinishesAtOnce) {
  auto view = chart(record(0, 0, 0, engine::Quadrant::second));
  // No clock step follows: without a lap to wait for, the run has to finish inside this call.
  view->startAnimation();
  expectIdle(*view);
  EXPECT_TRUE(shapes(*view, true).empty());
  auto lines = shapes(*view, false);
  ASSERT_EQ(lines.size(), 2u);
  // Blue is the cosine along the horizontal axis, red the sine going up or down from its end.
  EXPECT_EQ(lines[0]->strokeColor, ui::Color::systemBlue());
  EXPECT_EQ(lines[1]->strokeColor, ui::Color::systemRed());
  EXPECT_EQ(lines[0]->lineJoin, ui::LineJoin::Bevel);
  EXPECT_EQ(lines[0]->lineWidth, 5);
  // From the centre to the circle's right, then (no length) up to the point.
  EXPECT_EQ(lines[0]->path.bounds(), (ui::Rect{90, 90, 67.5, 0}));
  EXPECT_EQ(lines[0]->animationForKey("strokeEnd")->toValue, 1.0);
  // The lit label follows the record's quadrant, not the angle: 0° with the second quadrant lights
  // the second label.
  EXPECT_EQ(quadrantAlphas(*view), (std::vector<double>{0, 1, 0, 0}));
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"0°", "0°", "0", "1.0", "0.0"}));
}

TEST_F(UnitCircleChartTest, AFullTurnThenTheRestInTheNextColour) {
  // 400° is one full lap and a rest of 40°, two seconds in all.
  auto view = chart(angle(400, engine::Quadrant::first));
  view->startAnimation();
  EXPECT_TRUE(view->isAnimationRunning);
  EXPECT_FALSE(view->animateAgainButton->userInteractionEnabled);
  EXPECT_EQ(view->animateAgainButton->alpha(), 0.5);

  advance(0.5);
  // Half of the first lap is 180°. During that lap the whole angle and the lap's angle are the
  // same.
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"180°", "180°", "0", "-1.0", "0.0"}));
  auto arcs = shapes(*view, true);
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_DOUBLE_EQ(arcs[0]->presentationValue("strokeEnd"), 0.5);
  EXPECT_NEAR(arrowTurn(*view), -kPi, 1e-12);  // on the arc's tip
  // Ignored while running: by the entry and by a tap on the half-transparent button.
  view->startAnimation();
  EXPECT_FALSE(view->animateAgainButton->tap());
  EXPECT_EQ(shapes(*view, true).size(), 1u);

  advance(0.25);
  // The computed cosine of 270° is a tiny number beside zero, yet the label must show a plain
  // "0.0" without a minus sign.
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"270°", "270°", "0", "0.0", "-1.0"}));
  advance(0.25);  // lap 0 ends on 360°; lap 1 begins at once
  // The lap's angle starts again from 0° while the whole angle counts on.
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"360°", "0°", "1", "1.0", "0.0"}));
  EXPECT_EQ(shapes(*view, true).size(), 2u);

  play(1);
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"400°", "40°", "1", "0.77", "0.64"}));
  expectIdle(*view);
  arcs = shapes(*view, true);
  ASSERT_EQ(arcs.size(), 2u);
  EXPECT_DOUBLE_EQ(arcs[0]->strokeColor->hsba().h, 0);
  EXPECT_NEAR(arcs[1]->strokeColor->hsba().h, 0.18, 1e-9);
  EXPECT_NEAR(arcs[1]->strokeColor->hsba().b, 0.98, 1e-9);
  // Filling forwards keeps the arc at its final length once the animation is over.
  EXPECT_EQ(arcs[1]->animationForKey("animateCircle")->fillMode, ui::FillMode::Forwards);
  EXPECT_DOUBLE_EQ(arcs[1]->presentationValue("strokeEnd"), 1);
  EXPECT_TRUE(endsAbove(*arcs[1], *view));
  // The arrow stops at the rest of 40° beyond the full turn, about -0.698 radians.
  EXPECT_NEAR(arrowTurn(*view), -(radians(400) - 2 * kPi), 1e-12);
  EXPECT_EQ(shapes(*view, false).size(), 2u);
  EXPECT_EQ(quadrantAlphas(*view), (std::vector<double>{1, 0, 0, 0}));
}

TEST_F(UnitCircleChartTest, WholeTurnsAndNegativeAngles) {
  struct Case {
    double degrees;
    int fullCircles;
    std::vector<std::string> midway;  // half a second in
    std::vector<std::string> end;
    std::size_t arcs;
  };
  // 720° is two laps with no rest, so it has two arcs and the lap's angle ends on 360° instead of
  // 0°. -30° has no full lap: its one arc stands at -15° after half a second, with cosine 0.97 and
  // sine -0.26.
  const Case kCases[] = {
      {720, 2, {"180°", "180°", "0", "-1.0", "0.0"}, {"720°", "360°", "2", "1.0", "0.0"}, 2},
      {-400,
       -1,
       {"-180°", "-180°", "0", "-1.0", "0.0"},
       {"-400°", "-40°", "-1", "0.77", "-0.64"},
       2},
      {-30, 0, {"-15°", "-15°", "0", "0.97", "-0.26"}, {"-30°", "-30°", "0", "0.87", "-0.5"}, 1},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.degrees);
    auto view = chart(
        record(test.degrees, radians(test.degrees), test.fullCircles, engine::Quadrant::fourth));
    view->startAnimation();
    advance(0.5);
    EXPECT_EQ(counters(*view), test.midway);
    // Half a second has passed already; this adds the other half and one second for each full
    // circle. For -400° that makes two seconds: the full lap and the rest.
    play(0.5 + std::abs(test.fullCircles));
    EXPECT_EQ(counters(*view), test.end);
    expectIdle(*view);
    auto arcs = shapes(*view, true);
    ASSERT_EQ(arcs.size(), test.arcs);
    // Negative angles run clockwise on screen: the partial arc ends below the centre.
    if (test.degrees < 0) {
      EXPECT_FALSE(endsAbove(*arcs.back(), *view));
    }
  }
}

TEST_F(UnitCircleChartTest, CoordinateLabelsCountToExactAxesAndTwoDecimals) {
  struct Case {
    double degrees;
    const char* sine;
    const char* cosine;
  };
  // On the axes the values are exact with one decimal, although the computed sine of 180° is not
  // quite zero. Elsewhere they are rounded to two decimals without a trailing zero, so -30° gives
  // "-0.5".
  const Case kCases[] = {
      {0, "0.0", "1.0"},    {90, "1.0", "0.0"},    {180, "0.0", "-1.0"},
      {270, "-1.0", "0.0"}, {-30, "-0.5", "0.87"}, {45, "0.71", "0.71"},
  };
  auto view = chart(nullptr);
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.degrees);
    view->countCoordinateLabel(view->pYLabel, Coordinate::sine, 1, test.degrees);
    view->countCoordinateLabel(view->pXLabel, Coordinate::cosine, 1, test.degrees);
    advance(1);
    EXPECT_EQ(view->pYLabel->text(), test.sine);
    EXPECT_EQ(view->pXLabel->text(), test.cosine);
  }
  // Midway the label shows the value of half the angle.
  view->countCoordinateLabel(view->pYLabel, Coordinate::sine, 1, 180);
  advance(0.5);
  // The angle is counted, not the value: half of 180° is 90° with sine 1.0, whereas counting from
  // 0 to the sine of 180° would show 0 throughout.
  EXPECT_EQ(view->pYLabel->text(), "1.0");
}

TEST_F(UnitCircleChartTest, WhileAScreenshotIsTakenARunCompletesAtOnce) {
  screenshot(true);
  auto view = chart(angle(-400, engine::Quadrant::fourth));
  view->startAnimation();
  expectIdle(*view);
  // The record holds 1 full circle here, since angle drops the sign, yet the label reads -1: it
  // takes its direction from the angle.
  EXPECT_EQ(counters(*view), (std::vector<std::string>{"-400°", "-40°", "-1", "0.77", "-0.64"}));
  auto arcs = shapes(*view, true);
  ASSERT_EQ(arcs.size(), 2u);
  // With no animation attached, the end state has to be in the layers' own values, ready for a
  // picture taken right away.
  for (const auto& arc : arcs) EXPECT_TRUE(arc->animationKeys().empty());
  EXPECT_EQ(shapes(*view, false).size(), 2u);
  EXPECT_TRUE(view->arrowImageView->layer().animationKeys().empty());
  EXPECT_NEAR(arrowTurn(*view), radians(40), 1e-12);
  EXPECT_EQ(quadrantAlphas(*view), (std::vector<double>{0, 0, 0, 1}));

  // Many turns follow each other in a loop, not nested calls.
  auto many = chart(
      record(360.0 * 20000 + 10, radians(360.0 * 20000 + 10), 20000, engine::Quadrant::first));
  many->startAnimation();
  expectIdle(*many);
  EXPECT_EQ(many->fullCirclesLabel->text(), "20000");
  // 20000 full laps and one more arc for the remaining 10°.
  EXPECT_EQ(shapes(*many, true).size(), 20001u);
}

TEST_F(UnitCircleChartTest, ANewRunReplacesTheDrawnShapesAndKeepsOthers) {
  auto view = chart(angle(400, engine::Quadrant::first));
  // It lacks the name that the chart gives its own shapes, so clearing up before a new run must
  // pass it by.
  auto unnamed = ui::ShapeLayer::make();
  view->animationView->layer().addSublayer(unnamed);
  view->startAnimation();
  play(2);
  // The unnamed layer, two arcs and two projection lines.
  EXPECT_EQ(view->animationView->layer().sublayers().size(), 5u);

  // The button: its superview's superview is the chart.
  ASSERT_TRUE(view->animateAgainButton->tap());
  EXPECT_TRUE(view->isAnimationRunning);
  const auto& layers = view->animationView->layer().sublayers();
  // The four old shapes are gone; the unnamed layer and the new run's first arc are left.
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0], unnamed);
  // All quadrant labels go dark when a run starts.
  EXPECT_EQ(quadrantAlphas(*view), (std::vector<double>{0, 0, 0, 0}));

  // Switching to a screenshot mid-run finishes the laps at once, the arrow
  // taking its end angle over the turn kept from before.
  screenshot(true);
  // This second ends only the first lap. The rest would take another second, but with the flag now
  // set it completes at once.
  advance(1);
  expectIdle(*view);
  EXPECT_EQ(counters(*view)[0], "400°");
  EXPECT_NEAR(arrowTurn(*view), -(radians(400) - 2 * kPi), 1e-12);
}

TEST_F(UnitCircleChartTest, ChartRowsBuildAndStartTheCircle) {
  auto host = ui::View::make(ui::Rect{0, 0, 400, 800});
  auto data = angle(120, engine::Quadrant::second);
  ChartTableViewCell cell;
  cell.configure({data}, *host);
  ASSERT_EQ(cell.contentView()->subviews().size(), 1u);
  auto view = ui::viewCast<UnitCircleChartView>(cell.contentView()->subviews()[0]);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), (ui::Rect{20, 10, 360, 180}));
  EXPECT_EQ(view->unitCircleChartData, data);
  EXPECT_EQ(view->contentView->frame(), (ui::Rect{0, 0, 360, 180}));
  // Building the row does not start the run; animateCharts does.
  EXPECT_FALSE(view->isAnimationRunning);
  cell.animateCharts();
  EXPECT_TRUE(view->isAnimationRunning);
  advance(1);
  EXPECT_EQ(view->alphaLabel->text(), "120°");

  // A row of a line record keeps the unit circle added by hand still.
  auto line =
      std::make_shared<engine::LineChartData>("l", "n", "#000000", engine::Point{0, 0},
                                              engine::Point{1, 1}, std::vector<engine::Point>{}, 2);
  ChartTableViewCell lineCell;
  lineCell.configure({line}, *host);
  auto still = chart(angle(120, engine::Quadrant::second));
  // Index 0 puts it in front of the row's own chart, so it is the first view animateCharts would
  // come across.
  lineCell.contentView()->insertSubview(still, 0);
  lineCell.animateCharts();
  EXPECT_FALSE(still->isAnimationRunning);
}

// The point on the circle at `degrees` (counter-clockwise from the right),
// in the chart's coordinates.
ui::Point onCircle(double degrees) {
  // The sine is subtracted because y grows downwards: 90° gives (90, 22.5), the top of the circle.
  return {90 + 67.5 * std::cos(radians(degrees)), 90 - 67.5 * std::sin(radians(degrees))};
}

TEST_F(UnitCircleChartTest, RendersTheFinishedAndTheRunningCircle) {
  platform::render::installTextMeasurer();
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
  std::filesystem::create_directories(dir);

  screenshot(true);
  // 480° is a full turn and a rest of 120°, so the second colour covers 0° to 120° and the first
  // shows alone beyond that.
  auto view = chart(angle(480, engine::Quadrant::second));
  view->startAnimation();
  auto image = platform::render::snapshot(*view, 2);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_FALSE(platform::render::writePng(*image.value(), dir / "unit-circle.png"));
  // The first turn's red alone at 200°, the second turn's yellow over it at
  // 60°, the blue projection between the centre and cos 120°.
  expectNear(pixelAt(*image.value(), onCircle(200)), UnitCircleChartView::lapColor(0).rgba());
  expectNear(pixelAt(*image.value(), onCircle(60)), UnitCircleChartView::lapColor(1).rgba());
  // The cosine of 120° is -0.5, so the line runs from x 90 to 56.25; this point at 73.125 is its
  // middle.
  expectNear(pixelAt(*image.value(), {90 - 67.5 / 4, 90}), ui::Color::systemBlue().rgba());
  // The flag has to be off before the next chart starts, or that run would finish at once and have
  // no midway state.
  screenshot(false);

  // Half a second into a run the arc has grown up and over to the left,
  // not yet below the centre.
  auto running = chart(angle(480, engine::Quadrant::second));
  running->startAnimation();
  advance(0.5);
  auto midway = platform::render::snapshot(*running, 2);
  ASSERT_TRUE(midway) << midway.error().message;
  EXPECT_FALSE(platform::render::writePng(*midway.value(), dir / "unit-circle-midway.png"));
  // Half of the first lap reaches 180°, so 100° is already covered and 260° is not.
  expectNear(pixelAt(*midway.value(), onCircle(100)), UnitCircleChartView::lapColor(0).rgba());
  const Argb below = pixelAt(*midway.value(), onCircle(260));
  EXPECT_LT(std::abs(below.r - below.g), 30);  // the circle's grey, no red
  ui::setTextMeasurer(nullptr);
}

}  // namespace
}  // namespace screens
