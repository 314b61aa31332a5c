#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChartData.h"
#include "platform/material/Material.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace screens {

// An angle on the unit circle, played as an animation: an arrow turns once
// per full turn and then on to the angle, a coloured arc grows behind it for
// every turn, labels count the total angle, the angle within the turn, the
// full turns and the point's cosine and sine; at the end the point's
// projection lines are drawn and its quadrant's label fades in. A button
// plays it again. While the result is captured as one long image every step
// takes its end state at once.
//
// The content comes from the interface file "UnitCircleChartView", whose
// top-level view is itself a UnitCircleChartView made without loading the
// file again; the outlets are connected to the owner. Main thread only.
// Label counters and lap ends run on the kit's main queue and hold the view
// weakly, so make it with View::make.
class UnitCircleChartView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "UnitCircleChartView";
  // The pictures of the application package it shows.
  static constexpr const char* kCircleImageName = "unit_circle";
  static constexpr const char* kArrowImageName = "unit_circle_arrow";
  // The name of every arc and line it draws; a new run removes those.
  static constexpr const char* kAnimationLayerName = "animation";

  // Picks the constructor that does not load the interface file: the one
  // the file's own top-level view is made by.
  struct FromCoder {};

  // Made with a frame: loads the interface file into itself.
  explicit UnitCircleChartView(platform::ui::Rect frame = {});
  // Made by the interface file: the fields only.
  explicit UnitCircleChartView(FromCoder, platform::ui::Rect frame = {});
  std::string className() const override { return "UnitCircleChartView"; }

  // Puts the builder of the interface file in the kit's registry (again, if
  // it was taken out).
  static void registerNib();

  // Loads the interface file with this view as owner and lays its content
  // over the whole view as a card with the chart shadow. A file that leaves
  // an outlet unconnected gives an empty view that never animates.
  void setupContentView();

  // Plays the animation from the start; ignored while it runs, and a record
  // without `alpha`, `b` or `fullCircles` plays nothing.
  void startAnimation();
  // The button's action: starts the animation of the chart view two levels
  // above the sender.
  void tappedAnimateAgain(platform::ui::Control& sender);

  enum class Coordinate { sine, cosine };

  // One lap: a full turn for laps below |fullCircles|, the rest of the angle
  // in the last one.
  void animateLap(std::int64_t lap);
  void continueAfterLap(std::int64_t fullCircles, std::int64_t lap);
  void finishAnimation();
  // The arc of `lap` over `angle` radians (clockwise below 0), growing over
  // `duration` seconds, in the lap's own hue.
  void drawLapArc(std::int64_t lap, double angle, double duration);
  // The lines from the centre to the point's x and on to the point.
  void drawPointLines();
  void addLineLayer(const platform::ui::BezierPath& path, const platform::ui::Color& color,
                    double duration);
  void showQuadrantLabel();
  void hideQuadrantLabels();
  // Counts the label from `from` to `to` whole degrees in 21 steps.
  void countDegreeLabel(const std::shared_ptr<platform::ui::Label>& label, double duration,
                        double from, double to);
  // Counts the label through the sine or cosine of the angles from 0 to
  // `degrees` in 21 steps, two decimals.
  void countCoordinateLabel(const std::shared_ptr<platform::ui::Label>& label,
                            Coordinate coordinate, double duration, double degrees);
  // Turns the arrow to `angle` radians; the turn's end continues the run.
  void rotateArrow(std::int64_t fullCircles, std::int64_t lap, double angle, double duration);

  // The text a coordinate label shows for `degrees`: exact at the axes,
  // rounded to two decimals elsewhere ("1.0", "-0.5", "0.71").
  static std::string coordinateText(Coordinate coordinate, double degrees);
  // The colour of the arc of `lap`.
  static platform::ui::Color lapColor(std::int64_t lap);

  std::shared_ptr<UnitCircleChartView> contentView;
  std::shared_ptr<platform::ui::ImageView> circleImageView;
  std::shared_ptr<platform::ui::View> animationView;
  std::shared_ptr<platform::ui::ImageView> arrowImageView;
  std::shared_ptr<platform::ui::Label> q1Label;
  std::shared_ptr<platform::ui::Label> q2Label;
  std::shared_ptr<platform::ui::Label> q3Label;
  std::shared_ptr<platform::ui::Label> q4Label;
  std::shared_ptr<platform::ui::Label> alphaLabel;
  std::shared_ptr<platform::ui::Label> gammaLabel;
  std::shared_ptr<platform::ui::Label> fullCirclesLabel;
  std::shared_ptr<platform::ui::Label> pXLabel;
  std::shared_ptr<platform::ui::Label> pYLabel;
  // The labels whose font grows on a pad.
  std::optional<std::vector<std::shared_ptr<platform::ui::Label>>> allLabels;
  std::shared_ptr<platform::material::FlatButton> animateAgainButton;
  std::shared_ptr<engine::UnitCircleChartData> unitCircleChartData;
  bool isAnimationRunning = false;

 private:
  bool hasOutlets() const;
  void runLap(std::int64_t lap);

  // Laps that end at once (while the image is captured) follow each other
  // in the loop of the outermost animateLap instead of nesting.
  bool inLapLoop_ = false;
  std::optional<std::int64_t> pendingLap_;
};

// The owner of the unit-circle chart; it holds nothing.
class UnitCircleChartManager {
 public:
  UnitCircleChartManager() = default;
};

}  // namespace screens
