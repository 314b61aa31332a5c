#pragma once

#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {

// A path of straight and cubic segments. Arcs are stored as cubic segments so
// that painting and length measurement see one representation.
class BezierPath {
 public:
  enum class Op { Move, Line, Curve, Close };
  struct Element {
    Op op;
    Point p;   // end point
    Point c1;  // control points (Curve only)
    Point c2;
  };

  static BezierPath rect(const Rect& r);
  static BezierPath ovalIn(const Rect& r);
  static BezierPath roundedRect(const Rect& r, double radius);
  static BezierPath arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

  void moveTo(Point p);
  void lineTo(Point p);
  void curveTo(Point end, Point c1, Point c2);
  // Angles in radians from the positive x axis; with y growing downwards,
  // clockwise means increasing angles on screen.
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void close();
  void append(const BezierPath& other);

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  Point currentPoint() const { return current_; }
  Rect bounds() const;  // of the points and control points

  // Polylines approximating the path: one per subpath, closed ones repeat
  // their first point at the end.
  std::vector<std::vector<Point>> flatten(double tolerance = 0.25) const;
  double length() const;

 private:
  std::vector<Element> elements_;
  Point current_;
  Point subpathStart_;
};

}  // namespace platform::ui
