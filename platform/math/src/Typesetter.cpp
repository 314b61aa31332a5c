/*
 * Turns a parsed formula into a MathBox of glyphs and rules placed around a baseline at y = 0,
 * with y growing upwards, guided by the font's OpenType MATH constants. typeset() parses the LaTeX
 * and layout() starts Layouter::list() on the tree. For each atom, list() goes through atom() and
 * nucleus() to a builder, and the builders call list() again on their parts with a derived Ctx.
 * Boxes are therefore finished from the inside out and merged into their parent by append().
 * create() must have found the shared font before the other Typesetter methods run.
 */
#include "platform/math/Typesetter.h"

#include <algorithm>
#include <cmath>

#include "MathFont.h"

namespace platform::math {

using detail::MathFont;

namespace {

// The setting a list is laid out in. Nested parts get a changed copy, but baseSize stays the same
// all the way down: the smaller size of scripts comes from style, in sizeOf(). The one effect of
// cramped on placement is the choice of superscript shift in atom().
struct Ctx {
  MathStyle style;
  bool cramped;
  double baseSize;  // the formula's font size (display/text styles)
};

class Layouter {
 public:
  explicit Layouter(const MathFont& f) : font_(f) {}

  // Font size of a style.
  double sizeOf(const Ctx& c) const {
    // The two scale-downs are percentages of baseSize, not of the enclosing style, so they do not
    // multiply up. With baseSize 20 and a script percentage of 70, a script is 20 * 70 / 100 = 14.
    switch (c.style) {
      case MathStyle::Script: return c.baseSize * font_.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN) / 100;
      case MathStyle::ScriptScript:
        return c.baseSize * font_.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN) / 100;
      default: return c.baseSize;
    }
  }
  // Factor from font design units to output units at this style's size.
  double units(const Ctx& c) const { return sizeOf(c) / font_.unitsPerEm(); }
  // For constants that are lengths in design units. The percentage constants must be read with
  // font_.constant() directly, as scaling them by the em would make no sense.
  double k(const Ctx& c, hb_ot_math_constant_t constant) const { return font_.constant(constant) * units(c); }
  // One em is 18 mu. This follows the style's own size, so a space inside a script shrinks with
  // it.
  double mu(const Ctx& c) const { return sizeOf(c) / 18; }
  static bool isScript(const Ctx& c) { return c.style == MathStyle::Script || c.style == MathStyle::ScriptScript; }
  // Which of the font's glyph forms a style uses: scripts have their own,
  // drawn wider and heavier so they hold up at the smaller size.
  static int scriptLevel(const Ctx& c) {
    return c.style == MathStyle::Script ? 1 : c.style == MathStyle::ScriptScript ? 2 : 0;
  }

  // Scripts of scripts stop at ScriptScript, so deeper nesting gets no smaller. Once a context is
  // cramped, everything derived from it stays cramped.
  static Ctx scriptOf(const Ctx& c, bool cramped) {
    Ctx s = c;
    s.style = c.style == MathStyle::Display || c.style == MathStyle::Text ? MathStyle::Script : MathStyle::ScriptScript;
    s.cramped = cramped || c.cramped;
    return s;
  }
  // A fraction in display style sets its parts in text style, which has the same font size; only a
  // fraction inside those parts starts to shrink.
  static Ctx fractionPartOf(const Ctx& c, bool denominator) {
    Ctx s = c;
    s.style = c.style == MathStyle::Display  ? MathStyle::Text
              : c.style == MathStyle::Text ? MathStyle::Script
                                           : MathStyle::ScriptScript;
    s.cramped = denominator || c.cramped;
    return s;
  }

  // Copies the contents of src moved by (dx, dy). The size of dst is left alone: each caller sets
  // width, ascent and descent itself.
  static void append(MathBox& dst, const MathBox& src, double dx, double dy) {
    // Taken before any rule is added, because a glyph's rule is an index into its own box's rules.
    // If dst already holds one rule, index 0 from src must become 1.
    const std::size_t firstRule = dst.rules.size();
    for (auto g : src.glyphs) {
      g.x += dx;
      g.y += dy;
      if (g.rule) *g.rule += firstRule;
      dst.glyphs.push_back(g);
    }
    for (auto r : src.rules) {
      r.x += dx;
      r.y += dy;
      dst.rules.push_back(r);
    }
  }

  // Fills in only what has no colour yet. As inner groups are coloured before outer ones, the
  // innermost colour wins.
  static void colorize(MathBox& box, const ui::Rgba& color) {
    for (auto& g : box.glyphs)
      if (!g.color) g.color = color;
    for (auto& r : box.rules)
      if (!r.color) r.color = color;
  }

  // One glyph. With `asRules`, a glyph made only of horizontal bars ("=",
  // "−") becomes rules, so that painters can put its strokes on the pixel
  // grid as they do with fraction bars.
  MathBox glyphBox(unsigned glyph, const Ctx& c, bool asRules = false) const {
    MathBox b;
    auto m = font_.metrics(glyph);
    double u = units(c);
    b.width = m.advance * u;
    // Clamped at 0, so a glyph that floats wholly above the baseline, such as a minus, reports
    // descent 0 instead of a negative one.
    b.ascent = std::max(0.0, m.ascent * u);
    b.descent = std::max(0.0, m.descent * u);
    b.italicCorrection = font_.italicCorrection(glyph) * u;
    if (auto bars = asRules ? font_.bars(glyph) : std::nullopt) {
      // The last flag is false for a glyph's first bar and true for each later one, so the second
      // bar of "=" can be told from the first.
      for (const auto& bar : *bars)
        b.rules.push_back({bar.x0 * u, bar.y0 * u, (bar.x1 - bar.x0) * u, (bar.y1 - bar.y0) * u, std::nullopt,
                           bar.roundEnds, !b.rules.empty()});
      // The box keeps the glyph's advance and extents, so spacing is the same whether it holds a
      // glyph or rules.
      return b;
    }
    b.glyphs.push_back({glyph, 0, 0, sizeOf(c), std::nullopt, std::nullopt});
    return b;
  }

  static char32_t mathItalic(char32_t ch) {
    // Unicode has no italic h among the mathematical letters; its place there is reserved, and the
    // Planck constant sign U+210E serves instead. The ranges below map by offset: x is a + 23,
    // giving 0x1D44E + 23 = 0x1D465.
    if (ch == U'h') return 0x210E;
    if (ch >= U'a' && ch <= U'z') return 0x1D44E + (ch - U'a');
    if (ch >= U'A' && ch <= U'Z') return 0x1D434 + (ch - U'A');
    if (ch >= 0x3B1 && ch <= 0x3C9) return 0x1D6FC + (ch - 0x3B1);
    if (ch == 0x3F5) return 0x1D716;
    if (ch == 0x3D5) return 0x1D719;
    return ch;
  }

  unsigned glyphFor(char32_t ch, bool italic, int level = 0) const {
    // Glyph 0 means the font lacks the character. The search goes from the italic form to the
    // plain character and then to "?".
    unsigned g = italic ? font_.glyph(mathItalic(ch), level) : 0;
    if (!g) g = font_.glyph(ch, level);
    if (!g) g = font_.glyph(U'?', level);
    return g;
  }

  // A run of characters set one after another (a number, text, a symbol).
  MathBox charsBox(const std::u32string& text, bool italic, const Ctx& c, bool textMode) const {
    MathBox b;
    for (char32_t ch : text) {
      if (textMode && ch == U' ') {
        // A space is a fixed third of an em and adds no glyph. It also clears the italic
        // correction, which belongs to a letter standing at the very end.
        b.width += sizeOf(c) * 0.333;
        b.italicCorrection = 0;
        continue;
      }
      MathBox g = glyphBox(glyphFor(ch, italic, scriptLevel(c)), c, true);
      append(b, g, b.width, 0);
      b.width += g.width;
      b.ascent = std::max(b.ascent, g.ascent);
      b.descent = std::max(b.descent, g.descent);
      // Overwritten each time round, so the run ends up with the correction of its last glyph, the
      // one a superscript would touch.
      b.italicCorrection = g.italicCorrection;
    }
    return b;
  }

  MathBox fraction(const MathNode& n, const Ctx& c) const {
    Ctx nc = fractionPartOf(c, false), dc = fractionPartOf(c, true);
    MathBox num = list(n.body, nc), den = list(n.second, dc);
    bool display = c.style == MathStyle::Display;
    double theta = k(c, HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS);
    double axis = k(c, HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    double u = k(c, display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                            : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP);
    double v = k(c, display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                            : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN);
    double gapNum = k(c, display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                                 : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN);
    double gapDen = k(c, display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                                 : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN);
    // Raises the numerator until its bottom clears the bar's top by gapNum. With axis 5, theta
    // 0.8, descent 0.2, gapNum 0.8 and u = 6, the gap is 5.8 - 5.4 = 0.4, so u becomes 0.8 + 5 +
    // 0.4 + 0.2 = 6.4.
    if ((u - num.descent) - (axis + theta / 2) < gapNum) u = gapNum + axis + theta / 2 + num.descent;
    // The same for the denominator, whose top lies at den.ascent - v because it is moved down by
    // v.
    if ((axis - theta / 2) - (den.ascent - v) < gapDen) v = gapDen - axis + theta / 2 + den.ascent;
    double pad = 0.12 * sizeOf(c);  // TeX's null delimiter space on either side
    double w = std::max(num.width, den.width);
    MathBox b;
    b.width = w + 2 * pad;
    // Both parts are centred over the wider one, which also sets the length of the bar.
    append(b, num, pad + (w - num.width) / 2, u);
    append(b, den, pad + (w - den.width) / 2, -v);
    b.rules.push_back({pad, axis - theta / 2, w, theta, std::nullopt, false});
    b.ascent = std::max(u + num.ascent, axis + theta / 2);
    b.descent = std::max(v + den.descent, -(axis - theta / 2));
    return b;
  }

  // A vertical glyph of at least `height`: the smallest size variant, else an
  // assembly of parts, else the largest variant.
  MathBox stretched(char32_t ch, double height, const Ctx& c) const {
    unsigned base = glyphFor(ch, false);
    double u = units(c);
    // Taking the first variant that fits gives the smallest one only because the font's list runs
    // from small to large; the fallback to back() relies on that order too.
    auto variants = font_.verticalVariants(base);
    for (const auto& v : variants)
      if (v.advance * u >= height) return glyphBox(v.glyph, c);
    auto parts = font_.verticalAssembly(base);
    if (parts.empty()) return glyphBox(variants.empty() ? base : variants.back().glyph, c);
    // Repeat the extenders until the parts reach the height with the least overlap.
    double minOverlap = font_.minConnectorOverlap() * u;
    for (int repeats = 1; repeats < 64; ++repeats) {
      std::vector<detail::AssemblyPart> seq;
      for (const auto& p : parts)
        for (int r = 0; r < (p.extender ? repeats : 1); ++r) seq.push_back(p);
      double full = 0;
      for (const auto& p : seq) full += p.fullAdvance * u;
      double joins = static_cast<double>(seq.size() - 1);
      // Even with the least overlap the parts fall short, so try one more of each extender. The
      // last round accepts what it has, which bounds the work for very tall content.
      if (full - joins * minOverlap < height && repeats < 63) continue;
      // Spreads the surplus over the joins. For height 33, three parts of 10 (one an extender) and
      // a minimum overlap of 1, one repeat gives 30 - 2 = 28, too short. Two give 40 - 3 = 37, so
      // the overlap grows to (40 - 33) / 3 = 2.33 and the total is 33. The connector lengths then
      // cap it, which can leave the assembly taller than asked.
      double overlap = joins > 0 ? std::max(minOverlap, (full - height) / joins) : 0;
      for (std::size_t i = 1; i < seq.size(); ++i)
        overlap = std::min(overlap, std::min(seq[i - 1].endConnector, seq[i].startConnector) * u);
      overlap = std::max(overlap, 0.0);
      MathBox b;
      double y = 0;
      for (std::size_t i = 0; i < seq.size(); ++i) {
        MathBox g = glyphBox(seq[i].glyph, c);
        // The raw metrics are needed here: glyphBox() clamps a negative descent to 0, which would
        // misplace a part whose bottom lies above its baseline.
        auto m = font_.metrics(seq[i].glyph);
        // Parts stack from the bottom: each part's bottom at y.
        double bottomOffset = -m.descent * u;
        append(b, g, 0, y - bottomOffset);
        b.width = std::max(b.width, g.width);
        y += seq[i].fullAdvance * u - overlap;
      }
      // The loop took off an overlap after the last part as well, where there is no join, so it is
      // added back.
      double total = y + overlap;
      // Shift so the assembly's centre sits at y = total / 2 from its bottom at 0.
      b.ascent = total;
      // The assembly stands on the baseline, unlike a single variant, which keeps its own descent.
      // Callers therefore shift the result by its ascent and descent.
      b.descent = 0;
      return b;
    }
    return glyphBox(base, c);
  }

  MathBox delimiter(char32_t ch, double height, double axis, const Ctx& c) const {
    // A zero character is the empty delimiter. It takes a little width, the same 0.12 em that
    // fraction() puts at its sides, and no height.
    if (ch == 0) {
      MathBox b;
      b.width = 0.12 * sizeOf(c);
      return b;
    }
    MathBox g = stretched(ch, height, c);
    // Centre on the math axis.
    double shift = axis - (g.ascent - g.descent) / 2;
    MathBox b;
    append(b, g, 0, shift);
    b.width = g.width;
    b.ascent = g.ascent + shift;
    b.descent = g.descent - shift;
    return b;
  }

  MathBox leftRight(const MathNode& n, const Ctx& c) const {
    MathBox body = list(n.body, c);
    double axis = k(c, HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    // Delimiters are symmetric about the axis, so the side of the body that reaches further from
    // it decides for both.
    double delta = std::max(body.ascent - axis, body.descent + axis);
    // TeX: at least 901/1000 of the extent, and at most 5pt (0.5 em) short of it.
    double size = std::max(delta / 500 * 901, 2 * delta - 0.5 * sizeOf(c));
    MathBox l = delimiter(n.left, size, axis, c), r = delimiter(n.right, size, axis, c);
    MathBox b;
    append(b, l, 0, 0);
    append(b, body, l.width, 0);
    append(b, r, l.width + body.width, 0);
    b.width = l.width + body.width + r.width;
    b.ascent = std::max({l.ascent, body.ascent, r.ascent});
    b.descent = std::max({l.descent, body.descent, r.descent});
    return b;
  }

  MathBox radical(const MathNode& n, const Ctx& c) const {
    Ctx inner = c;
    inner.cramped = true;
    MathBox body = list(n.body, inner);
    bool display = c.style == MathStyle::Display;
    double gap = k(c, display ? HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP
                              : HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP);
    double theta = k(c, HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS);
    double extra = k(c, HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER);
    // The sign has to span the body, the gap and the bar. It is chosen before the gap is final,
    // since its real height feeds back into the gap.
    double needed = body.ascent + body.descent + gap + theta;
    MathBox sign = stretched(U'\u221A', needed, c);
    double signHeight = sign.ascent + sign.descent;
    // Half of a sign's excess height goes above the body and the rest hangs below it. If 20 is
    // needed and the sign measures 24, the gap grows by 2.
    if (signHeight > needed) gap += (signHeight - needed) / 2;
    double top = body.ascent + gap + theta;  // top of the rule
    double signShift = top - sign.ascent;    // aligns the sign's top with the rule's top

    MathBox b;
    double x = 0;
    if (!n.second.empty()) {
      Ctx ic = c;
      // The index is set straight in script-script style, whatever style surrounds the root.
      ic.style = MathStyle::ScriptScript;
      MathBox degree = list(n.second, ic);
      double before = k(c, HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE);
      double after = k(c, HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE);
      double raise = font_.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT) / 100 * signHeight;
      // Measured from the sign's bottom edge, so the index follows the sign when a larger one is
      // chosen.
      double degreeY = signShift - sign.descent + raise;
      append(b, degree, before, degreeY);
      b.ascent = std::max(b.ascent, degreeY + degree.ascent);
      // The kern after the index is usually negative and pulls the sign under it. The clamp keeps
      // the sign from starting left of the box when the index is narrow.
      x = std::max(0.0, before + degree.width + after);
    }
    // An assembled sign consists of several glyphs, so the whole range is kept for linking to the
    // bar.
    const std::size_t signStart = b.glyphs.size();
    append(b, sign, x, signShift);
    const std::size_t signEnd = b.glyphs.size();
    x += sign.width;
    // The body must go in before the glyphs are linked and the bar is pushed: only then is
    // b.rules.size() the index the bar will get. An index "-1" brings one rule, so over a body
    // without rules the bar is number 1.
    append(b, body, x, 0);
    // The sign's top stroke runs into the overbar: it follows the bar.
    for (std::size_t i = signStart; i < signEnd; ++i) b.glyphs[i].rule = b.rules.size();
    b.rules.push_back({x, top - theta, body.width, theta, std::nullopt, false});
    b.width = x + body.width;
    b.ascent = std::max(b.ascent, top + extra);
    b.descent = std::max({body.descent, sign.descent - signShift, 0.0});
    return b;
  }

  MathBox nucleus(const MathNode& n, const Ctx& c) const {
    switch (n.kind) {
      case MathNode::Kind::Symbol: return charsBox(n.text, n.italic, c, false);
      case MathNode::Kind::Text: return charsBox(n.text, false, c, true);
      case MathNode::Kind::Group: return list(n.body, c);
      case MathNode::Kind::Fraction: return fraction(n, c);
      case MathNode::Kind::Radical: return radical(n, c);
      case MathNode::Kind::LeftRight: return leftRight(n, c);
      case MathNode::Kind::Color: {
        MathBox b = list(n.body, c);
        colorize(b, n.color);
        return b;
      }
      case MathNode::Kind::Space: return {};
    }
    return {};
  }

  // The symbol a node stands for: the node itself, or the one symbol
  // without scripts that a colour group holds. Colour only marks a step, so
  // a coloured symbol must sit and take its scripts as the plain one does.
  static const MathNode* singleSymbol(const MathNode& n) {
    if (n.kind == MathNode::Kind::Symbol) return &n;
    if (n.kind == MathNode::Kind::Color && n.body.size() == 1 && !n.body[0].superscript && !n.body[0].subscript)
      return singleSymbol(n.body[0]);
    return nullptr;
  }

  // A single symbol's nucleus inside its colour groups, innermost colour first.
  MathBox symbolNucleus(const MathNode& n, const Ctx& c) const {
    if (n.kind == MathNode::Kind::Symbol) return nucleus(n, c);
    MathBox b = symbolNucleus(n.body[0], c);
    colorize(b, n.color);
    return b;
  }

  // Sets a node's nucleus and its scripts. A single symbol has its scripts shifted by the font's
  // constants, while for any other nucleus the box's own top and bottom count too, so that scripts
  // on a tall fraction sit at its corners.
  MathBox atom(const MathNode& n, const Ctx& c) const {
    const MathNode* symbol = singleSymbol(n);
    bool isChar = symbol != nullptr;
    MathBox base = isChar ? symbolNucleus(n, c) : nucleus(n, c);
    if (!n.superscript && !n.subscript) {
      // A slanted letter keeps its italic correction as space behind it.
      if (isChar && symbol->italic) base.width += base.italicCorrection;
      return base;
    }
    Ctx supC = scriptOf(c, false), subC = scriptOf(c, true);
    double supDrop = 0, subDrop = 0;
    if (!isChar) {
      supDrop = base.ascent - k(supC, HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX);
      subDrop = base.descent + k(subC, HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN);
    }
    MathBox out = base;
    // The superscript moves right by this amount to clear a slanted letter's top; the subscript
    // stays at the plain width and tucks in below.
    double italic = isChar ? base.italicCorrection : 0;
    double after = k(c, HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT);
    std::optional<MathBox> sup, sub;
    if (n.superscript) sup = list(*n.superscript, supC);
    if (n.subscript) sub = list(*n.subscript, subC);
    double u = 0, v = 0;
    if (sup) {
      u = std::max({supDrop,
                    k(c, c.cramped ? HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED : HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP),
                    sup->descent + k(c, HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN)});
    }
    if (sub) {
      v = std::max(subDrop, k(c, HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN));
      // Keeps the top of a lone subscript from rising too high. With a superscript present, the
      // gap check below takes care of that.
      if (!sup) v = std::max(v, sub->ascent - k(c, HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX));
    }
    if (sup && sub) {
      // The free space between the superscript's bottom and the subscript's top. Too little is
      // first made up by lowering the subscript; then both move up by psi, which leaves the gap
      // unchanged. With u = 8, sup descent 1, v = 3, sub ascent 6 and minGap 5, the gap is 7 - 3 =
      // 4, so v becomes 4. If the superscript's bottom may rise to 7.5, psi is 0.5, giving u = 8.5
      // and v = 3.5, and the gap is 7.5 - 2.5 = 5.
      double gap = (u - sup->descent) - (sub->ascent - v);
      double minGap = k(c, HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN);
      if (gap < minGap) {
        v += minGap - gap;
        double psi = k(c, HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT) - (u - sup->descent);
        if (psi > 0) {
          u += psi;
          v -= psi;
        }
      }
    }
    double width = base.width;
    if (sup) {
      append(out, *sup, base.width + italic, u);
      width = std::max(width, base.width + italic + sup->width);
      out.ascent = std::max(out.ascent, u + sup->ascent);
      out.descent = std::max(out.descent, sup->descent - u);
    }
    if (sub) {
      append(out, *sub, base.width, -v);
      width = std::max(width, base.width + sub->width);
      out.ascent = std::max(out.ascent, sub->ascent - v);
      out.descent = std::max(out.descent, v + sub->descent);
    }
    out.width = width + after;
    out.italicCorrection = 0;
    return out;
  }

  // Space between two atom types in mu, as TeX's table gives it.
  static double spacing(AtomType l, AtomType r, bool script) {
    // 0 none, 1 thin, 2 medium, 3 thick; negative: only outside scripts.
    static const int table[8][8] = {
        /* Ord   */ {0, 1, -2, -3, 0, 0, 0, -1},
        /* Op    */ {1, 1, 0, -3, 0, 0, 0, -1},
        /* Bin   */ {-2, -2, 0, 0, -2, 0, 0, -2},
        /* Rel   */ {-3, -3, 0, 0, -3, 0, 0, -3},
        /* Open  */ {0, 0, 0, 0, 0, 0, 0, 0},
        /* Close */ {0, 1, -2, -3, 0, 0, 0, -1},
        /* Punct */ {-1, -1, 0, -1, -1, -1, -1, -1},
        /* Inner */ {-1, 1, -2, -3, -1, 0, -1, -1},
    };
    // The rows and columns rely on AtomType being declared in the order of the row labels. Ord
    // before Bin gives -2: 4 mu in normal text and nothing in a script.
    int v = table[static_cast<int>(l)][static_cast<int>(r)];
    if (v < 0) {
      if (script) return 0;
      v = -v;
    }
    static const double mu[4] = {0, 3, 4, 5};
    return mu[v];
  }

  // One entry of a flattened list. The node points into the caller's MathList, which has to
  // outlive it.
  struct Flat {
    const MathNode* node;
    std::optional<ui::Rgba> color;
  };

  // Colour groups without scripts take part in spacing as if their contents stood inline.
  static void flatten(const MathList& in, std::optional<ui::Rgba> color, std::vector<Flat>& out) {
    for (const auto& n : in) {
      if (n.kind == MathNode::Kind::Color && !n.superscript && !n.subscript) {
        // The inner group's colour replaces the outer one on the way down, so the innermost wins
        // here too. A coloured group with scripts stays whole, because its scripts belong to the
        // group.
        flatten(n.body, n.color, out);
        continue;
      }
      out.push_back({&n, color});
    }
  }

  static AtomType typeOf(const MathNode& n) {
    if (const MathNode* symbol = singleSymbol(n)) return symbol->type;
    switch (n.kind) {
      case MathNode::Kind::Symbol: return n.type;
      case MathNode::Kind::Fraction:
      case MathNode::Kind::LeftRight: return AtomType::Inner;
      default: return AtomType::Ord;
    }
  }

  // Works in two passes, because an operator's type can depend on what follows it: the first
  // settles the atom types, the second sets the atoms and the space between them.
  MathBox list(const MathList& in, const Ctx& c) const {
    std::vector<Flat> flat;
    flatten(in, std::nullopt, flat);
    // Atom types, with TeX's rule that a binary operator without a left
    // operand (or followed by a relation or closing) is ordinary.
    std::vector<AtomType> types(flat.size(), AtomType::Ord);
    std::optional<std::size_t> prev;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      // Explicit spaces do not count as neighbours: prev stays on the last real atom, so an
      // operator after a space still finds its left operand.
      if (flat[i].node->kind == MathNode::Kind::Space) continue;
      AtomType t = typeOf(*flat[i].node);
      if (t == AtomType::Bin) {
        // In "2-1" the minus follows an Ord and stays Bin, with 4 mu on each side. In "-1" or
        // "a=-1" it has no left operand and becomes Ord, which sets it close to the 1.
        if (!prev || types[*prev] == AtomType::Bin || types[*prev] == AtomType::Op || types[*prev] == AtomType::Rel ||
            types[*prev] == AtomType::Open || types[*prev] == AtomType::Punct)
          t = AtomType::Ord;
      }
      if ((t == AtomType::Rel || t == AtomType::Close || t == AtomType::Punct) && prev && types[*prev] == AtomType::Bin)
        types[*prev] = AtomType::Ord;
      types[i] = t;
      prev = i;
    }
    // An operator at the end has no right operand either.
    if (prev && types[*prev] == AtomType::Bin) types[*prev] = AtomType::Ord;

    MathBox out;
    std::optional<AtomType> last;
    // Space waiting to go before the next atom. Explicit spaces add to the spacing between atom
    // types and do not replace it; what is left at the end still widens the box.
    double pending = 0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      const MathNode& n = *flat[i].node;
      if (n.kind == MathNode::Kind::Space) {
        pending += n.space * mu(c);
        continue;
      }
      if (last) pending += spacing(*last, types[i], isScript(c)) * mu(c);
      MathBox b = atom(n, c);
      // Applied after atom(), so scripts inside the node take this colour too unless they have
      // their own.
      if (flat[i].color) colorize(b, *flat[i].color);
      out.width += pending;
      pending = 0;
      append(out, b, out.width, 0);
      out.width += b.width;
      out.ascent = std::max(out.ascent, b.ascent);
      out.descent = std::max(out.descent, b.descent);
      out.italicCorrection = b.italicCorrection;
      last = types[i];
    }
    out.width += pending;
    return out;
  }

 private:
  const MathFont& font_;
};

}  // namespace

// The other methods dereference the shared font without testing it, so they depend on this check
// having passed.
std::optional<Typesetter> Typesetter::create() {
  if (!MathFont::shared()) return std::nullopt;
  return Typesetter();
}

MathBox Typesetter::layout(const MathList& list, double fontSize, MathStyle style) const {
  Layouter l(*MathFont::shared());
  return l.list(list, Ctx{style, false, fontSize});
}

std::variant<MathBox, ParseError> Typesetter::typeset(const std::string& latex, double fontSize, MathStyle style) const {
  auto parsed = LatexParser::parse(latex);
  if (auto* error = std::get_if<ParseError>(&parsed)) return *error;
  return layout(std::get<MathList>(parsed), fontSize, style);
}

// For a formula at the full font size; inside scripts the layout uses k(), which scales with the
// style.
double Typesetter::axisHeight(double fontSize) const {
  const MathFont& f = *MathFont::shared();
  return f.constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT) * fontSize / f.unitsPerEm();
}

const std::string& Typesetter::fontFile() const { return MathFont::shared()->path(); }

}  // namespace platform::math
