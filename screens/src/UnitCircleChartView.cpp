/*
 * Shows an angle on the unit circle lap by lap: an arc grows, an arrow turns with it, and labels
 * count degrees, turns, cosine and sine. startAnimation checks the data and starts lap 0; runLap
 * draws one lap, and rotateArrow hands over to continueAfterLap, which starts the next lap or ends
 * the run. finishAnimation frees the button, shows the quadrant and draws the cosine and sine
 * lines. While a screenshot is taken, the same path runs at once without animation. The views come
 * from a builder registered as a nib, which fills its owner's outlet fields.
 */
#include "screens/UnitCircleChartView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <utility>

#include "engine/LatexFormat.h"
#include "engine/QuexColor.h"
#include "engine/QuexMathOperation.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Font.h"
#include "platform/ui/Layer.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"
#include "screenkit/ScreensState.h"

namespace screens {

namespace material = platform::material;
namespace ui = platform::ui;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kStepDuration = 1;
constexpr double kHideDuration = 0.5;
constexpr int kCountSteps = 20;
constexpr double kRadiusShare = 0.375;
constexpr double kLineWidth = 5;
constexpr double kPadFontSize = 38;
constexpr double kBusyButtonAlpha = 0.5;
constexpr const char* kArcAnimationKey = "animateCircle";
constexpr const char* kRotationAnimationKey = "rotationAnimation";
constexpr const char* kLineAnimationKey = "strokeEnd";
constexpr const char* kDegreeSign = "\u00B0";

// The interface file's size; its content stretches with the view.
constexpr double kNibWidth = 360;
constexpr double kNibHeight = 180;
constexpr unsigned kStretch =
    ui::autoresizing::FlexibleLeftMargin | ui::autoresizing::FlexibleWidth |
    ui::autoresizing::FlexibleRightMargin | ui::autoresizing::FlexibleTopMargin |
    ui::autoresizing::FlexibleHeight | ui::autoresizing::FlexibleBottomMargin;

bool takingScreenshot() {
  return ScreensState::current().isTakingScreenshot;
}

// A whole number of degrees with its sign prefix; never "-0".
std::string degreeText(const std::string& sign, double wholeDegrees) {
  // The largest double prints 309 digits, so 400 leaves room for the sign and the end. Adding 0.0
  // turns a negative zero, which would print with a minus, into a plain one.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", wholeDegrees + 0.0);
  return sign + buffer + kDegreeSign;
}

// Multiples tested on the angle as given, so that whole degrees at the axes
// give exact values rather than sin(π)'s rounding residue.
bool multipleOf(double value, double step) {
  // fmod keeps the sign of `value`, and a remainder of -0.0 equals 0 too, so -180 counts as a
  // multiple of 180.
  return std::fmod(value, step) == 0;
}

std::shared_ptr<ui::Label> makeLabel(ui::Rect frame, const std::string& text,
                                     ui::TextAlignment alignment,
                                     ui::Font font = ui::Font::systemFont(15)) {
  auto label = ui::View::make<ui::Label>(frame);
  label->setText(text);
  label->textAlignment = alignment;
  label->font = font;
  label->textColor = AppColor::label();
  label->adjustsFontSizeToFitWidth = true;
  label->minimumScaleFactor = 0.5;
  label->autoresizingMask = kStretch;
  return label;
}

std::shared_ptr<ui::ImageView> makePicture(const char* name) {
  auto view = ui::View::make<ui::ImageView>(ui::Rect{0, 0, kNibHeight, kNibHeight});
  view->image = ui::Image::named(name);
  view->contentMode = ui::ContentMode::ScaleAspectFit;
  view->autoresizingMask = kStretch;
  return view;
}

// Shows the texts of steps 0 to kCountSteps evenly over `duration`, each
// from the main queue; a label gone by then is skipped.
void countThrough(const std::shared_ptr<ui::Label>& label, double duration,
                  const std::function<std::string(int step)>& textAt) {
  std::weak_ptr<ui::Label> weak = label;
  for (int step = 0; step <= kCountSteps; ++step) {
    // The text is worked out here, not when the delay ends; callers pass lambdas that hold
    // references to their own locals, which are gone by then. Over 1 second the 21 texts come 0.05
    // seconds apart.
    ui::mainQueue().asyncAfter(duration * step / kCountSteps, [weak, text = textAt(step)] {
      if (auto shown = weak.lock()) shown->setText(text);
    });
  }
}

// A drawn shape over the whole canvas, named so that a new run finds it.
std::shared_ptr<ui::ShapeLayer> addShape(ui::View& canvas, ui::BezierPath path,
                                         const ui::Color& stroke, std::optional<ui::Color> fill) {
  auto shape = ui::ShapeLayer::make();
  shape->frame = canvas.bounds();
  shape->path = std::move(path);
  shape->strokeColor = stroke;
  shape->fillColor = std::move(fill);
  shape->lineWidth = kLineWidth;
  // startAnimation removes layers by this name; a shape without it would survive into the next
  // run.
  shape->name = UnitCircleChartView::kAnimationLayerName;
  canvas.layer().addSublayer(shape);
  return shape;
}

// The stroke drawn from its start to its end at an even pace.
ui::BasicAnimation strokeGrowth(double duration) {
  ui::BasicAnimation grow;
  grow.keyPath = "strokeEnd";
  grow.fromValue = 0.0;
  grow.toValue = 1.0;
  grow.duration = duration;
  grow.timing = ui::TimingFunction::Linear;
  return grow;
}

void startChartAbove(ui::Control& sender) {
  // The button's parent is the nib's content view, itself a UnitCircleChartView but one without
  // outlets, so the chart to start is one level further up.
  std::shared_ptr<ui::View> parent = sender.superview();
  if (!parent) return;
  if (auto chart = ui::viewCast<UnitCircleChartView>(parent->superview())) chart->startAnimation();
}

// The interface file: the circle on the left with the arcs and the arrow
// over it and a quadrant label in each corner; on the right a caption and a
// value for the total angle, the angle within the turn, the full turns, the
// cosine and the sine, and the button under them.
std::shared_ptr<ui::View> buildUnitCircleNib(ui::Object* owner) {
  // Built with FromCoder, which loads no nib; the plain constructor would call setupContentView
  // and so come back here without end.
  auto content = ui::View::make<UnitCircleChartView>(UnitCircleChartView::FromCoder{},
                                                     ui::Rect{0, 0, kNibWidth, kNibHeight});
  content->setBackgroundColor(AppColor::background());

  auto circle = makePicture(UnitCircleChartView::kCircleImageName);
  auto animation = ui::View::make(ui::Rect{0, 0, kNibHeight, kNibHeight});
  animation->autoresizingMask = kStretch;
  animation->userInteractionEnabled = false;
  auto arrow = makePicture(UnitCircleChartView::kArrowImageName);
  // Later subviews lie on top: the arcs cover the circle picture and the arrow covers the arcs.
  content->addSubview(circle);
  content->addSubview(animation);
  content->addSubview(arrow);

  const ui::Font quadrantFont = ui::Font::boldSystemFont(15);
  auto q1 = makeLabel({146, 6, 30, 22}, "I", ui::TextAlignment::Center, quadrantFont);
  auto q2 = makeLabel({4, 6, 30, 22}, "II", ui::TextAlignment::Center, quadrantFont);
  auto q3 = makeLabel({4, 152, 30, 22}, "III", ui::TextAlignment::Center, quadrantFont);
  auto q4 = makeLabel({146, 152, 30, 22}, "IV", ui::TextAlignment::Center, quadrantFont);
  for (const auto& label : {q1, q2, q3, q4}) content->addSubview(label);

  struct Row {
    const char* caption;
    const char* value;
  };
  const Row rows[] = {
      {"α =", "0°"}, {"γ =", "0°"}, {"turns =", "0"}, {"cos α =", "1.0"}, {"sin α =", "0.0"}};
  std::vector<std::shared_ptr<ui::Label>> captions, values;
  // Five rows 26 apart start at 10, 36, 62, 88 and 114; the last ends at 136, just above the
  // button at 142.
  double y = 10;
  for (const Row& row : rows) {
    captions.push_back(makeLabel({186, y, 72, 22}, row.caption, ui::TextAlignment::Right));
    values.push_back(makeLabel({264, y, 90, 22}, row.value, ui::TextAlignment::Left));
    content->addSubview(captions.back());
    content->addSubview(values.back());
    y += 26;
  }

  auto button = ui::View::make<material::FlatButton>(ui::Rect{206, 142, 132, 28});
  button->setTitle("Play again");
  button->setTitleColor(ui::Color::whiteColor());
  button->layer().cornerRadius = 6;
  button->autoresizingMask = kStretch;
  button->addAction(startChartAbove, ui::ControlEvent::TouchUpInside);
  content->addSubview(button);

  if (auto* view = dynamic_cast<UnitCircleChartView*>(owner)) {
    view->contentView = content;
    view->circleImageView = circle;
    view->animationView = animation;
    view->arrowImageView = arrow;
    view->q1Label = q1;
    view->q2Label = q2;
    view->q3Label = q3;
    view->q4Label = q4;
    // The indexes follow the order of `rows`, so a row added or moved there has to be matched
    // here.
    view->alphaLabel = values[0];
    view->gammaLabel = values[1];
    view->fullCirclesLabel = values[2];
    view->pXLabel = values[3];
    view->pYLabel = values[4];
    std::vector<std::shared_ptr<ui::Label>> grown = captions;
    grown.insert(grown.end(), values.begin(), values.end());
    view->allLabels = std::move(grown);
    view->animateAgainButton = button;
  }
  return content;
}

}  // namespace

UnitCircleChartView::UnitCircleChartView(ui::Rect frame) : ui::View(frame) {
  setupContentView();
}

UnitCircleChartView::UnitCircleChartView(FromCoder, ui::Rect frame) : ui::View(frame) {}

void UnitCircleChartView::registerNib() {
  ui::Nib::registerNib(kNibName, buildUnitCircleNib);
}

// allLabels is not part of the test; setupContentView checks it on its own before it enlarges the
// font on a pad.
bool UnitCircleChartView::hasOutlets() const {
  return contentView && circleImageView && animationView && arrowImageView && q1Label && q2Label &&
         q3Label && q4Label && alphaLabel && gammaLabel && fullCirclesLabel && pXLabel && pYLabel &&
         animateAgainButton;
}

void UnitCircleChartView::setupContentView() {
  if (!ui::Nib::exists(kNibName)) registerNib();
  ui::Nib::instantiate(kNibName, this);
  if (!hasOutlets()) {
    // A builder registered under the name that connects too little: show nothing.
    contentView = nullptr;
    return;
  }
  contentView->setFrame(bounds());
  contentView->autoresizingMask =
      ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  ColorManager::applyShadow(contentView->layer());
  addSubview(contentView);

  animateAgainButton->setBackgroundColor(uiColor(engine::QuexColor::shared().pink()));
  ui::Layer& buttonLayer = animateAgainButton->layer();
  buttonLayer.shadowColor = ui::Color::label();
  buttonLayer.shadowOpacity = 0.2;
  buttonLayer.shadowOffset = {0, 1};
  buttonLayer.shadowRadius = 1;

  if (ui::Screen::main().idiom == ui::UserInterfaceIdiom::Pad && allLabels) {
    for (const auto& label : *allLabels)
      if (label) label->font = label->font.withSize(kPadFontSize);
  }
}

void UnitCircleChartView::startAnimation() {
  // A run in progress, an incomplete set of views or missing data all make the call do nothing, so
  // a second tap cannot start a second run.
  if (isAnimationRunning || !hasOutlets() || !unitCircleChartData) return;
  const engine::UnitCircleChartData& data = *unitCircleChartData;
  // An angle that is absent or no number has nothing to show.
  if (!data.alpha || !data.b || !data.fullCircles || !std::isfinite(*data.alpha) ||
      !std::isfinite(*data.b))
    return;
  // Set before the first lap, because during a screenshot the whole run, up to finishAnimation
  // clearing this flag, happens inside the animateLap call.
  isAnimationRunning = true;
  animateAgainButton->userInteractionEnabled = false;
  animateAgainButton->setAlpha(kBusyButtonAlpha);
  ui::Layer& canvas = animationView->layer();
  // Goes over a copy, since removing a layer changes the list of sublayers.
  for (const auto& layer : std::vector(canvas.sublayers()))
    if (layer->name == kAnimationLayerName) layer->removeFromSuperlayer();
  animateLap(0);
}

void UnitCircleChartView::tappedAnimateAgain(ui::Control& sender) {
  startChartAbove(sender);
}

// Runs laps in a loop instead of by recursion. During a screenshot a lap calls back here before it
// has returned; that call only notes the next lap and the loop picks it up, so the stack does not
// grow with the number of turns. When the next lap comes from the end of an animation instead, the
// loop is over by then and starts afresh.
void UnitCircleChartView::animateLap(std::int64_t lap) {
  if (inLapLoop_) {
    pendingLap_ = lap;
    return;
  }
  inLapLoop_ = true;
  for (std::optional<std::int64_t> next = lap; next;
       next = std::exchange(pendingLap_, std::nullopt))
    runLap(*next);
  inLapLoop_ = false;
}

void UnitCircleChartView::runLap(std::int64_t lap) {
  // Read again for each lap, so a record removed during a run is noticed when the next lap starts.
  const engine::UnitCircleChartData* data = unitCircleChartData.get();
  if (!data || !data->alpha || !data->b || !data->fullCircles) {
    // The record was taken away during the run.
    finishAnimation();
    return;
  }
  const std::int64_t fullCircles = std::abs(static_cast<std::int64_t>(*data->fullCircles));
  const double sign = *data->b < 0 ? -1 : 1;
  const double index = static_cast<double>(lap);

  if (lap == 0) {
    if (takingScreenshot())
      hideQuadrantLabels();
    else
      ui::View::animate(kHideDuration, [this] { hideQuadrantLabels(); });
  }
  // A full lap by default. For an angle of 800° with 2 turns, lap 0 counts to 360, lap 1 to 720,
  // and lap 2 is the rest: a total of 800 with 80 degrees left to draw.
  double total = 360 * index + 360, degrees = 360, radians = kTwoPi;
  if (lap >= fullCircles) {
    total = std::abs(*data->alpha);
    degrees = std::abs(*data->alpha) - 360 * index;
    radians = std::abs(*data->b) - kTwoPi * index;
  }
  fullCirclesLabel->setText(std::to_string(*data->b < 0 ? -lap : lap));
  degrees *= sign;
  // An exact number of turns leaves nothing for the last lap: 720° with 2 turns ends here once the
  // turns label shows 2.
  if (degrees == 0) {
    finishAnimation();
    return;
  }
  // The total angle goes on from lap to lap, while the angle within the turn starts from 0 each
  // time.
  countDegreeLabel(alphaLabel, kStepDuration, 360 * index * sign, sign * total);
  countDegreeLabel(gammaLabel, kStepDuration, 0, degrees);
  countCoordinateLabel(pXLabel, Coordinate::cosine, kStepDuration, sign * total);
  countCoordinateLabel(pYLabel, Coordinate::sine, kStepDuration, sign * total);
  drawLapArc(lap, sign * radians, kStepDuration);
  rotateArrow(fullCircles, lap, sign * radians, kStepDuration);
}

void UnitCircleChartView::continueAfterLap(std::int64_t fullCircles, std::int64_t lap) {
  // Laps are numbered from 0 up to and including `fullCircles`, the last being the part of a turn
  // that remains.
  if (lap >= fullCircles)
    finishAnimation();
  else
    animateLap(lap + 1);
}

// Also reached when the data vanished during a run; the quadrant and line steps check for that
// themselves, so the button is released in either case.
void UnitCircleChartView::finishAnimation() {
  if (animateAgainButton) {
    animateAgainButton->userInteractionEnabled = true;
    animateAgainButton->setAlpha(1);
  }
  if (takingScreenshot())
    showQuadrantLabel();
  else
    ui::View::animate(kStepDuration, [this] { showQuadrantLabel(); });
  drawPointLines();
  isAnimationRunning = false;
}

ui::Color UnitCircleChartView::lapColor(std::int64_t lap) {
  const double index = static_cast<double>(lap);
  // Each lap shifts the hue by 0.18 and darkens by 0.02, which tells overlapping arcs apart; after
  // lap 50 the brightness would fall below 0 without the clamp.
  return ui::Color::hsb(0.18 * index, 0.9, std::max(0.0, 1 - 0.02 * index), 1);
}

void UnitCircleChartView::drawLapArc(std::int64_t lap, double angle, double duration) {
  if (!animationView || !circleImageView) return;
  const ui::Size size = circleImageView->frame().size;
  // Screen angles grow clockwise, so a positive angle runs to -angle.
  auto arc = addShape(*animationView,
                      ui::BezierPath::arc({size.width / 2, size.height / 2},
                                          kRadiusShare * size.width, 0, -angle, angle < 0),
                      lapColor(lap), ui::Color::clear());
  if (takingScreenshot()) return;
  ui::BasicAnimation grow = strokeGrowth(duration);
  grow.fillMode = ui::FillMode::Forwards;
  grow.removedOnCompletion = false;
  arc->addAnimation(std::move(grow), kArcAnimationKey);
}

void UnitCircleChartView::rotateArrow(std::int64_t fullCircles, std::int64_t lap, double angle,
                                      double duration) {
  ui::Layer& layer = arrowImageView->layer();
  if (takingScreenshot()) {
    // A turn kept from an earlier run would still show over the new angle.
    layer.removeAnimation(kRotationAnimationKey);
    // Set on the layer itself, as nothing is animated here; the minus turns a positive angle
    // anticlockwise on screen.
    layer.transform = ui::AffineTransform::rotation(-angle);
    continueAfterLap(fullCircles, lap);
    return;
  }
  ui::Transaction::begin();
  std::weak_ptr<ui::View> weak = weak_from_this();
  // Set before the animation is added, so that the block belongs to it and runs when the turn is
  // over. It holds the view weakly, and a view destroyed in the meantime ends the run.
  ui::Transaction::setCompletionBlock([weak, fullCircles, lap] {
    if (auto view = std::static_pointer_cast<UnitCircleChartView>(weak.lock()))
      view->continueAfterLap(fullCircles, lap);
  });
  ui::BasicAnimation turn;
  turn.keyPath = "transform.rotation.z";
  turn.toValue = -angle;
  turn.duration = duration;
  // Even pace, so the arrow stays on the tip of the growing arc.
  turn.timing = ui::TimingFunction::Linear;
  turn.cumulative = false;
  turn.removedOnCompletion = false;
  turn.repeatCount = 1;
  // Holds the arrow at its final angle until the next lap's turn under the same key takes over.
  turn.fillMode = ui::FillMode::Forwards;
  layer.addAnimation(std::move(turn), kRotationAnimationKey);
  ui::Transaction::commit();
}

void UnitCircleChartView::drawPointLines() {
  if (!animationView || !unitCircleChartData || !unitCircleChartData->b) return;
  const double b = *unitCircleChartData->b;
  const double w = animationView->frame().width(), h = animationView->frame().height();
  const double r = kRadiusShare * w;
  const ui::Point centre{w / 2, h / 2};
  // In a view 180 by 180 with b at 30°, the foot is at x = 90 + 58.5 = 148.5 and the point 33.75
  // above the centre line, at y = 56.25. Screen y grows downwards, hence the minus. Full turns in
  // b need not be taken off, as sine and cosine repeat.
  const ui::Point foot{w / 2 + r * std::cos(b), h / 2};
  const ui::Point point{foot.x, h / 2 - r * std::sin(b)};
  ui::BezierPath horizontal, vertical;
  horizontal.moveTo(centre);
  horizontal.lineTo(foot);
  vertical.moveTo(foot);
  vertical.lineTo(point);
  // Blue along the axis is the cosine, red up to the point on the circle is the sine.
  addLineLayer(horizontal, ui::Color::systemBlue(), kStepDuration);
  addLineLayer(vertical, ui::Color::systemRed(), kStepDuration);
}

void UnitCircleChartView::addLineLayer(const ui::BezierPath& path, const ui::Color& color,
                                       double duration) {
  if (!animationView) return;
  auto line = addShape(*animationView, path, color, std::nullopt);
  line->lineJoin = ui::LineJoin::Bevel;
  if (takingScreenshot()) return;
  ui::BasicAnimation grow = strokeGrowth(duration);
  // Not held at the end as the arc's is: once the animation is gone, the layer shows its full line
  // anyway.
  line->addAnimation(std::move(grow), kLineAnimationKey);
}

void UnitCircleChartView::showQuadrantLabel() {
  if (!unitCircleChartData || !unitCircleChartData->quadrant) return;
  std::shared_ptr<ui::Label> label;
  switch (*unitCircleChartData->quadrant) {
    case engine::Quadrant::first:
      label = q1Label;
      break;
    case engine::Quadrant::second:
      label = q2Label;
      break;
    case engine::Quadrant::third:
      label = q3Label;
      break;
    case engine::Quadrant::fourth:
      label = q4Label;
      break;
  }
  if (label) label->setAlpha(1);
}

void UnitCircleChartView::hideQuadrantLabels() {
  for (const auto& label : {q1Label, q2Label, q3Label, q4Label})
    if (label) label->setAlpha(0);
}

void UnitCircleChartView::countDegreeLabel(const std::shared_ptr<ui::Label>& label, double duration,
                                           double from, double to) {
  if (!label) return;
  if (takingScreenshot()) {
    label->setText(degreeText("", std::round(to)));
    return;
  }
  const std::string sign = to < 0 ? "-" : "";
  countThrough(label, duration, [&](int step) {
    // Counts on magnitudes and puts the sign in front: from -360 to -720, step 10 of 20 gives 540
    // and shows -540°.
    const double value =
        static_cast<double>(step) / kCountSteps * (std::abs(to) - std::abs(from)) + std::abs(from);
    return degreeText(sign, std::round(value));
  });
}

void UnitCircleChartView::countCoordinateLabel(const std::shared_ptr<ui::Label>& label,
                                               Coordinate coordinate, double duration,
                                               double degrees) {
  if (!label) return;
  if (takingScreenshot()) {
    label->setText(coordinateText(coordinate, degrees));
    return;
  }
  // Multiplying before dividing makes the last step give back whole degrees exactly, so the axis
  // cases in coordinateText still match: 90 * 20 / 20 is 90.
  countThrough(label, duration,
               [&](int step) { return coordinateText(coordinate, degrees * step / kCountSteps); });
}

std::string UnitCircleChartView::coordinateText(Coordinate coordinate, double degrees) {
  const double x = degrees;
  double value = 0;
  if (coordinate == Coordinate::sine) {
    // The tests work in both directions: 450 - 90 = 360 gives 1, and -90 - 270 = -360 gives -1.
    if (multipleOf(x, 180))
      value = 0;
    else if (multipleOf(x - 90, 360))
      value = 1;
    else if (multipleOf(x - 270, 360))
      value = -1;
    else
      value = std::sin(x * std::numbers::pi / 180);
  } else {
    // 90 + 90 = 180 and -90 + 90 = 0 both give 0, and so does each odd multiple of 90.
    if (multipleOf(x + 90, 180))
      value = 0;
    else if (multipleOf(x, 360))
      value = 1;
    else if (multipleOf(x - 180, 360))
      value = -1;
    else
      value = std::cos(x * std::numbers::pi / 180);
  }
  return engine::shortestText(engine::roundedIfNearlyExact(2, value).first);
}

}  // namespace screens
