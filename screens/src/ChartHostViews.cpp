/*
 * Builds the views that hold a chart and turns chart records into drawings on them. Two of the
 * hosts load their content from an interface file through setupNibHost, while the area host puts
 * its chart view directly on itself. Construction has to finish first, because it creates the
 * chartView that the draw methods use. A draw method then assembles series, puts them in a model,
 * expands the model with chartOptions and passes the result to chartView. Records that give
 * nothing to draw return early and leave the chart view as it was.
 */
#include "screens/ChartHostViews.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"
#include "screens/ChartOptions.h"
#include "screens/SplineChartManager.h"

namespace screens {

namespace charts = platform::charts;
namespace ui = platform::ui;

namespace {

constexpr unsigned kFlexibleSize = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
constexpr double kMarkedPointRadius = 5;
constexpr double kTangentMarkerRadius = 1;

// The two host interface files hold only their content view, connected to
// the owner's `contentView`.
template <class Host>
std::shared_ptr<ui::View> buildContentNib(ui::Object* owner) {
  // The size here is provisional: setupNibHost sets the frame to the host's bounds right after
  // loading.
  auto content = ui::View::make(ui::Rect{0, 0, 320, 200});
  content->setBackgroundColor(AppColor::background());
  // An owner of another type gets no connection, so its contentView stays as it was.
  if (auto* host = dynamic_cast<Host*>(owner)) host->contentView = content;
  return content;
}

// Takes its size from the content's frame at the time of the call, so the content must have its
// final frame first.
std::shared_ptr<charts::AAChartView> makeChartView(const ui::View& content) {
  auto chartView = ui::View::make<charts::AAChartView>(ui::Rect{{0, 0}, content.frame().size});
  chartView->scrollEnabled = false;
  chartView->drawsChartBackground = true;
  return chartView;
}

// A host with an interface file: its content fills it and holds the chart
// view, the card's shadow on the content.
template <class Host>
void setupNibHost(Host& host) {
  // A builder already registered under the name is kept, so registering a different one beforehand
  // changes what is loaded here.
  if (!ui::Nib::exists(Host::kNibName)) Host::registerNib();
  ui::Nib::instantiate(Host::kNibName, &host);
  // A builder that connects no content leaves this null; a blank view takes its place so the lines
  // below can dereference it.
  if (!host.contentView) host.contentView = ui::View::make();
  host.contentView->setFrame(host.bounds());
  host.contentView->autoresizingMask = kFlexibleSize;
  host.addSubview(host.contentView);
  // This has to follow the setFrame call above, otherwise the chart view would take the
  // provisional size of the content.
  host.chartView = makeChartView(*host.contentView);
  ColorManager::applyShadow(host.contentView->layer());
  host.contentView->addSubview(host.chartView);
}

// The line-type model of one record's series in its colour, without markers
// unless a series asks for them.
charts::AAChartModel lineModel(const std::string& title, const std::string& colorHexCode,
                               std::vector<charts::AASeriesElement> series) {
  return baseChartModel()
      .chartType(charts::AAChartType::Line)
      .title(title)
      .colorsTheme({colorHexCode})
      .series(std::move(series))
      .markerRadius(0);
}

// Shortens each "function" in a name to "func", so "function f, function g" becomes "func f, func
// g". The search resumes just after the replacement, four characters past the match, so replaced
// text is not scanned again.
std::string funcName(std::string name) {
  static const std::string kLong = "function", kShort = "func";
  for (std::size_t at = name.find(kLong); at != std::string::npos;
       at = name.find(kLong, at + kShort.size()))
    name.replace(at, kLong.size(), kShort);
  return name;
}

}  // namespace

// --- LineChartView

LineChartView::LineChartView(ui::Rect frame) : ui::View(frame) { setupChartView(); }

void LineChartView::registerNib() { ui::Nib::registerNib(kNibName, buildContentNib<LineChartView>); }

void LineChartView::setupChartView() { setupNibHost(*this); }

void LineChartView::drawLineChart(const engine::LineChartData& data) {
  // The sign of the limit is dropped so that both axes run from -limit to limit. A limit of 4
  // gives a step of 1 and nine ticks from -4 to 4; a limit of 0 leaves the axes without fixed
  // bounds.
  const double limit = std::abs(data.axisLimit);
  std::vector<charts::AASeriesElement> series;
  // Two series share the name and the single theme colour: this one is the line between the end
  // points, without markers, and the next one adds the marked points with a radius of its own that
  // overrides the model's 0.
  series.push_back(charts::AASeriesElement().name(data.dataName).data({data.startPoint, data.endPoint}));
  series.push_back(charts::AASeriesElement()
                       .name(data.dataName)
                       .data(data.markedPoints)
                       .marker(charts::AAMarker().radius(kMarkedPointRadius).lineWidth(0)));
  charts::AAChartModel model = lineModel(data.chartTitle, data.chartColorHexCode, std::move(series));
  chartView->aa_drawChartWithChartOptions(
      chartOptions(model, "x", limit, -limit, data.dataName, limit, -limit, false));
}

// Draws the steps twice: the record's own points with visible markers, then the padded points
// without any. Padding therefore extends the line without showing extra dots. The padded points
// are taken by value so that they can be moved into the series.
void LineChartView::drawStepChart(const engine::DistributionFunctionChartData& data,
                                  std::vector<engine::Point> paddedSteps) {
  std::vector<charts::AASeriesElement> series;
  series.push_back(charts::AASeriesElement()
                       .name(data.dataName)
                       .data(data.dataSet)
                       .step("left")
                       .marker(charts::AAMarker().radius(kMarkedPointRadius)));
  series.push_back(
      charts::AASeriesElement().name(data.dataName).data(std::move(paddedSteps)).step("left"));
  charts::AAChartModel model = lineModel(data.chartTitle, data.chartColorHexCode, std::move(series));
  // With no limits given, axisOptions fixes neither bounds nor tick positions.
  chartView->aa_drawChartWithChartOptions(chartOptions(model, data.xAxisName, std::nullopt,
                                                       std::nullopt, data.dataName, std::nullopt,
                                                       std::nullopt, false));
}

// --- SplineChartView

SplineChartView::SplineChartView(ui::Rect frame) : ui::View(frame) { setupChartView(); }

void SplineChartView::registerNib() {
  ui::Nib::registerNib(kNibName, buildContentNib<SplineChartView>);
}

void SplineChartView::setupChartView() { setupNibHost(*this); }

// Draws one trigonometric curve from samples computed by the caller; the record supplies the type,
// which selects the look, and the amplitude, which bounds the tangent.
void SplineChartView::drawSpline(const engine::TrigonometricChartData& data,
                                 std::vector<engine::Point> samples) {
  if (!data.type) return;
  const bool tangent = *data.type == engine::TrigonometricType::tan;
  const SplineChartManager::TrigonometricLook look = SplineChartManager::trigonometricLook(*data.type);
  charts::AAChartModel model =
      baseChartModel()
          // A joined tangent would run across its poles, so its samples stay points.
          .chartType(tangent ? charts::AAChartType::Scatter : charts::AAChartType::Spline)
          .title(look.title)
          .colorsTheme({look.colorHexCode})
          .series({charts::AASeriesElement().name(look.seriesName).data(std::move(samples))})
          .markerRadius(tangent ? kTangentMarkerRadius : 0);
  // The tangent grows without bound near its poles, so its y axis is cut at twice the amplitude:
  // an amplitude of 3 gives -6 to 6 with ticks every 1.5. The other types keep automatic y limits.
  std::optional<double> yMaximum, yMinimum;
  if (tangent) {
    yMaximum = 2 * data.amplitude;
    yMinimum = -2 * data.amplitude;
  }
  // The last argument turns on the π labels of the x axis.
  chartView->aa_drawChartWithChartOptions(chartOptions(model, "x", std::nullopt, std::nullopt,
                                                       look.seriesName, yMaximum, yMinimum, true));
}

// Draws several curves in one chart. Null records are skipped, and the first remaining one
// supplies the title for the whole chart.
void SplineChartView::drawSplines(
    const std::vector<std::shared_ptr<engine::CommonSplineChartData>>& records) {
  std::vector<std::string> colors;
  std::vector<charts::AASeriesElement> series;
  std::shared_ptr<engine::CommonSplineChartData> first;
  for (const auto& record : records) {
    if (!record) continue;
    if (!first) first = record;
    // Colours and series are appended together, so the nth colour belongs to the nth series;
    // skipping a record for one list but not the other would shift the colours.
    colors.push_back(record->chartColorHexCode);
    series.push_back(charts::AASeriesElement().name(funcName(record->dataName)).data(record->dataSet));
  }
  // An empty list, or one holding only nulls, ends here without redrawing.
  if (!first) return;
  charts::AAChartModel model = baseChartModel()
                                   .chartType(charts::AAChartType::Spline)
                                   .title(first->chartTitle)
                                   .colorsTheme(std::move(colors))
                                   .series(std::move(series))
                                   .markerRadius(0);
  chartView->aa_drawChartWithChartOptions(chartOptions(model, "x", std::nullopt, std::nullopt, "y",
                                                       std::nullopt, std::nullopt, false));
}

// --- AreaChartView

AreaChartView::AreaChartView(ui::Rect frame) : ui::View(frame) { setupChartView(); }

// No interface file is involved: the view itself is what resizes, and the background and shadow go
// on the chart view instead of a content view.
void AreaChartView::setupChartView() {
  autoresizingMask = kFlexibleSize;
  chartView = makeChartView(*this);
  chartView->setBackgroundColor(AppColor::background());
  ColorManager::applyShadow(chartView->layer());
  addSubview(chartView);
}

}  // namespace screens
