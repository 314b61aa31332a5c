/*
 * Builds vector outlines from move, line, curve and close elements, and measures them. The shape
 * factories and addArc reduce to those four, arcs becoming cubic curves, so the readers handle no
 * other kind. The drawing methods share current_ and subpathStart_, which hold where the last
 * piece ended and where close returns to. flatten turns the elements into polylines, and length
 * adds up their segments.
 */
#include "platform/ui/BezierPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::ui {

BezierPath BezierPath::rect(const Rect& r) {
  BezierPath p;
  p.moveTo(r.origin);
  p.lineTo({r.maxX(), r.minY()});
  p.lineTo({r.maxX(), r.maxY()});
  p.lineTo({r.minX(), r.maxY()});
  p.close();
  return p;
}

BezierPath BezierPath::ovalIn(const Rect& r) {
  // Four quarter curves; k is the usual cubic circle constant.
  constexpr double k = 0.5522847498;
  double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
  BezierPath p;
  p.moveTo({cx + rx, cy});
  p.curveTo({cx, cy + ry}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry});
  p.curveTo({cx - rx, cy}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry});
  p.curveTo({cx, cy - ry}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry});
  p.curveTo({cx + rx, cy}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry});
  p.close();
  return p;
}

BezierPath BezierPath::roundedRect(const Rect& r, double radius) {
  // The radius is held to half the shorter side so that opposite corners cannot overlap: a 10 by 4
  // rectangle with radius 5 gets 2.
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  if (radius <= 0) return rect(r);
  constexpr double pi = std::numbers::pi;
  BezierPath p;
  // Only arcs are added after this, because addArc first draws a line to its own start, and those
  // lines form the straight sides.
  p.moveTo({r.minX() + radius, r.minY()});
  p.addArc({r.maxX() - radius, r.minY() + radius}, radius, -pi / 2, 0, true);
  p.addArc({r.maxX() - radius, r.maxY() - radius}, radius, 0, pi / 2, true);
  p.addArc({r.minX() + radius, r.maxY() - radius}, radius, pi / 2, pi, true);
  p.addArc({r.minX() + radius, r.minY() + radius}, radius, pi, 3 * pi / 2, true);
  p.close();
  return p;
}

BezierPath BezierPath::arc(Point center, double radius, double a0, double a1, bool clockwise) {
  BezierPath p;
  p.addArc(center, radius, a0, a1, clockwise);
  return p;
}

void BezierPath::moveTo(Point p) {
  elements_.push_back({Op::Move, p, {}, {}});
  current_ = subpathStart_ = p;
}

void BezierPath::lineTo(Point p) {
  // A line with nothing before it becomes a move, so a non-empty path starts with Move, which
  // flatten relies on.
  if (elements_.empty()) return moveTo(p);
  elements_.push_back({Op::Line, p, {}, {}});
  current_ = p;
}

void BezierPath::curveTo(Point end, Point c1, Point c2) {
  if (elements_.empty()) moveTo(current_);
  elements_.push_back({Op::Curve, end, c1, c2});
  current_ = end;
}

void BezierPath::addArc(Point c, double r, double a0, double a1, bool clockwise) {
  constexpr double twoPi = 2 * std::numbers::pi;
  double sweep = a1 - a0;
  // Normalise the sweep to the requested direction, as the platform does:
  // a full turn or more stays a full turn.
  if (clockwise) {
    // Adding a turn keeps the end point but reverses the direction: from 3π/2 to 0 the sweep is
    // -3π/2 and becomes π/2.
    if (sweep < 0) sweep = std::fmod(sweep, twoPi) + (std::fmod(sweep, twoPi) == 0 ? 0 : twoPi);
    else if (sweep > twoPi) sweep = twoPi;
  } else {
    if (sweep > 0) sweep = std::fmod(sweep, twoPi) - (std::fmod(sweep, twoPi) == 0 ? 0 : twoPi);
    else if (sweep < -twoPi) sweep = -twoPi;
  }
  Point start{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
  if (elements_.empty()) moveTo(start);
  else lineTo(start);
  // One piece covers at most a quarter turn, which keeps the cubic close to the circle. The small
  // subtraction stops rounding error from turning an exact quarter into two pieces, and the
  // minimum of 1 avoids dividing by zero for an empty sweep.
  int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  double step = sweep / pieces;
  // Handle length as a fraction of the radius, about 0.5523 for a quarter turn. A negative step
  // makes it negative, which turns the handles round for the other direction.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double a = a0;
  for (int i = 0; i < pieces; ++i) {
    double b = a + step;
    Point p0{c.x + r * std::cos(a), c.y + r * std::sin(a)};
    Point p3{c.x + r * std::cos(b), c.y + r * std::sin(b)};
    Point c1{p0.x - k * r * std::sin(a), p0.y + k * r * std::cos(a)};
    Point c2{p3.x + k * r * std::sin(b), p3.y - k * r * std::cos(b)};
    curveTo(p3, c1, c2);
    a = b;
  }
}

void BezierPath::close() {
  if (elements_.empty()) return;
  // The start point is stored in the element so that readers can treat a close as a line to it.
  elements_.push_back({Op::Close, subpathStart_, {}, {}});
  current_ = subpathStart_;
}

void BezierPath::append(const BezierPath& other) {
  for (const auto& e : other.elements_) {
    switch (e.op) {
      case Op::Move: moveTo(e.p); break;
      case Op::Line: lineTo(e.p); break;
      case Op::Curve: curveTo(e.p, e.c1, e.c2); break;
      case Op::Close: close(); break;
    }
  }
}

// Control points count too, so the box encloses each curve but may be larger than the drawn shape.
Rect BezierPath::bounds() const {
  if (elements_.empty()) return {};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  auto add = [&](Point p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  };
  for (const auto& e : elements_) {
    add(e.p);
    if (e.op == Op::Curve) {
      add(e.c1);
      add(e.c2);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<std::vector<Point>> BezierPath::flatten(double tolerance) const {
  std::vector<std::vector<Point>> out;
  Point cur;
  for (const auto& e : elements_) {
    switch (e.op) {
      case Op::Move:
        out.push_back({e.p});
        break;
      case Op::Line:
        out.back().push_back(e.p);
        break;
      case Op::Curve: {
        // The control polygon is at least as long as the curve, so it serves as a cheap estimate
        // of the length. The number of segments grows with its square root: length 100 at
        // tolerance 0.25 gives 20.
        double est = std::hypot(e.c1.x - cur.x, e.c1.y - cur.y) + std::hypot(e.c2.x - e.c1.x, e.c2.y - e.c1.y) +
                     std::hypot(e.p.x - e.c2.x, e.p.y - e.c2.y);
        int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(est / tolerance))), 2, 256);
        for (int i = 1; i <= n; ++i) {
          double t = static_cast<double>(i) / n, u = 1 - t;
          double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
          out.back().push_back(
              {a * cur.x + b * e.c1.x + c * e.c2.x + d * e.p.x, a * cur.y + b * e.c1.y + c * e.c2.y + d * e.p.y});
        }
        break;
      }
      case Op::Close:
        out.back().push_back(e.p);
        out.push_back({e.p});  // drawing may continue from the start point
        break;
    }
    cur = e.p;
  }
  // Drops single points, such as the polyline opened after a close when nothing more was drawn.
  std::erase_if(out, [](const auto& poly) { return poly.size() < 2; });
  return out;
}

double BezierPath::length() const {
  double total = 0;
  for (const auto& poly : flatten())
    for (std::size_t i = 1; i < poly.size(); ++i) total += std::hypot(poly[i].x - poly[i - 1].x, poly[i].y - poly[i - 1].y);
  return total;
}

}  // namespace platform::ui
