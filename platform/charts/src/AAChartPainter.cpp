/*
 * Paints a chart whose layout is already done: the geometry holds positions, sizes and colours,
 * and this code turns them into fills, strokes and text. paintChart sets the order, and since
 * nothing is erased later, that order decides what covers what. The helpers share one graphics
 * context; some set its colours and line width without restoring them, so each drawing step sets
 * what it needs first. Clips are bracketed by saveState and restoreState.
 */
#include <algorithm>
#include <cmath>

#include "platform/charts/AAChartGeometry.h"
#include "platform/ui/BezierPath.h"

namespace platform::charts {
namespace {

using ui::GraphicsContext;

// Draws one run in its frame and leaves the context's state as it was. Rotation is tested first,
// so a rotated run is neither clipped nor centred even when maxLines is above 1.
void drawRun(GraphicsContext& c, const AATextRun& run) {
  if (run.text.empty()) return;
  // One point of slack keeps the measured width from wrapping the last glyph.
  double wrapWidth = run.frame.width() + 1;
  c.saveState();
  if (run.rotation != 0) {
    // With the origin moved to the frame's centre, the rotation pivots there: a 100 by 20 frame is
    // then drawn from (-50, -10).
    c.translate(run.frame.midX(), run.frame.midY());
    c.rotate(run.rotation);
    c.drawText(
        run.text,
        ui::Rect{-run.frame.width() / 2, -run.frame.height() / 2, wrapWidth, run.frame.height()},
        run.font, run.color);
  } else if (run.maxLines > 1) {
    // The clip cuts surplus lines at the frame's top and bottom, while the two extra points on
    // either side leave room for the slack in wrapWidth.
    c.clipToRect(run.frame.insetBy(-2, 0));
    c.drawText(run.text, ui::Rect{run.frame.origin, {wrapWidth, run.frame.height()}}, run.font,
               run.color, ui::TextAlignment::Center);
  } else {
    c.drawText(run.text, ui::Rect{run.frame.origin, {wrapWidth, run.frame.height()}}, run.font,
               run.color);
  }
  c.restoreState();
}

// A rule across the plot at a tick, on whole device pixels where the context has them.
void drawRule(GraphicsContext& c, const AAAxisGeometry& axis, const ui::Rect& plot, double value,
              double width) {
  // The rule is centred on the tick, so position 50 with width 2 spans 49 to 51 before alignment.
  // The caller must have set the fill colour.
  double p = axis.position(value);
  ui::Rect r = axis.horizontal ? ui::Rect{p - width / 2, plot.minY(), width, plot.height()}
                               : ui::Rect{plot.minX(), p - width / 2, plot.width(), width};
  c.fillRect(c.pixelAligned(r));
}

// Minor rules of both axes go down before the major ones, so a minor rule of one axis never
// crosses over a major rule of the other.
void drawGrid(GraphicsContext& c, const AAChartGeometry& g) {
  for (const AAAxisGeometry* axis : {&g.xAxis, &g.yAxis}) {
    if (axis->minorGridWidth > 0) {
      c.setFillColor(axis->minorGridColor);
      for (double v : axis->minorTicks) drawRule(c, *axis, g.plot, v, axis->minorGridWidth);
    }
  }
  for (const AAAxisGeometry* axis : {&g.xAxis, &g.yAxis}) {
    if (axis->gridWidth > 0) {
      c.setFillColor(axis->gridColor);
      for (double v : axis->ticks) drawRule(c, *axis, g.plot, v, axis->gridWidth);
    }
  }
}

// Fills four strips centred on the plot's edges, each lengthened by w to close the corners: with w
// = 2, a plot from x = 10 to 110 gets a top strip from 9 to 111. Half of each strip lies outside
// the plot, so this must run without the plot clip.
void drawPlotBorder(GraphicsContext& c, const AAChartGeometry& g) {
  double w = g.plotBorderWidth;
  if (w <= 0) return;
  const ui::Rect& p = g.plot;
  c.setFillColor(g.plotBorderColor);
  c.fillRect(c.pixelAligned({p.minX() - w / 2, p.minY() - w / 2, p.width() + w, w}));
  c.fillRect(c.pixelAligned({p.minX() - w / 2, p.maxY() - w / 2, p.width() + w, w}));
  c.fillRect(c.pixelAligned({p.minX() - w / 2, p.minY() - w / 2, w, p.height() + w}));
  c.fillRect(c.pixelAligned({p.maxX() - w / 2, p.minY() - w / 2, w, p.height() + w}));
}

ui::BezierPath polyline(const std::vector<ui::Point>& points, bool closed) {
  ui::BezierPath path;
  for (std::size_t i = 0; i < points.size(); ++i)
    i == 0 ? path.moveTo(points[i]) : path.lineTo(points[i]);
  if (closed) path.close();
  return path;
}

void drawMarker(GraphicsContext& c, ui::Point p, double radius, const ui::Color& color,
                double ringWidth, const ui::Color& ringColor) {
  ui::Rect r{p.x - radius, p.y - radius, 2 * radius, 2 * radius};
  c.setFillColor(color);
  c.fillPath(ui::BezierPath::ovalIn(r));
  if (ringWidth > 0) {
    c.setLineWidth(ringWidth);
    c.setStrokeColor(ringColor);
    c.strokeEllipse(r);
  }
}

void drawSeries(GraphicsContext& c, const AAChartGeometry& g) {
  c.saveState();
  c.clipToRect(g.plot);
  for (const AASeriesGeometry& s : g.series) {
    c.setFillColor(s.areaColor);
    for (const auto& area : s.areas) c.fillPath(polyline(area, true));
    c.setLineWidth(s.lineWidth);
    c.setStrokeColor(s.color);
    // Each piece gets a path of its own, so breaks in the series stay open.
    for (const auto& line : s.lines) c.strokePath(polyline(line, false));
  }
  c.restoreState();
  // Markers on the plot's edge show whole.
  for (const AASeriesGeometry& s : g.series) {
    // This second pass puts the markers above the lines and areas of every series, including those
    // painted after their own.
    for (ui::Point p : s.markers)
      drawMarker(c, p, s.markerRadius, s.color, s.markerLineWidth, s.markerLineColor);
    for (const AATextRun& label : s.dataLabels) drawRun(c, label);
  }
}

void drawLegend(GraphicsContext& c, const AAChartGeometry& g) {
  for (const AALegendItem& item : g.legend) {
    const ui::Rect& r = item.symbol;
    switch (item.type) {
      case AAChartType::Area:
        c.setFillColor(item.color);
        c.fillRect(r.insetBy(2, 0));
        break;
      case AAChartType::Scatter:
        // The cap keeps the dot inside a low symbol: a height of 6 gives radius 3 instead of 4.
        drawMarker(c, {r.midX(), r.midY()}, std::min(4.0, r.height() / 2), item.color, 0,
                   item.color);
        break;
      case AAChartType::Line:
      case AAChartType::Spline:
        c.setLineWidth(2);
        c.setStrokeColor(item.color);
        c.strokeLine({r.minX(), r.midY()}, {r.maxX(), r.midY()});
        if (item.markerRadius > 0)
          drawMarker(c, {r.midX(), r.midY()}, std::min(item.markerRadius, r.height() / 2),
                     item.color, 0, item.color);
        break;
    }
    drawRun(c, item.text);
  }
}

}  // namespace

void paintChart(const AAChartGeometry& g, GraphicsContext& c, bool drawsBackground) {
  if (g.bounds.isEmpty()) return;
  c.saveState();
  if (drawsBackground && g.background) {
    c.setFillColor(*g.background);
    c.fillPath(g.cornerRadius > 0 ? ui::BezierPath::roundedRect(g.bounds, g.cornerRadius)
                                  : ui::BezierPath::rect(g.bounds));
  }
  if (g.borderWidth > 0) {
    c.setLineWidth(g.borderWidth);
    c.setStrokeColor(g.borderColor);
    ui::Rect r = g.bounds.insetBy(g.borderWidth / 2, g.borderWidth / 2);
    c.strokePath(g.cornerRadius > 0 ? ui::BezierPath::roundedRect(r, g.cornerRadius)
                                    : ui::BezierPath::rect(r));
  }
  // A chart too small for a plot still gets its background, border, title and legend.
  if (!g.plot.isEmpty()) {
    // The clip covers the grid alone, because rules on the first and last tick would otherwise
    // spill half their width past the plot.
    c.saveState();
    c.clipToRect(g.plot);
    drawGrid(c, g);
    c.restoreState();
    drawPlotBorder(c, g);
    drawSeries(c, g);
    for (const AAAxisGeometry* axis : {&g.xAxis, &g.yAxis}) {
      for (const AATextRun& label : axis->labels) drawRun(c, label);
      if (axis->title) drawRun(c, *axis->title);
    }
  }
  if (g.title) drawRun(c, *g.title);
  drawLegend(c, g);
  if (g.noData) drawRun(c, *g.noData);
  c.restoreState();
}

}  // namespace platform::charts
