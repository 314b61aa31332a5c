/*
 * Samples sine, cosine or tangent curves into points and wraps charts in a view ready for display.
 * A trigonometric record passes through trigonometricPoints, which has sampleCount choose how
 * finely to sample, and the points then go to a new SplineChartView together with the record.
 * Ready-made spline records are handed to the view as they are. Both builders return null when
 * there is nothing to draw, so callers must test the result.
 */
#include "screens/SplineChartManager.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "engine/QuexMathOperation.h"

namespace screens {

namespace ui = platform::ui;

namespace {

constexpr double kPi = std::numbers::pi;
// Samples per π of sine and cosine; the tangent's grow with its length.
constexpr double kWaveDensity = 32;
constexpr double kTangentDensityFactor = 200;
constexpr int kLeastSampleCount = 4;

// The least even count from 4 up whose step |length| / n stays within
// `widest`: 4 when `widest` is no positive number or the length none.
int sampleCount(double length, double widest) {
  const double span = std::abs(length);
  // Written as a negated comparison so that a NaN `widest` also lands here.
  if (!(widest > 0) || !std::isfinite(widest) || !std::isfinite(span)) return kLeastSampleCount;
  if (span / kLeastSampleCount <= widest) return kLeastSampleCount;
  const double needed = std::ceil(span / widest);
  // The cap is tested on the double, before the cast, because a huge value would not fit an int.
  if (!(needed < SplineChartManager::kMaxSampleCount)) return SplineChartManager::kMaxSampleCount;
  // Starts at 6, since 4 was rejected above. A length of 9 with `widest` 1 needs 9, which the next
  // line makes 10; 9 / 8 is over 1, so 10 stays.
  int n = std::max(kLeastSampleCount + 2, static_cast<int>(needed));
  n += n % 2;
  // The division above may round either way; settle on the exact least count.
  while (n > kLeastSampleCount + 2 && span / (n - 2) <= widest) n -= 2;
  while (n < SplineChartManager::kMaxSampleCount && span / n > widest) n += 2;
  return n;
}

double rounded3(double value) {
  return engine::roundedIfNearlyExact(3, value).first;
}

}  // namespace

std::shared_ptr<SplineChartView> SplineChartManager::buildTrigonometricChart(
    const engine::TrigonometricChartData& data, ui::Rect frame) {
  auto samples = trigonometricPoints(data);
  if (!samples) return nullptr;
  auto view = ui::View::make<SplineChartView>(frame);
  view->drawSpline(data, std::move(*samples));
  return view;
}

std::shared_ptr<SplineChartView> SplineChartManager::buildSplineChart(
    const std::vector<std::shared_ptr<engine::CommonSplineChartData>>& records, ui::Rect frame) {
  if (records.empty() || !records.front()) return nullptr;
  auto view = ui::View::make<SplineChartView>(frame);
  view->drawSplines(records);
  return view;
}

SplineChartManager::TrigonometricLook SplineChartManager::trigonometricLook(
    engine::TrigonometricType type) {
  switch (type) {
    case engine::TrigonometricType::cos: return {"cos(x)", "Cos", "#000CFF"};
    case engine::TrigonometricType::tan: return {"tan(x)", "Tan", "#00E13A"};
    case engine::TrigonometricType::sin: break;
  }
  return {"sin(x)", "Sin", "#FF0000"};
}

std::optional<std::vector<engine::Point>> SplineChartManager::trigonometricPoints(
    const engine::TrigonometricChartData& data) {
  if (!data.lengthOfGraph || !data.type) return std::nullopt;
  const engine::TrigonometricType type = *data.type;
  const double length = *data.lengthOfGraph + std::abs(data.offset);
  // For the tangent the count grows with the square of the length: π gives a density of 200 and
  // about 200 steps, 2π gives 400 and about 800, unless the cap cuts in.
  const double density =
      type == engine::TrigonometricType::tan ? length / kPi * kTangentDensityFactor : kWaveDensity;
  const int n = sampleCount(length, kPi / density);
  const double step = rounded3(length / n);
  const double frequency = 2 * kPi / data.periodLength;

  std::vector<engine::Point> points;
  points.reserve(static_cast<std::size_t>(n) + 1);
  // Both ends are included, hence n + 1 points; the first lies at x = offset.
  for (int i = 0; i <= n; ++i) {
    const double x = step * i + data.offset;
    const double angle = frequency * x;
    const double f = type == engine::TrigonometricType::sin   ? std::sin(angle)
                     : type == engine::TrigonometricType::cos ? std::cos(angle)
                                                              : std::tan(angle);
    points.push_back({x, rounded3(data.amplitude * f)});
  }
  return points;
}

}  // namespace screens
