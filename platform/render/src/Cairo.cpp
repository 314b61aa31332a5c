/*
 * Turns the toolkit's drawing calls into cairo and pango calls: it sets colours, replays paths,
 * lays out text and paints images and font glyphs. CairoContext's drawing methods build on the
 * free helpers here, which the view painter also calls directly with a bare cairo_t. The stroke
 * and fill colours live in the CairoContext object, not in cairo's state, so restoring a state
 * does not bring back an earlier colour. Image surfaces and font faces are kept in static maps
 * without a lock, so calls must come from one thread.
 */
#include "Cairo.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/ui/TextMeasurer.h"

namespace platform::render::detail {

// The factor multiplies the colour's own alpha: a colour of alpha 0.5 with factor 0.35 paints at
// 0.175.
void setSource(cairo_t* cr, const ui::Color& color, double alphaFactor) {
  ui::Rgba c = color.rgba();
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alphaFactor);
}

// Adds to the current path without clearing it, so callers start with cairo_new_path. Points go
// through the matrix in force during this call; changing the matrix afterwards does not move them.
void appendPath(cairo_t* cr, const ui::BezierPath& path) {
  for (const auto& e : path.elements()) {
    switch (e.op) {
      case ui::BezierPath::Op::Move: cairo_move_to(cr, e.p.x, e.p.y); break;
      case ui::BezierPath::Op::Line: cairo_line_to(cr, e.p.x, e.p.y); break;
      case ui::BezierPath::Op::Curve: cairo_curve_to(cr, e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y); break;
      case ui::BezierPath::Op::Close: cairo_close_path(cr); break;
    }
  }
}

FontDescription fontDescription(const ui::Font& font) {
  FontDescription d(pango_font_description_new());
  pango_font_description_set_family(d.get(), font.familyName().c_str());
  pango_font_description_set_weight(d.get(), static_cast<PangoWeight>(font.numericWeight()));
  pango_font_description_set_style(d.get(), font.italic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // An absolute size is not multiplied by a screen resolution, so one point stays one unit of the
  // context. Pango counts in 1/1024 units: 12 points become 12288.
  pango_font_description_set_absolute_size(d.get(), font.pointSize() * PANGO_SCALE);
  return d;
}

Layout makeLayout(cairo_t* cr, const std::string& text, const ui::Font& font, double width, int maxLines,
                  ui::TextAlignment alignment, const ui::AttributedString* attributed) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  Layout layout(pango_cairo_create_layout(cr));
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
  // The font options were changed on the context after the layout was made, so the layout has to
  // be told to drop what it derived from the old ones.
  pango_layout_context_changed(layout.get());
  cairo_font_options_destroy(options);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  auto desc = fontDescription(font);
  pango_layout_set_font_description(layout.get(), desc.get());
  // Without a width neither wrapping nor shortening is set up, so maxLines has no effect for
  // callers that pass 0 as the width.
  if (width > 0) {
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (maxLines == 1) {
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_CHAR);
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout.get(), -1);
    } else if (maxLines > 1) {
      // A negative height is a number of lines per paragraph: with maxLines 3, a paragraph's third
      // line ends in an ellipsis if more text follows.
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
      pango_layout_set_height(layout.get(), -maxLines);
    }
  }
  PangoAlignment a = PANGO_ALIGN_LEFT;
  if (alignment == ui::TextAlignment::Center) a = PANGO_ALIGN_CENTER;
  if (alignment == ui::TextAlignment::Right) a = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout.get(), a);
  if (attributed && !attributed->runs.empty()) {
    PangoAttrList* list = pango_attr_list_new();
    for (const auto& run : attributed->runs) {
      // Pango wants byte indices, while runs count characters: in "éa" a run starting at 1 starts
      // at byte 2.
      auto start = static_cast<guint>(ui::utf8Offset(text, run.start));
      auto end = static_cast<guint>(ui::utf8Offset(text, run.start + run.length));
      if (run.font) {
        auto fd = fontDescription(*run.font);
        PangoAttribute* attr = pango_attr_font_desc_new(fd.get());
        attr->start_index = start;
        attr->end_index = end;
        // The list takes over the attribute, so it is not freed here; the layout takes its own
        // reference to the list, so ours is dropped below.
        pango_attr_list_insert(list, attr);
      }
      if (run.color) {
        ui::Rgba c = run.color->rgba();
        auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
        PangoAttribute* attr = pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b));
        attr->start_index = start;
        attr->end_index = end;
        pango_attr_list_insert(list, attr);
      }
    }
    pango_layout_set_attributes(layout.get(), list);
    pango_attr_list_unref(list);
  }
  return layout;
}

// Uses the logical extents, not the ink, so spaces count and the height follows the font's line
// height rather than the letters drawn.
ui::Size layoutSize(PangoLayout* layout) {
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

// The returned surface belongs to the cache: a caller that wants to own it must take a reference.
// Symbols have no surface and give null.
cairo_surface_t* surfaceFor(const ui::Image& image) {
  static std::map<std::string, Surface> files;
  static std::map<const ui::Pixels*, std::pair<std::weak_ptr<const ui::Pixels>, Surface>> drawn;
  if (image.kind() == ui::Image::Kind::File) {
    auto key = image.path().string();
    auto it = files.find(key);
    // The first result stands for the rest of the process, a failed read included (kept as null),
    // so later changes to the file are not seen.
    if (it == files.end()) {
      Surface s(cairo_image_surface_create_from_png(key.c_str()));
      if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) s.reset();
      it = files.emplace(key, std::move(s)).first;
    }
    return it->second.get();
  }
  if (image.kind() == ui::Image::Kind::Pixels) {
    auto px = image.pixels();
    // The map holds the pixels weakly and is keyed by address. Expired entries must go before the
    // lookup, or new pixels allocated at a freed address would find the old picture.
    std::erase_if(drawn, [](const auto& e) { return e.second.first.expired(); });
    auto it = drawn.find(px.get());
    if (it == drawn.end()) {
      int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, px->width);
      Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px->width, px->height));
      cairo_surface_flush(s.get());
      unsigned char* data = cairo_image_surface_get_data(s.get());
      // Copied row by row because cairo sets the distance between rows, which need not equal the
      // image's width.
      for (int y = 0; y < px->height; ++y)
        std::copy_n(px->argb.data() + static_cast<std::size_t>(y) * px->width, px->width,
                    reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride));
      cairo_surface_mark_dirty(s.get());
      it = drawn.emplace(px.get(), std::make_pair(std::weak_ptr<const ui::Pixels>(px), std::move(s))).first;
    }
    return it->second.second.get();
  }
  return nullptr;
}

// The line width is whatever cairo's state holds, as set through setLineWidth; only the colour
// comes from this object.
void CairoContext::strokePath(const ui::BezierPath& path) {
  cairo_new_path(cr_);
  appendPath(cr_, path);
  setSource(cr_, stroke_);
  cairo_stroke(cr_);
}

void CairoContext::fillPath(const ui::BezierPath& path) {
  cairo_new_path(cr_);
  appendPath(cr_, path);
  setSource(cr_, fill_);
  cairo_fill(cr_);
}

// The rect gives the top left corner and the wrapping width. Its height is not used, so long text
// runs on below it.
void CairoContext::drawText(const std::string& text, const ui::Rect& rect, const ui::Font& font, const ui::Color& color,
                            ui::TextAlignment alignment) {
  auto layout = makeLayout(cr_, text, font, rect.width(), 0, alignment);
  cairo_save(cr_);
  cairo_move_to(cr_, rect.x(), rect.y());
  setSource(cr_, color);
  pango_cairo_show_layout(cr_, layout.get());
  cairo_restore(cr_);
}

// Symbols are painted as an outline or a glyph in the tint colour, falling back to the fill
// colour; other images go through a cached surface. An empty rect is turned away first.
void CairoContext::drawImage(const ui::Image& image, const ui::Rect& rect) {
  if (rect.isEmpty()) return;
  if (image.kind() == ui::Image::Kind::Symbol && image.outline()) {
    // The outline's square, as large as a glyph of the rect would be.
    const double side = std::min(rect.width(), rect.height()) * 0.8;
    cairo_save(cr_);
    cairo_translate(cr_, rect.midX() - side / 2, rect.midY() - side / 2);
    // Makes one unit of the outline `side` long. In a 30 x 20 rect side is 16, so an outline
    // spanning 0 to 1 covers x 7 to 23 and y 2 to 18.
    cairo_scale(cr_, side, side);
    cairo_new_path(cr_);
    appendPath(cr_, *image.outline());
    setSource(cr_, image.tintColor().value_or(fill_));
    cairo_fill(cr_);
    cairo_restore(cr_);
    return;
  }
  if (image.kind() == ui::Image::Kind::Symbol) {
    ui::Color tint = image.tintColor().value_or(fill_);
    auto font = ui::Font::systemFont(rect.height() * 0.8);
    auto layout = makeLayout(cr_, image.glyph(), font, 0, 1, ui::TextAlignment::Center);
    // The layout has no width to be centred in, so the glyph is measured and centred by hand.
    ui::Size s = layoutSize(layout.get());
    cairo_save(cr_);
    cairo_move_to(cr_, rect.midX() - s.width / 2, rect.midY() - s.height / 2);
    setSource(cr_, tint);
    pango_cairo_show_layout(cr_, layout.get());
    cairo_restore(cr_);
    return;
  }
  cairo_surface_t* s = surfaceFor(image);
  if (!s) return;
  double w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
  cairo_clip(cr_);
  cairo_translate(cr_, rect.x(), rect.y());
  // Maps image pixels onto the rect: 200 pixels across a width of 50 give a factor of 0.25. The
  // clip above was set before this, in the rect's own units.
  cairo_scale(cr_, rect.width() / w, rect.height() / h);
  cairo_set_source_surface(cr_, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

namespace {

// Font faces of font files, kept for the life of the process.
cairo_font_face_t* fontFaceFor(const std::string& file) {
  // Tried once: if FreeType cannot start, the library stays null and no glyphs are drawn.
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  static std::map<std::string, cairo_font_face_t*> faces;
  if (!library) return nullptr;
  auto it = faces.find(file);
  if (it != faces.end()) return it->second;
  FT_Face face = nullptr;
  cairo_font_face_t* cf = nullptr;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    static const cairo_user_data_key_t key{};
    // Cairo does not own the FreeType face, so it is attached to the cairo face and released
    // together with it.
    cairo_font_face_set_user_data(cf, &key, face, [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
  }
  // A file that could not be opened is stored as null, so it is not tried again.
  faces[file] = cf;
  return cf;
}

}  // namespace

// Draws glyph indices of the font file at the given origins, with no shaping or layout. Hinting is
// off as in makeLayout, and the restore puts back the previous face, size and options.
void CairoContext::drawGlyphs(const std::string& fontFile, double size, const std::vector<PositionedGlyph>& glyphs,
                              const ui::Color& color) {
  cairo_font_face_t* face = fontFaceFor(fontFile);
  if (!face || glyphs.empty()) return;
  std::vector<cairo_glyph_t> list;
  list.reserve(glyphs.size());
  for (const auto& g : glyphs) list.push_back({g.index, g.origin.x, g.origin.y});
  cairo_save(cr_);
  cairo_set_font_face(cr_, face);
  cairo_set_font_size(cr_, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
  setSource(cr_, color);
  cairo_show_glyphs(cr_, list.data(), static_cast<int>(list.size()));
  cairo_restore(cr_);
}

// Narrows the clip already in force; it widens again only when a state saved earlier is restored.
void CairoContext::clipToRect(const ui::Rect& rect) {
  cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
  cairo_clip(cr_);
}

ui::Rect CairoContext::pixelAligned(const ui::Rect& rect) const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // Under rotation or skew the sides do not run along pixel rows, so the rect is returned as it
  // is; a zero scale could not be mapped back.
  if (m.xy != 0 || m.yx != 0 || m.xx == 0 || m.yy == 0 || rect.isEmpty()) return rect;
  // One axis: keep the centre, round the length to whole pixels (at least
  // one), then put the start on a pixel edge. Rounding the length first
  // makes rules of one thickness come out equally thick wherever they fall.
  auto align = [](double a0, double a1) {
    // A mirrored axis delivers its ends in reverse order.
    if (a1 < a0) std::swap(a0, a1);
    double length = std::max(1.0, std::floor(a1 - a0 + 0.5));
    // For 10.3 to 11.6 the length is 1 and the start floor(10.95) = 10, giving 10 to 11; 3.2 to
    // 3.4 grows to 3 to 4.
    double start = std::floor((a0 + a1) / 2 - length / 2 + 0.5);
    return std::pair{start, start + length};
  };
  double x0 = rect.minX(), y0 = rect.minY(), x1 = rect.maxX(), y1 = rect.maxY();
  cairo_user_to_device(cr_, &x0, &y0);
  cairo_user_to_device(cr_, &x1, &y1);
  auto [dx0, dx1] = align(x0, x1);
  auto [dy0, dy1] = align(y0, y1);
  cairo_device_to_user(cr_, &dx0, &dy0);
  cairo_device_to_user(cr_, &dx1, &dy1);
  return {std::min(dx0, dx1), std::min(dy0, dy1), std::abs(dx1 - dx0), std::abs(dy1 - dy0)};
}

}  // namespace platform::render::detail
