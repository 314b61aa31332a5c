#include "platform/ui/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::ui {

Rect Rect::intersection(const Rect& o) const {
  double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
  double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string formatNumber(double v) {
  if (std::abs(v) < 0.005) v = 0;  // no "-0"
  // printf's "%.2f" without its cost (a view tree formats hundreds) or its
  // locale; room for the largest double written out in full.
  char buf[400];
  const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string s(buf, written.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string describe(const Point& p) { return "(" + formatNumber(p.x) + " " + formatNumber(p.y) + ")"; }
std::string describe(const Size& s) {
  return "(" + formatNumber(s.width) + " " + formatNumber(s.height) + ")";
}
std::string describe(const Rect& r) {
  return "(" + formatNumber(r.x()) + " " + formatNumber(r.y()) + "; " + formatNumber(r.width()) + " " +
         formatNumber(r.height()) + ")";
}

}  // namespace platform::ui
