#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/math/LatexParser.h"
#include "platform/math/MathList.h"
#include "platform/ui/Color.h"

namespace platform::math {

// TeX's four styles; display is how formulas stand on their own line.
enum class MathStyle { Display, Text, Script, ScriptScript };

// One glyph of the math font, placed relative to the box's baseline origin
// (x to the right, y upwards).
struct PlacedGlyph {
  unsigned glyph;
  double x;
  double y;
  double size;  // font size in points
  std::optional<ui::Rgba> color;  // none: the label's text colour
  // The rule (an index into the box's rules) this glyph joins, such as the
  // overbar of a radical sign: when the painter moves that rule onto the
  // pixel grid, the glyph moves with it so the two stay joined.
  std::optional<std::size_t> rule;
};

// A filled rectangle (fraction bars, radical overbars, the strokes of "=" and
// "−"); y is its bottom edge. Painters align rules to whole device pixels.
struct PlacedRule {
  double x;
  double y;
  double width;
  double height;
  std::optional<ui::Rgba> color;
  bool roundEnds = false;  // left and right ends are half discs, as the font draws them
  // A further bar of the glyph the rule before it comes from ("=" has two):
  // painters keep the two apart, however coarse their pixels.
  bool sameGlyphAsPrevious = false;
};

// A laid-out formula: its extent around the baseline and what to draw.
struct MathBox {
  double width = 0;
  double ascent = 0;
  double descent = 0;
  std::vector<PlacedGlyph> glyphs;
  std::vector<PlacedRule> rules;
  double italicCorrection = 0;  // of a box that ends in a slanted glyph

  double height() const { return ascent + descent; }
};

// Lays out parsed formulas with TeX's spacing and positioning rules and the
// constants of the font's MATH table (superscript shifts, fraction gaps and
// rules, radical gaps and index placement, delimiter sizes).
class Typesetter {
 public:
  // None when the math font is not installed.
  static std::optional<Typesetter> create();

  MathBox layout(const MathList& list, double fontSize, MathStyle style = MathStyle::Display) const;
  std::variant<MathBox, ParseError> typeset(const std::string& latex, double fontSize,
                                            MathStyle style = MathStyle::Display) const;
  // The math axis height (centre line of fractions and operators) at a size.
  double axisHeight(double fontSize) const;
  const std::string& fontFile() const;

 private:
  Typesetter() = default;
};

}  // namespace platform::math
