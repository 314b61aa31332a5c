/*
 * Paints view trees and layer trees through cairo and turns the result into images, PNG files or
 * SVG files. The public functions check that the text libraries are there, then reach paintView,
 * which recurses through subviews and hands extra sublayers to paintLayer. Both painters keep one
 * order: placement, shadow, opacity group, clip, background, content, children, border. Each of
 * them saves cairo's state on entry and restores it at the end, so the helpers in between may
 * change line width, source and clip freely. ImageRenderer supplies the surface for snapshots, for
 * PNGs read in and for symbols that are written to files.
 */
#include "platform/render/Renderer.h"

#include <cairo-svg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Cairo.h"
#include "platform/foundation/Files.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::render {

using detail::CairoContext;

namespace {

// A field's caret and the frame that marks the field being typed into.
constexpr double kCaretWidth = 2;
// A stroke lies half on either side of its line, so paintTextField moves the line in by half this
// width.
constexpr double kFocusFrameWidth = 2;
// The floating placeholder starts this far in from the field's edge.
constexpr double kFloatingPlaceholderInset = 4;

// Replaces the current path and leaves the new one in place for the caller to fill, stroke or clip
// with.
void roundedRect(cairo_t* cr, const ui::Rect& r, double radius) {
  cairo_new_path(cr);
  detail::appendPath(cr, ui::BezierPath::roundedRect(r, radius));
}

// Three box blurs in a row are close to a Gaussian blur of deviation
// `sigma` pixels. The box widths are the odd pair around the ideal width,
// mixed so the three variances add up to sigma squared.
std::array<int, 3> boxRadii(double sigma) {
  constexpr int n = 3;
  // For sigma 2 the ideal width is sqrt(17) = 4.12, so lower is 3 and upper 5; m is 1.5 rounded to
  // 2, giving widths 3, 3, 5 and radii 1, 1, 2.
  double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  // Widths must be odd for a box to sit centred on its pixel. The ideal is at least 1, so lower
  // never falls below 1.
  if (lower % 2 == 0) --lower;
  int upper = lower + 2;
  double m = std::round((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4));
  std::array<int, 3> radii{};
  for (int i = 0; i < n; ++i) radii[i] = ((i < m ? lower : upper) - 1) / 2;
  return radii;
}

// One box blur of `count` values `step` apart; outside the line is clear.
void boxBlurLine(unsigned char* line, std::ptrdiff_t step, int count, int radius, std::vector<unsigned char>& scratch) {
  // The line is overwritten as it is blurred while the window still needs the old values, so these
  // are copied first. The caller passes the same buffer again to save allocations.
  scratch.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = line[i * step];
  const int width = 2 * radius + 1;
  int sum = 0;
  // Fills the window with what lies ahead of the first value. The loop then adds one value and
  // drops one per step, so the cost does not grow with the radius.
  for (int i = 0; i < std::min(radius, count); ++i) sum += scratch[static_cast<std::size_t>(i)];
  for (int i = 0; i < count; ++i) {
    if (i + radius < count) sum += scratch[static_cast<std::size_t>(i + radius)];
    if (i - radius - 1 >= 0) sum -= scratch[static_cast<std::size_t>(i - radius - 1)];
    line[i * step] = static_cast<unsigned char>((sum + width / 2) / width);
  }
}

// Blurs a mask of one byte per pixel in place, rows and then columns for each box, which equals a
// square box. The bytes are changed behind cairo's back, hence the flush before and the dirty mark
// after.
void gaussianBlurAlpha(cairo_surface_t* mask, double sigma) {
  cairo_surface_flush(mask);
  unsigned char* data = cairo_image_surface_get_data(mask);
  int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
  std::ptrdiff_t stride = cairo_image_surface_get_stride(mask);
  std::vector<unsigned char> scratch;
  for (int radius : boxRadii(sigma)) {
    // A radius of 0 is a box one pixel wide, which would change nothing.
    if (radius <= 0) continue;
    for (int y = 0; y < h; ++y) boxBlurLine(data + y * stride, 1, w, radius, scratch);
    for (int x = 0; x < w; ++x) boxBlurLine(data + x, stride, h, radius, scratch);
  }
  cairo_surface_mark_dirty(mask);
}

// The layer's shadow: its rounded shape (or a shape layer's path) at the
// shadow offset, blurred by the shadow radius (taken as the Gaussian's
// deviation) in device pixels, so it fades out softly instead of in visible
// steps.
void paintShadow(cairo_t* cr, const ui::Layer& layer, const ui::Rect& bounds, double opacity) {
  // The shadow is painted outside the opacity group of its layer, so the opacity has to be
  // multiplied in here.
  if (layer.shadowOpacity <= 0 || opacity <= 0) return;
  ui::Color color = layer.shadowColor.value_or(ui::Color::black());
  double alpha = layer.shadowOpacity * opacity;
  ui::Rect shape = bounds.offsetBy(layer.shadowOffset.width, layer.shadowOffset.height);
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // The root of the matrix's area factor gives the scale even under rotation: 2 for an image at
  // scale 2.
  double pixelsPerPoint = std::sqrt(std::abs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
  double sigma = layer.shadowRadius * pixelsPerPoint;
  // A shape layer without a background casts the shadow of what it paints
  // of its path: the fill unless it is clear, the stroke when it has one.
  // Its sublayers are not taken into account.
  const auto* shapeLayer = dynamic_cast<const ui::ShapeLayer*>(&layer);
  const bool ofPath = shapeLayer && !layer.backgroundColor;
  const bool fillsPath = ofPath && shapeLayer->fillColor && shapeLayer->fillColor->rgba().a > 0;
  const bool strokesPath =
      ofPath && shapeLayer->strokeColor && shapeLayer->strokeColor->rgba().a > 0 && shapeLayer->lineWidth > 0;
  // A path layer that paints neither fill nor stroke has nothing to cast a shadow.
  if (ofPath && (shapeLayer->path.isEmpty() || !(fillsPath || strokesPath))) return;
  // Paints the shadow's shape in the target's current source.
  auto cast = [&](cairo_t* target) {
    // Everything but a shape layer without a background casts its rounded bounds.
    if (!ofPath) {
      roundedRect(target, shape, layer.cornerRadius);
      cairo_fill(target);
      return;
    }
    cairo_new_path(target);
    cairo_save(target);
    cairo_translate(target, layer.shadowOffset.width, layer.shadowOffset.height);
    detail::appendPath(target, shapeLayer->path);
    // The offset is already in the path's points, so the matrix can go back before filling and
    // stroking.
    cairo_restore(target);
    // The path must survive the fill, as the stroke below uses it again.
    if (fillsPath) cairo_fill_preserve(target);
    if (strokesPath) {
      cairo_set_line_width(target, shapeLayer->lineWidth);
      cairo_stroke_preserve(target);
    }
    cairo_new_path(target);
  };
  // The extent is now that of the path rather than the bounds, widened by the half of the stroke
  // that lies outside it.
  if (ofPath) {
    const double reachOfStroke = strokesPath ? shapeLayer->lineWidth / 2 : 0;
    shape = shapeLayer->path.bounds()
                .insetBy(-reachOfStroke, -reachOfStroke)
                .offsetBy(layer.shadowOffset.width, layer.shadowOffset.height);
  }
  // A blur of a tenth of a pixel or less would not show, so the shape is painted sharp, straight
  // onto the target. Written as a negation so that a sigma that is not a number ends up here too.
  if (!(sigma > 0.1) || !std::isfinite(sigma)) {
    detail::setSource(cr, color, alpha);
    cast(cr);
    return;
  }
  // The blurred shape reaches three deviations beyond the shape; only what
  // falls inside the clip is made.
  double reach = std::ceil(3 * sigma);
  // Starts inside out, so the first corner sets all four limits.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (ui::Point corner : {ui::Point{shape.minX(), shape.minY()}, ui::Point{shape.maxX(), shape.minY()},
                           ui::Point{shape.minX(), shape.maxY()}, ui::Point{shape.maxX(), shape.maxY()}}) {
    // All four corners are mapped because under rotation any of them can be the outermost.
    cairo_user_to_device(cr, &corner.x, &corner.y);
    x0 = std::min(x0, corner.x), y0 = std::min(y0, corner.y), x1 = std::max(x1, corner.x), y1 = std::max(y1, corner.y);
  }
  cairo_save(cr);
  // From here on units are device pixels, which is what the mask and the clip limits need. The
  // earlier matrix is still in ctm for drawing the shape.
  cairo_identity_matrix(cr);
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  // The clip is widened by the reach as well, since parts of the shape just outside it still blur
  // into view: with sigma 4 and a clip starting at 100, the mask may start at 88.
  x0 = std::floor(std::max(x0 - reach, cx0 - reach)), y0 = std::floor(std::max(y0 - reach, cy0 - reach));
  x1 = std::ceil(std::min(x1 + reach, cx1 + reach)), y1 = std::ceil(std::min(y1 + reach, cy1 + reach));
  // Nothing visible remains, or the mask would be larger than cairo allows; in both cases the
  // shadow is left out.
  if (x1 <= x0 || y1 <= y0 || x1 - x0 > kMaxSurfaceSide || y1 - y0 > kMaxSurfaceSide) {
    cairo_restore(cr);
    return;
  }
  detail::Surface mask(
      cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)));
  if (cairo_surface_status(mask.get()) == CAIRO_STATUS_SUCCESS) {
    {
      detail::Cairo m(cairo_create(mask.get()));
      // Points pass through ctm first and then move by the mask's corner, so the shape lands in
      // the mask exactly where it would fall on the target.
      cairo_translate(m.get(), -x0, -y0);
      cairo_transform(m.get(), &ctm);
      // Drawn opaque, so the mask holds pure coverage; colour and alpha are applied once, when the
      // mask is painted.
      cairo_set_source_rgba(m.get(), 0, 0, 0, 1);
      cast(m.get());
    }
    gaussianBlurAlpha(mask.get(), sigma);
    detail::setSource(cr, color, alpha);
    cairo_mask_surface(cr, mask.get(), x0, y0);
  }
  cairo_restore(cr);
}

// Turns and scales about the frame's centre. The caller must already have moved the origin to the
// frame's top left.
void applyTransform(cairo_t* cr, const ui::Layer& layer, const ui::Rect& frame) {
  double angle = layer.presentationValue("transform.rotation.z");
  ui::AffineTransform t = layer.transform;
  double modelAngle = std::atan2(t.b, t.a);
  // The angle on show differs from the model's, as during an animation, so the transform is
  // rebuilt from that angle and the length of the model's first axis.
  if (angle != modelAngle) {
    double sx = std::hypot(t.a, t.b);
    t = ui::AffineTransform::scale(sx, sx).concat(ui::AffineTransform::rotation(angle));
  }
  if (t.isIdentity()) return;
  // Cairo applies the latest call to points first: centre to origin, then the transform, then
  // back.
  cairo_translate(cr, frame.width() / 2, frame.height() / 2);
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr, &m);
  cairo_translate(cr, -frame.width() / 2, -frame.height() / 2);
}

void paintLayer(cairo_t* cr, const ui::Layer& layer);

// Extra sublayers, then the border above them.
void paintSublayersAndBorder(cairo_t* cr, const ui::Layer& layer, const ui::Rect& bounds) {
  for (const auto& sub : layer.sublayers()) paintLayer(cr, *sub);
  if (layer.borderWidth > 0) {
    // Moved in by half the width so that the border's outer edge meets the bounds: a border of 2
    // is stroked 1 inside and covers 0 to 2.
    roundedRect(cr, bounds.insetBy(layer.borderWidth / 2, layer.borderWidth / 2), layer.cornerRadius);
    cairo_set_line_width(cr, layer.borderWidth);
    detail::setSource(cr, layer.borderColor);
    cairo_stroke(cr);
  }
}

// Paints background, path, sublayers and border at the current origin. Hiding, opacity, position
// and clipping are left to the caller, as is saving the state: line width, join and cap stay
// changed.
void paintLayerBody(cairo_t* cr, const ui::Layer& layer, const ui::Rect& bounds) {
  if (layer.backgroundColor) {
    roundedRect(cr, bounds, layer.cornerRadius);
    detail::setSource(cr, *layer.backgroundColor);
    cairo_fill(cr);
  }
  if (auto* shape = dynamic_cast<const ui::ShapeLayer*>(&layer)) {
    if (shape->fillColor && !shape->path.isEmpty()) {
      cairo_new_path(cr);
      detail::appendPath(cr, shape->path);
      detail::setSource(cr, *shape->fillColor);
      cairo_fill(cr);
    }
    // Presentation values are read so that a running animation shows; clamping keeps both within
    // the path's length.
    double start = std::clamp(shape->presentationValue("strokeStart"), 0.0, 1.0);
    double end = std::clamp(shape->presentationValue("strokeEnd"), 0.0, 1.0);
    if (shape->strokeColor && end > start && shape->lineWidth > 0) {
      cairo_set_line_width(cr, shape->presentationValue("lineWidth"));
      cairo_set_line_join(cr, shape->lineJoin == ui::LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                              : shape->lineJoin == ui::LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                       : CAIRO_LINE_JOIN_MITER);
      cairo_set_line_cap(cr, shape->lineCap == ui::LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                             : shape->lineCap == ui::LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                     : CAIRO_LINE_CAP_BUTT);
      detail::setSource(cr, *shape->strokeColor);
      cairo_new_path(cr);
      // A full stroke uses the path itself, keeping its curves and closed corners. A partial one
      // has to be measured along straight pieces.
      if (start <= 0 && end >= 1) {
        detail::appendPath(cr, shape->path);
      } else {
        // Only the stretch of the path between the two fractions of its length.
        double total = shape->path.length();
        // On a path of length 200, 0.25 to 0.75 means 50 to 150. `walked` runs on across separate
        // pieces of the path, so the fractions refer to the whole length.
        double from = start * total, to = end * total, walked = 0;
        for (const auto& poly : shape->path.flatten()) {
          bool drawing = false;
          for (std::size_t i = 1; i < poly.size(); ++i) {
            ui::Point a = poly[i - 1], b = poly[i];
            double seg = std::hypot(b.x - a.x, b.y - a.y);
            // The part of this segment inside the wanted stretch. With segments 0 to 100 and 100
            // to 200, the first gives 50 to 100 and the second 100 to 150.
            double s0 = std::max(from, walked), s1 = std::min(to, walked + seg);
            // Segments of no length are passed over, since at() divides by the length.
            if (seg > 0 && s1 > s0) {
              auto at = [&](double s) {
                double t = (s - walked) / seg;
                return ui::Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
              };
              ui::Point p0 = at(s0), p1 = at(s1);
              // Only the first visible segment starts a new line; the next ones continue it, so
              // corners are joined rather than capped.
              if (!drawing) cairo_move_to(cr, p0.x, p0.y);
              cairo_line_to(cr, p1.x, p1.y);
              drawing = true;
            } else {
              drawing = false;
            }
            walked += seg;
          }
        }
      }
      cairo_stroke(cr);
    }
  }
  paintSublayersAndBorder(cr, layer, bounds);
}

void paintLayer(cairo_t* cr, const ui::Layer& layer) {
  double opacity = layer.presentationValue("opacity");
  if (layer.hidden || opacity <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, layer.frame.x(), layer.frame.y());
  applyTransform(cr, layer, layer.frame);
  // Painted before the clip and the group, because a shadow lies mostly outside the bounds that
  // masksToBounds cuts to.
  paintShadow(cr, layer, layer.bounds(), opacity);
  bool group = opacity < 1;
  // A translucent layer is drawn opaque off screen and then painted once with its opacity, so
  // overlapping parts do not show through one another.
  if (group) cairo_push_group(cr);
  if (layer.masksToBounds) {
    roundedRect(cr, layer.bounds(), layer.cornerRadius);
    cairo_clip(cr);
  }
  paintLayerBody(cr, layer, layer.bounds());
  if (group) {
    // Popping the group also ends the clip set since the push.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

void paintText(cairo_t* cr, const std::string& text, const ui::Rect& bounds, const ui::Font& font,
               const ui::Color& color, ui::TextAlignment alignment, int lines, const ui::AttributedString* attributed) {
  // A width of zero or less must stop here, as makeLayout would take it to mean no wrapping at
  // all.
  if (text.empty() || bounds.width() <= 0) return;
  auto layout = detail::makeLayout(cr, text, font, bounds.width(), lines, alignment, attributed);
  ui::Size s = detail::layoutSize(layout.get());
  cairo_save(cr);
  // Text taller than the bounds starts above them, 30 high in 20 at -5, so the clip cuts it at top
  // and bottom alike.
  cairo_rectangle(cr, bounds.x(), bounds.y(), bounds.width(), bounds.height());
  cairo_clip(cr);
  // Vertically centred, as labels and fields show their text.
  cairo_move_to(cr, bounds.x(), bounds.y() + (bounds.height() - s.height) / 2);
  detail::setSource(cr, color);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// The x of the start of the text's code point `position` in the layout.
double caretX(PangoLayout* layout, const std::string& text, std::size_t position) {
  PangoRectangle at;
  // Pango takes a byte index, hence the conversion; the position after the last character is valid
  // and gives the line's end.
  pango_layout_index_to_pos(layout, static_cast<int>(ui::utf8Offset(text, position)), &at);
  return static_cast<double>(at.x) / PANGO_SCALE;
}

// The text being typed: one line that is never cut short, moved sideways
// as far as needed to keep the caret (the selection's end) in the field,
// with the selection shaded and a caret where it is empty.
void paintEditedText(cairo_t* cr, ui::TextField& field, const ui::Rect& inset) {
  const std::string& text = field.text();
  // An empty text is laid out as a space so that the caret still gets the height of a line; its
  // width is then taken as 0.
  auto layout = detail::makeLayout(cr, text.empty() ? " " : text, field.font, 0, 1, ui::TextAlignment::Left);
  const ui::Size size = detail::layoutSize(layout.get());
  const double width = text.empty() ? 0 : size.width;
  // Without a selection the caret is put at the end of the text.
  const ui::TextRange selection = field.selectedTextRange().value_or(ui::TextRange{field.endOfDocument(), field.endOfDocument()});
  const double start = text.empty() ? 0 : caretX(layout.get(), text, selection.start);
  const double end = text.empty() ? 0 : caretX(layout.get(), text, selection.end);
  double x = inset.x();
  // The caret's width counts as part of the line. When the line is too long, it moves left just
  // far enough: with 150 of text in 100, a caret at 150 shifts it by 52 and stands at 98 to 100,
  // while a caret at 60 shifts nothing.
  if (width + kCaretWidth <= inset.width()) {
    if (field.textAlignment == ui::TextAlignment::Center) x += (inset.width() - width) / 2;
    if (field.textAlignment == ui::TextAlignment::Right) x += inset.width() - width - kCaretWidth;
  } else {
    // Too long for the field: the part up to the caret, as much as fits.
    x -= std::clamp(end + kCaretWidth - inset.width(), 0.0, width + kCaretWidth - inset.width());
  }
  // Centred as paintText does it, so the text keeps its height when editing starts.
  const double top = inset.y() + (inset.height() - size.height) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, inset.x(), inset.y(), inset.width(), inset.height());
  cairo_clip(cr);
  // The shading goes down before the text so that the letters stay on top of it.
  if (!selection.isEmpty()) {
    cairo_rectangle(cr, x + start, top, end - start, size.height);
    detail::setSource(cr, field.editingColor(), 0.35);
    cairo_fill(cr);
  }
  if (!text.empty()) {
    cairo_move_to(cr, x, top);
    detail::setSource(cr, field.textColor);
    pango_cairo_show_layout(cr, layout.get());
  } else if (!field.floatingPlaceholder()) {
    paintText(cr, field.placeholder, inset, field.font, ui::Color::systemGray(), field.textAlignment, 1, nullptr);
  }
  if (selection.isEmpty()) {
    cairo_rectangle(cr, x + end, top, kCaretWidth, size.height);
    detail::setSource(cr, field.textColor);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// A field: its background and marking frame; while it is typed into, a
// frame in the editing colour inside the marking; the text (or the
// placeholder in an empty field); a floating placeholder above the field.
void paintTextField(cairo_t* cr, ui::TextField& field, const ui::Rect& bounds) {
  ui::Layer& background = field.backgroundLayer();
  // When the background is the field's own layer, paintView has painted it already and paints its
  // border later; only a separate layer is painted here.
  if (&background != &field.layer()) {
    cairo_save(cr);
    paintLayerBody(cr, background, bounds);
    cairo_restore(cr);
  }
  const ui::Rect inset = bounds.insetBy(6, 0);
  if (field.isEditing()) {
    const double marking = background.borderWidth;
    // With a marking of 1 the line runs 2 inside the edge and the frame covers 1 to 3. The corner
    // radius shrinks by the marking to follow its inner edge, but not below zero.
    roundedRect(cr, bounds.insetBy(marking + kFocusFrameWidth / 2, marking + kFocusFrameWidth / 2),
                std::max(0.0, background.cornerRadius - marking));
    cairo_set_line_width(cr, kFocusFrameWidth);
    detail::setSource(cr, field.editingColor());
    cairo_stroke(cr);
    paintEditedText(cr, field, inset);
  } else if (!field.text().empty()) {
    paintText(cr, field.text(), inset, field.font, field.textColor, field.textAlignment, 1, nullptr);
  } else if (!field.floatingPlaceholder()) {
    paintText(cr, field.placeholder, inset, field.font, ui::Color::systemGray(), field.textAlignment, 1, nullptr);
  }
  // Drawn whether or not the field is edited or holds text. It has a clip of its own height at
  // offsetY, because it may lie outside the field's bounds.
  if (const auto floating = field.floatingPlaceholder()) {
    auto layout = detail::makeLayout(cr, field.placeholder, floating->font, 0, 1, ui::TextAlignment::Left);
    const ui::Size size = detail::layoutSize(layout.get());
    cairo_save(cr);
    cairo_rectangle(cr, bounds.x(), floating->offsetY, bounds.width(), size.height);
    cairo_clip(cr);
    cairo_move_to(cr, bounds.x() + kFloatingPlaceholderInset, floating->offsetY);
    detail::setSource(cr, floating->color);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
  }
}

ui::Rect imageRect(const ui::Image& image, const ui::Rect& bounds, ui::ContentMode mode) {
  ui::Size s = image.size();
  // An image without a size would cause a division by zero below, so it gets the whole bounds.
  if (s.width <= 0 || s.height <= 0) return bounds;
  switch (mode) {
    case ui::ContentMode::ScaleToFill:
    case ui::ContentMode::Redraw: return bounds;
    case ui::ContentMode::ScaleAspectFit:
    case ui::ContentMode::ScaleAspectFill: {
      // Fit takes the smaller factor and fill the larger. A 200 x 100 image in 100 x 100 fits at
      // 0.5 as 100 x 50 with y 25; filling uses factor 1 and x -50, and what hangs over is cut
      // only by a clip already in force.
      double f = mode == ui::ContentMode::ScaleAspectFit ? std::min(bounds.width() / s.width, bounds.height() / s.height)
                                                         : std::max(bounds.width() / s.width, bounds.height() / s.height);
      double w = s.width * f, h = s.height * f;
      return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
    }
    // The remaining modes centre the image at its own size, without scaling.
    default: return {bounds.midX() - s.width / 2, bounds.midY() - s.height / 2, s.width, s.height};
  }
}

void paintContent(cairo_t* cr, CairoContext& gc, ui::View& view) {
  // Content starts at 0, 0 even if the bounds have an origin; paintView applies that offset to
  // subviews only.
  ui::Rect b{0, 0, view.bounds().width(), view.bounds().height()};
  if (auto* label = dynamic_cast<ui::Label*>(&view)) {
    ui::Font f = label->effectiveFont();
    paintText(cr, label->text(), b, f, label->textColor, label->textAlignment, label->numberOfLines,
              label->attributedText() ? &*label->attributedText() : nullptr);
  } else if (auto* iv = dynamic_cast<ui::ImageView*>(&view)) {
    if (iv->image) {
      // The view's tint becomes the fill colour, which drawImage uses for symbols that have no
      // tint of their own.
      gc.setFillColor(iv->tintColor().value_or(ui::Color::systemBlue()));
      gc.drawImage(*iv->image, imageRect(*iv->image, b, iv->contentMode));
    }
  } else if (auto* field = dynamic_cast<ui::TextField*>(&view)) {
    paintTextField(cr, *field, b);
  } else if (auto* spinner = dynamic_cast<ui::ActivityIndicatorView*>(&view)) {
    if (spinner->isAnimating()) {
      // Eight spokes 45 degrees apart, their alpha rising from 0.3 to 1. In a 20 x 20 view r is
      // 10, the spokes run from 4.5 to 9 off the centre and are 2 thick.
      double r = std::min(b.width(), b.height()) / 2;
      cairo_set_line_width(cr, r / 5);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      for (int i = 0; i < 8; ++i) {
        double a = i * M_PI / 4;
        detail::setSource(cr, spinner->color, 0.3 + 0.7 * i / 7);
        cairo_move_to(cr, b.midX() + std::cos(a) * r * 0.45, b.midY() + std::sin(a) * r * 0.45);
        cairo_line_to(cr, b.midX() + std::cos(a) * r * 0.9, b.midY() + std::sin(a) * r * 0.9);
        cairo_stroke(cr);
      }
    }
  }
  if (view.overridesDrawRect) {
    // The restore undoes clips and transforms that drawRect leaves behind, but not the colours set
    // in gc, which last until the next call that sets them.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, b.width(), b.height());
    cairo_clip(cr);
    ui::GraphicsContext::Scope scope(&gc);
    view.drawRect(b);
    view.clearNeedsDisplay();
    cairo_restore(cr);
  }
}

// Paints one view and then its subtree. For the root, the frame's position and the transform are
// skipped, so its top left falls on the context's origin.
void paintView(cairo_t* cr, CairoContext& gc, ui::View& view, bool asRoot) {
  const ui::Layer& layer = view.layer();
  double opacity = layer.presentationValue("opacity");
  if (view.isHidden() || opacity <= 0) return;
  ui::Rect frame = view.frame();
  ui::Rect bounds{0, 0, frame.width(), frame.height()};
  cairo_save(cr);
  if (!asRoot) {
    cairo_translate(cr, frame.x(), frame.y());
    applyTransform(cr, layer, frame);
  }
  paintShadow(cr, layer, bounds, opacity);
  bool group = opacity < 1;
  if (group) cairo_push_group(cr);
  // A mask view acts only as a clip, and only when its layer is a shape layer; the path is read in
  // this view's coordinates.
  if (view.maskView) {
    if (auto* shape = dynamic_cast<const ui::ShapeLayer*>(&view.maskView->layer())) {
      cairo_new_path(cr);
      detail::appendPath(cr, shape->path);
      cairo_clip(cr);
    }
  }
  if (layer.masksToBounds) {
    roundedRect(cr, bounds, layer.cornerRadius);
    cairo_clip(cr);
  }
  if (layer.backgroundColor) {
    roundedRect(cr, bounds, layer.cornerRadius);
    detail::setSource(cr, *layer.backgroundColor);
    cairo_fill(cr);
  }
  paintContent(cr, gc, view);
  cairo_save(cr);
  // A bounds origin of 0, 30 moves the subviews up by 30, as in scrolling. The restore after the
  // loop keeps sublayers and border where they are.
  cairo_translate(cr, -view.bounds().x(), -view.bounds().y());
  // Loops over a copy of the list, so a drawRect that adds or removes views cannot upset the loop.
  for (auto& sub : std::vector(view.subviews())) paintView(cr, gc, *sub, false);
  cairo_restore(cr);
  paintSublayersAndBorder(cr, layer, bounds);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, opacity);
  }
  cairo_restore(cr);
}

// Painting needs pango over cairo; without them an image is an error that
// names the library, as an unwritable file is.
std::optional<RenderError> librariesMissing() {
  if (std::optional<std::string> why = textstack::unavailable(textstack::kDrawing)) return RenderError{*why};
  return std::nullopt;
}

std::optional<RenderError> checkSize(int w, int h) {
  if (w <= 0 || h <= 0) return RenderError{"image size rounds to no pixels"};
  if (w > kMaxSurfaceSide || h > kMaxSurfaceSide)
    return RenderError{"image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels exceeds the limit of " +
                       std::to_string(kMaxSurfaceSide) + " pixels a side"};
  return std::nullopt;
}

}  // namespace

ImageResult ImageRenderer::image(const std::function<void(ui::GraphicsContext&)>& draw) const {
  if (const std::optional<RenderError> missing = librariesMissing()) return *missing;
  // Written as a negation so that a scale that is not a number is refused along with zero and
  // negative ones.
  if (!(scale_ > 0) || !std::isfinite(size_.width) || !std::isfinite(size_.height))
    return RenderError{"invalid image size or scale"};
  // Rounded up so that a partial pixel gets a full one: 10.5 points at scale 1 give 11 pixels.
  double pw = std::ceil(size_.width * scale_), ph = std::ceil(size_.height * scale_);
  // Compared while still doubles, because a size such as 1e12 does not fit an int; the cap of 1e9
  // serves only the message. Here checkSize has an error to give, so it can be dereferenced.
  if (pw > kMaxSurfaceSide || ph > kMaxSurfaceSide || pw <= 0 || ph <= 0)
    return *checkSize(static_cast<int>(std::min(pw, 1e9)), static_cast<int>(std::min(ph, 1e9)));
  int w = static_cast<int>(pw), h = static_cast<int>(ph);
  detail::Surface surface(cairo_image_surface_create(opaque_ ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    return RenderError{std::string("cannot make surface: ") + cairo_status_to_string(cairo_surface_status(surface.get()))};
  {
    detail::Cairo cr(cairo_create(surface.get()));
    // Lets the callback draw in points whatever the pixel scale.
    cairo_scale(cr.get(), scale_, scale_);
    if (opaque_) {
      cairo_set_source_rgb(cr.get(), 1, 1, 1);
      cairo_paint(cr.get());
    }
    CairoContext gc(cr.get());
    // The context lives only for this call and must not be kept by the callback. An empty callback
    // gives a blank image.
    if (draw) draw(gc);
  }
  cairo_surface_flush(surface.get());
  ui::Pixels px;
  px.width = w;
  px.height = h;
  px.argb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  int stride = cairo_image_surface_get_stride(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint32_t* out = px.argb.data() + static_cast<std::size_t>(y) * w;
    // In the opaque format the top byte of a pixel is undefined, so full alpha is written into it.
    if (opaque_) std::transform(row, row + w, out, [](std::uint32_t p) { return p | 0xFF000000u; });
    else std::copy_n(row, w, out);
  }
  auto image = ui::Image::fromPixels(std::move(px), scale_);
  if (!image) return RenderError{"cannot make image"};
  return image;
}

void renderView(ui::View& view, ui::GraphicsContext& context) {
  auto* cairoContext = dynamic_cast<CairoContext*>(&context);
  // A context of another kind has no cairo_t to paint on, so nothing is drawn.
  if (!cairoContext) return;
  paintView(cairoContext->cairo(), *cairoContext, view, true);
}

void renderView(ui::View& view, cairo_t* cairo) {
  if (!cairo) return;
  // The caller's cairo is loaded, but pango may not be (named once on
  // standard error): nothing is drawn.
  if (textstack::unavailable(textstack::kDrawing)) return;
  CairoContext context(cairo);
  paintView(cairo, context, view, true);
}

ImageResult snapshot(ui::View& view, double scale, std::optional<ui::Color> background) {
  // Has to come before the bounds are read and the subviews painted, as layout may change their
  // frames.
  view.layoutIfNeeded();
  ImageRenderer renderer(view.bounds().size, scale);
  return renderer.image([&](ui::GraphicsContext& gc) {
    if (background) {
      // The image is the view's size rounded up to whole pixels: the
      // background covers all of it, not a fraction of the last row.
      gc.setFillColor(*background);
      // A width of 10.3 points at scale 2 is 20.6 pixels, so the image is 21 wide and the fill
      // 10.5 points.
      gc.fillRect({0, 0, std::ceil(view.bounds().width() * scale) / scale,
                   std::ceil(view.bounds().height() * scale) / scale});
    }
    renderView(view, gc);
  });
}

namespace {
detail::Surface surfaceOf(const ui::Image& image) {
  if (image.kind() == ui::Image::Kind::File) {
    // Read afresh instead of through surfaceFor, whose cache would keep the pixels of an earlier
    // read.
    detail::Surface s(cairo_image_surface_create_from_png(image.path().c_str()));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
  }
  ImageRenderer renderer(image.size(), image.scale());
  auto result = renderer.image([&](ui::GraphicsContext& gc) { gc.drawImage(image, {{0, 0}, image.size()}); });
  if (!result) return nullptr;
  cairo_surface_t* cached = detail::surfaceFor(*result.value());
  // The cached surface belongs to surfaceFor, which drops it on a later call once the rendered
  // image is gone; the extra reference keeps it alive for the caller.
  return detail::Surface(cairo_surface_reference(cached));
}
}  // namespace

std::optional<RenderError> writePng(const ui::Image& image, const std::filesystem::path& path) {
  if (std::optional<RenderError> missing = librariesMissing()) return missing;
  // The handle releases its surface when done, so it needs a reference of its own beside the
  // cache's.
  detail::Surface s = image.kind() == ui::Image::Kind::Pixels
                          ? detail::Surface(cairo_surface_reference(detail::surfaceFor(image)))
                          : surfaceOf(image);
  if (!s) return RenderError{"cannot write " + path.string() + ": the image has no pixels"};
  // Encoded whole first, then put in place at once: a disk that fills on
  // the way leaves the file as it was (none, or the one it replaces), never
  // a PNG cut short.
  std::string png;
  // Cairo delivers the PNG in pieces, which are appended to the string passed through the untyped
  // pointer.
  const cairo_status_t st = cairo_surface_write_to_png_stream(
      s.get(),
      [](void* into, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  if (st != CAIRO_STATUS_SUCCESS) return RenderError{"cannot write " + path.string() + ": " + cairo_status_to_string(st)};
  if (platform::Result<void> written = platform::files::writeFileAtomically(path, png); !written)
    return RenderError{written.error().message};
  return std::nullopt;
}

std::optional<RenderError> writeSvg(const ui::Image& image, const std::filesystem::path& path) {
  if (std::optional<RenderError> missing = librariesMissing()) return missing;
  detail::Surface s = image.kind() == ui::Image::Kind::Pixels
                          ? detail::Surface(cairo_surface_reference(detail::surfaceFor(image)))
                          : surfaceOf(image);
  if (!s) return RenderError{"image has no pixels"};
  // The page is measured in points, and the picture is placed in it as pixels, not as shapes.
  // Unlike writePng, this writes to the path directly.
  detail::Surface svg(cairo_svg_surface_create(path.c_str(), image.size().width, image.size().height));
  if (cairo_surface_status(svg.get()) != CAIRO_STATUS_SUCCESS)
    return RenderError{"cannot write " + path.string()};
  {
    detail::Cairo cr(cairo_create(svg.get()));
    // One image pixel covers 1/scale points, so 200 pixels at scale 2 fill a page 100 wide.
    cairo_scale(cr.get(), 1 / image.scale(), 1 / image.scale());
    cairo_set_source_surface(cr.get(), s.get(), 0, 0);
    cairo_paint(cr.get());
  }
  // Finishing writes out what is still pending, so a failed write may show only now and the status
  // is checked once more.
  cairo_surface_finish(svg.get());
  if (cairo_surface_status(svg.get()) != CAIRO_STATUS_SUCCESS) return RenderError{"cannot write " + path.string()};
  return std::nullopt;
}

ImageResult readPng(const std::filesystem::path& path, double scale) {
  if (std::optional<RenderError> missing = librariesMissing()) return *missing;
  detail::Surface s(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return RenderError{"cannot read " + path.string()};
  int w = cairo_image_surface_get_width(s.get()), h = cairo_image_surface_get_height(s.get());
  // The size is given in points so that the renderer arrives back at the file's pixels: 64 pixels
  // at scale 2 are 32 points and 64 pixels again.
  ImageRenderer renderer({w / scale, h / scale}, scale);
  return renderer.image([&](ui::GraphicsContext& gc) {
    // ImageRenderer passes a CairoContext to its callback, so the static cast holds.
    auto* cc = static_cast<CairoContext*>(&gc);
    // Cancels the renderer's scale, so that file pixels land one to one on image pixels.
    cairo_scale(cc->cairo(), 1 / scale, 1 / scale);
    cairo_set_source_surface(cc->cairo(), s.get(), 0, 0);
    // Copies the pixels, alpha included, instead of blending them over the surface.
    cairo_set_operator(cc->cairo(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cc->cairo());
  });
}

}  // namespace platform::render

// fontconfig keeps its font caches for the life of the process; the leak
// checker of sanitizer builds must not count them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  // The leak checker finds this function by its name, hence the C linkage and default visibility.
  // Each line of the string names a library whose leaks are passed over.
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\n";
}
