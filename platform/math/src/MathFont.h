#pragma once

#include <hb-ot.h>
#include <hb.h>

#include <memory>
#include <string>
#include <vector>

// The OpenType math font (Latin Modern Math from fonts-lmodern) read with
// HarfBuzz: glyphs, metrics, the MATH table's constants, size variants and
// assemblies. Values are in font units. Loaded once per process; main
// thread only.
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
};

}  // namespace platform::math::detail
