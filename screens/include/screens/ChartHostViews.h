#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChartData.h"
#include "platform/charts/AAChartModel.h"
#include "platform/charts/AAChartView.h"
#include "platform/ui/View.h"

// The views a chart row shows: each holds one chart view (`chartView`) in a
// card with the page's shadow, sized to the host at creation. `aaChartView`
// and `aaChartModel` are kept for the interface files and stay empty. Main
// thread only.
namespace screens {

// The host of line and step charts; its content view comes from the
// interface file "LineChartView".
class LineChartView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "LineChartView";

  explicit LineChartView(platform::ui::Rect frame = {});
  std::string className() const override { return "LineChartView"; }

  // Puts the builder of the interface file in the kit's registry (again, if
  // it was taken out).
  static void registerNib();
  void setupChartView();

  // The line through the record's two points with its marked points, both
  // axes over [-|axisLimit|, |axisLimit|].
  void drawLineChart(const engine::LineChartData& data);
  // The record's steps with markers, and the padded steps as a line.
  void drawStepChart(const engine::DistributionFunctionChartData& data,
                     std::vector<engine::Point> paddedSteps);

  std::shared_ptr<platform::ui::View> contentView;
  std::shared_ptr<platform::charts::AAChartView> aaChartView;
  std::optional<platform::charts::AAChartModel> aaChartModel;
  std::shared_ptr<platform::charts::AAChartView> chartView;
};

// The host of spline charts; its content view comes from the interface file
// "SplineChartView".
class SplineChartView : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "SplineChartView";

  explicit SplineChartView(platform::ui::Rect frame = {});
  std::string className() const override { return "SplineChartView"; }

  static void registerNib();
  void setupChartView();

  // One sampled trigonometric curve (the record's `type` must be present):
  // a spline, or unjoined points for the tangent, whose y axis is held to
  // twice the amplitude either way.
  void drawSpline(const engine::TrigonometricChartData& data, std::vector<engine::Point> samples);
  // One spline series per record, in order; the first record names the chart.
  void drawSplines(const std::vector<std::shared_ptr<engine::CommonSplineChartData>>& records);

  std::shared_ptr<platform::ui::View> contentView;
  std::shared_ptr<platform::charts::AAChartView> chartView;
};

// The host of area charts: the chart view sits on the host itself.
class AreaChartView : public platform::ui::View {
 public:
  explicit AreaChartView(platform::ui::Rect frame = {});
  std::string className() const override { return "AreaChartView"; }

  void setupChartView();

  std::shared_ptr<platform::charts::AAChartView> aaChartView;
  std::optional<platform::charts::AAChartModel> aaChartModel;
  std::shared_ptr<platform::charts::AAChartView> chartView;
};

}  // namespace screens
