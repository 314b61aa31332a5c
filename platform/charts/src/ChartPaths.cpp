/*
 * Builds the point lists for stepped and smooth series and cuts lines and polygons to a rectangle.
 * Curves are flattened to straight segments here, so the clipping deals with straight edges only.
 * A clipped line may fall into several pieces, whereas a clipped polygon stays one list whose
 * closing edge is implied.
 */
#include "ChartPaths.h"

#include <algorithm>
#include <cmath>

namespace platform::charts::detail {
namespace {

// Pieces a curve segment of this many points of control-polygon length is cut into.
constexpr double kPointsPerPiece = 3;
// Bounds the output for far-off values, whose control polygon may be immensely long.
constexpr int kMaxPiecesPerSegment = 64;

ui::Point cubic(ui::Point p0, ui::Point c1, ui::Point c2, ui::Point p1, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.x + b * c1.x + c * c2.x + d * p1.x, a * p0.y + b * c1.y + c * c2.y + d * p1.y};
}

double distance(ui::Point a, ui::Point b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

bool samePoint(ui::Point a, ui::Point b) {
  return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
}

// Liang–Barsky: the part of segment a–b inside rect, as parameters t0 <= t1.
bool clipSegment(ui::Point a, ui::Point b, const ui::Rect& r, double& t0, double& t1) {
  t0 = 0;
  t1 = 1;
  double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.minX(), r.maxX() - a.x, a.y - r.minY(), r.maxY() - a.y};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this edge, so it is either wholly on the inner side or wholly
    // out; this also avoids dividing by zero.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    // A negative p means the segment enters across this edge and raises t0; a positive one means
    // it leaves and lowers t1. From x = -10 to 10 against 0 to 5, t0 = -10 / -20 = 0.5 and t1 = 15
    // / 20 = 0.75.
    if (p[i] < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
  }
  return true;
}

ui::Point lerp(ui::Point a, ui::Point b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

Polyline stepPath(const Polyline& points, StepKind kind) {
  Polyline out;
  if (points.empty()) return out;
  out.push_back(points.front());
  for (std::size_t i = 1; i < points.size(); ++i) {
    ui::Point a = points[i - 1], b = points[i];
    switch (kind) {
      case StepKind::Left:
        out.push_back({b.x, a.y});
        break;
      case StepKind::Right:
        out.push_back({a.x, b.y});
        break;
      case StepKind::Center: {
        double mid = (a.x + b.x) / 2;
        out.push_back({mid, a.y});
        out.push_back({mid, b.y});
        break;
      }
    }
    out.push_back(b);
  }
  return out;
}

Polyline splinePath(const Polyline& points) {
  if (points.size() < 3) return points;
  Polyline out{points.front()};
  std::size_t n = points.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // The first and last segments have no outer neighbour, so the end point stands in for it.
    ui::Point p0 = points[i == 0 ? 0 : i - 1], p1 = points[i], p2 = points[i + 1];
    ui::Point p3 = points[std::min(i + 2, n - 1)];
    ui::Point c1{p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6};
    ui::Point c2{p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6};
    double length = distance(p1, c1) + distance(c1, c2) + distance(c2, p2);
    double wanted = std::ceil(length / kPointsPerPiece);
    // Converting a non-finite value to int is undefined, hence the test before the cast. A length
    // of 10 gives 4 pieces, and coincident points give 1.
    int pieces = std::isfinite(wanted)
                     ? static_cast<int>(std::clamp(wanted, 1.0, double(kMaxPiecesPerSegment)))
                     : kMaxPiecesPerSegment;
    for (int k = 1; k < pieces; ++k) out.push_back(cubic(p1, c1, c2, p2, double(k) / pieces));
    // Appending p2 itself, not a computed point, makes the curve pass through the data exactly.
    out.push_back(p2);
  }
  return out;
}

std::vector<Polyline> clipPolyline(const Polyline& line, const ui::Rect& rect) {
  std::vector<Polyline> pieces;
  if (line.size() < 2) return pieces;
  Polyline current;
  for (std::size_t i = 1; i < line.size(); ++i) {
    double t0, t1;
    if (!clipSegment(line[i - 1], line[i], rect, t0, t1)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from vector has an unspecified value, so it is cleared before reuse.
      current.clear();
      continue;
    }
    ui::Point a = lerp(line[i - 1], line[i], t0), b = lerp(line[i - 1], line[i], t1);
    // A segment extends the current piece only if it starts where that piece ended. After the line
    // leaves and comes back elsewhere, a new piece begins.
    if (current.empty() || !samePoint(current.back(), a)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current = {a};
    }
    current.push_back(b);
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

Polyline clipPolygon(const Polyline& polygon, const ui::Rect& rect) {
  // Sutherland–Hodgman against each edge of the rectangle in turn.
  Polyline out = polygon;
  // Keeps the part of the polygon on the inner side of one edge, feeding its result to the next
  // pass. Starting from the last vertex covers the closing edge. cross runs only when the two ends
  // lie on different sides, so its divisor is not zero.
  auto pass = [&out](auto inside, auto cross) {
    if (out.empty()) return;
    Polyline in = std::move(out);
    out.clear();
    ui::Point prev = in.back();
    for (ui::Point p : in) {
      bool pIn = inside(p), prevIn = inside(prev);
      if (pIn) {
        if (!prevIn) out.push_back(cross(prev, p));
        out.push_back(p);
      } else if (prevIn) {
        out.push_back(cross(prev, p));
      }
      prev = p;
    }
  };
  auto atX = [](double x) {
    return [x](ui::Point a, ui::Point b) { return lerp(a, b, (x - a.x) / (b.x - a.x)); };
  };
  auto atY = [](double y) {
    return [y](ui::Point a, ui::Point b) { return lerp(a, b, (y - a.y) / (b.y - a.y)); };
  };
  pass([&](ui::Point p) { return p.x >= rect.minX(); }, atX(rect.minX()));
  pass([&](ui::Point p) { return p.x <= rect.maxX(); }, atX(rect.maxX()));
  pass([&](ui::Point p) { return p.y >= rect.minY(); }, atY(rect.minY()));
  pass([&](ui::Point p) { return p.y <= rect.maxY(); }, atY(rect.maxY()));
  // Fewer than three vertices enclose no area.
  if (out.size() < 3) out.clear();
  return out;
}

}  // namespace platform::charts::detail
