#pragma once

#include <hb-ot.h>
#include <hb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The OpenType math font (Latin Modern Math from fonts-lmodern) read with
// HarfBuzz: glyphs, metrics, the MATH table's constants, size variants and
// assemblies. Values are in font units. Loaded once per process; the
// lookups that are cached guard their caches, so any thread may ask.
namespace platform::math::detail {

struct GlyphMetrics {
  double advance = 0;
  double ascent = 0;   // above the baseline
  double descent = 0;  // below the baseline
};

struct Variant {
  unsigned glyph;
  double advance;  // extent along the growth direction
};

// A straight horizontal bar of a glyph's outline (the strokes of "=" and
// "−"): its box, and whether its ends are rounded rather than square.
struct Bar {
  double x0, y0, x1, y1;
  bool roundEnds;
};

struct AssemblyPart {
  unsigned glyph;
  double startConnector;
  double endConnector;
  double fullAdvance;
  bool extender;
};

class MathFont {
 public:
  // The shared font, or null when the font file cannot be found or read.
  static const MathFont* shared();
  // Where the font file is (fontconfig's "Latin Modern Math", else Debian's path).
  static std::string locate();

  const std::string& path() const { return path_; }
  double unitsPerEm() const { return upem_; }
  unsigned glyph(char32_t c) const;
  // The glyph of a character in a script level: 0 the nominal glyph, 1 and 2
  // the font's script and script-script forms (OpenType "ssty"), where it
  // has them. 0 when the font lacks the character.
  unsigned glyph(char32_t c, int scriptLevel) const;
  // The glyph as bars, when its outline is nothing but separate horizontal
  // bars; such glyphs can be drawn as rules aligned to the pixel grid.
  std::optional<std::vector<Bar>> bars(unsigned glyph) const;
  GlyphMetrics metrics(unsigned glyph) const;
  double italicCorrection(unsigned glyph) const;
  double constant(hb_ot_math_constant_t c) const;
  std::vector<Variant> verticalVariants(unsigned glyph) const;
  std::vector<AssemblyPart> verticalAssembly(unsigned glyph) const;
  double minConnectorOverlap() const;

  ~MathFont();

 private:
  MathFont() = default;
  std::string path_;
  hb_blob_t* blob_ = nullptr;
  hb_face_t* face_ = nullptr;
  hb_font_t* font_ = nullptr;
  double upem_ = 1000;
  mutable std::mutex cacheMutex_;
  mutable std::map<std::pair<char32_t, int>, unsigned> scriptGlyphs_;
  mutable std::map<unsigned, std::optional<std::vector<Bar>>> bars_;
  // Outline extents of this (CFF) font are costly to compute; each glyph's
  // metrics and italic correction are taken once.
  mutable std::unordered_map<unsigned, std::pair<GlyphMetrics, double>> glyphMetrics_;
  const std::pair<GlyphMetrics, double>& cachedMetrics(unsigned glyph) const;
};

}  // namespace platform::math::detail
