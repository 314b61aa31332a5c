#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/BezierPath.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"

namespace platform::ui {

// What a view's drawRect draws through: paths, text and images in the
// view's own coordinates. The renderer supplies the implementation and makes
// it current while it calls drawRect; otherwise there is none.
class GraphicsContext {
 public:
  virtual ~GraphicsContext() = default;

  virtual void saveState() = 0;
  virtual void restoreState() = 0;
  virtual void translate(double x, double y) = 0;
  virtual void rotate(double radians) = 0;
  virtual void scale(double sx, double sy) = 0;
  virtual void setLineWidth(double width) = 0;
  virtual void setStrokeColor(const Color& color) = 0;
  virtual void setFillColor(const Color& color) = 0;
  virtual void strokePath(const BezierPath& path) = 0;
  virtual void fillPath(const BezierPath& path) = 0;
  void strokeEllipse(const Rect& r) { strokePath(BezierPath::ovalIn(r)); }
  void fillRect(const Rect& r) { fillPath(BezierPath::rect(r)); }
  void strokeLine(Point a, Point b) {
    BezierPath p;
    p.moveTo(a);
    p.lineTo(b);
    strokePath(p);
  }
  // Text laid out in the rectangle (wrapping at its width), top-aligned.
  virtual void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color,
                        TextAlignment alignment = TextAlignment::Left) = 0;
  virtual void drawImage(const Image& image, const Rect& rect) = 0;
  // Glyphs of a font file by glyph index, each at its baseline origin.
  struct PositionedGlyph {
    unsigned index;
    Point origin;
  };
  virtual void drawGlyphs(const std::string& fontFile, double size, const std::vector<PositionedGlyph>& glyphs,
                          const Color& color) = 0;
  virtual void clipToRect(const Rect& rect) = 0;
  // The rectangle moved onto whole device pixels, each side at least one
  // pixel long, so that thin rules come out crisp instead of as grey bands.
  // Contexts without a pixel grid, or turned by a rotation, give it back as it is.
  virtual Rect pixelAligned(const Rect& rect) const { return rect; }

  // The context drawRect may draw into, or none.
  static GraphicsContext* current();
  // Makes a context current for the lifetime of the guard (contexts nest).
  class Scope {
   public:
    explicit Scope(GraphicsContext* context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    GraphicsContext* previous_;
  };
};

}  // namespace platform::ui
