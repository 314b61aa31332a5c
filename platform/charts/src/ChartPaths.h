#pragma once

#include <vector>

#include "platform/ui/Geometry.h"

// Path shapes of the series and their clipping, in view points.
namespace platform::charts::detail {

using Polyline = std::vector<ui::Point>;

enum class StepKind { Left, Right, Center };

// The staircase through the points: Left holds each value up to the next
// point, Right holds it back to the previous one, Center steps halfway.
Polyline stepPath(const Polyline& points, StepKind kind);

// A smooth curve through every point (cubic pieces whose tangents follow the
// neighbouring points), flattened into short segments.
Polyline splinePath(const Polyline& points);

// The parts of the polyline inside the rectangle, in order.
std::vector<Polyline> clipPolyline(const Polyline& line, const ui::Rect& rect);

// The polygon cut to the rectangle (empty when nothing is inside).
Polyline clipPolygon(const Polyline& polygon, const ui::Rect& rect);

}  // namespace platform::charts::detail
