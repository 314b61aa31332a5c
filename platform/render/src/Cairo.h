#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"
// Last: the library calls below and in the sources that include this go
// through the text libraries' tables.
#include "platform/textstack/Calls.h"

// Owning handles and shared helpers over cairo and pango. Main thread only.
namespace platform::render::detail {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;

void setSource(cairo_t* cr, const ui::Color& color, double alphaFactor = 1);
void appendPath(cairo_t* cr, const ui::BezierPath& path);
FontDescription fontDescription(const ui::Font& font);
// A layout of the text with fixed font options (no hinting) so that sizes
// do not depend on the surface. width <= 0: no wrapping; maxLines 0: any.
Layout makeLayout(cairo_t* cr, const std::string& text, const ui::Font& font, double width, int maxLines,
                  ui::TextAlignment alignment, const ui::AttributedString* attributed = nullptr);
// Logical size of a layout in points.
ui::Size layoutSize(PangoLayout* layout);
// A cairo surface for an image (cached per file); null when unreadable.
cairo_surface_t* surfaceFor(const ui::Image& image);

// The GraphicsContext of this module over a cairo context.
class CairoContext final : public ui::GraphicsContext {
 public:
  explicit CairoContext(cairo_t* cr) : cr_(cr) {}
  cairo_t* cairo() const { return cr_; }

  void saveState() override { cairo_save(cr_); }
  void restoreState() override { cairo_restore(cr_); }
  void translate(double x, double y) override { cairo_translate(cr_, x, y); }
  void rotate(double radians) override { cairo_rotate(cr_, radians); }
  void scale(double sx, double sy) override { cairo_scale(cr_, sx, sy); }
  void setLineWidth(double width) override { cairo_set_line_width(cr_, width); }
  void setStrokeColor(const ui::Color& color) override { stroke_ = color; }
  void setFillColor(const ui::Color& color) override { fill_ = color; }
  void strokePath(const ui::BezierPath& path) override;
  void fillPath(const ui::BezierPath& path) override;
  void drawText(const std::string& text, const ui::Rect& rect, const ui::Font& font, const ui::Color& color,
                ui::TextAlignment alignment) override;
  void drawImage(const ui::Image& image, const ui::Rect& rect) override;
  void drawGlyphs(const std::string& fontFile, double size, const std::vector<PositionedGlyph>& glyphs,
                  const ui::Color& color) override;
  void clipToRect(const ui::Rect& rect) override;
  ui::Rect pixelAligned(const ui::Rect& rect) const override;

 private:
  cairo_t* cr_;
  ui::Color stroke_ = ui::Color::black();
  ui::Color fill_ = ui::Color::black();
};

}  // namespace platform::render::detail
