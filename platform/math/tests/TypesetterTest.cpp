#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/math/MTMathUILabel.h"
#include "platform/math/Typesetter.h"
#include "platform/render/Renderer.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::math {
namespace {

constexpr double kSize = 20;

class TypesetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = Typesetter::create();
    ASSERT_TRUE(t) << "the math font (fonts-lmodern) is not installed";
    typesetter_.emplace(*t);
  }
  MathBox box(const std::string& latex) {
    auto r = typesetter_->typeset(latex, kSize);
    EXPECT_TRUE(std::holds_alternative<MathBox>(r)) << latex;
    return std::holds_alternative<MathBox>(r) ? std::get<MathBox>(r) : MathBox{};
  }
  std::optional<Typesetter> typesetter_;
};

TEST_F(TypesetterTest, FractionIsTallerAndItsBarSitsOnTheAxis) {
  MathBox one = box("1"), half = box("\\frac{1}{2}");
  EXPECT_GT(half.ascent, one.ascent);
  EXPECT_GT(half.descent, one.descent + 0.3 * kSize);
  ASSERT_EQ(half.rules.size(), 1u);
  const PlacedRule& bar = half.rules[0];
  EXPECT_NEAR(bar.y + bar.height / 2, typesetter_->axisHeight(kSize), 1e-9);
  // Numerator above the bar, denominator below, both centred over it.
  ASSERT_EQ(half.glyphs.size(), 2u);
  EXPECT_GT(half.glyphs[0].y, bar.y + bar.height);
  EXPECT_LT(half.glyphs[1].y, bar.y);
  EXPECT_NEAR(half.glyphs[0].x, half.glyphs[1].x, 1e-9);
}

TEST_F(TypesetterTest, SuperscriptIsRaisedAndSmaller) {
  MathBox b = box("x^{2}");
  ASSERT_EQ(b.glyphs.size(), 2u);
  const PlacedGlyph &x = b.glyphs[0], &two = b.glyphs[1];
  EXPECT_EQ(x.y, 0);
  EXPECT_GT(two.y, 0.3 * kSize);
  EXPECT_LT(two.size, kSize);
  EXPECT_NEAR(two.size, 0.7 * kSize, 0.05 * kSize);
  EXPECT_GT(two.x, x.x);
  // A subscript goes below the baseline; both together do not collide.
  MathBox both = box("x_{1}^{2}");
  ASSERT_EQ(both.glyphs.size(), 3u);
  EXPECT_GT(both.glyphs[1].y, 0);
  EXPECT_LT(both.glyphs[2].y, 0);
}

TEST_F(TypesetterTest, ScientificFormRaisesOnlyTheExponentOfTen) {
  MathBox b = box("(-8.192 \\cdot 10^{16})");
  // ( 8 . 1 9 2 · 1 0 1 6 ), the minus sign drawn as a rule.
  ASSERT_EQ(b.glyphs.size(), 12u);
  EXPECT_EQ(b.rules.size(), 1u);
  for (size_t i = 0; i < b.glyphs.size(); ++i) {
    SCOPED_TRACE(i);
    const bool exponent = i == 9 || i == 10;
    if (exponent) {
      EXPECT_GT(b.glyphs[i].y, 0.3 * kSize);
      EXPECT_LT(b.glyphs[i].size, kSize);
    } else {
      EXPECT_EQ(b.glyphs[i].size, kSize);
    }
    if (i > 0) {
      EXPECT_GT(b.glyphs[i].x, b.glyphs[i - 1].x);
    }
  }
  EXPECT_EQ(b.glyphs[1].y, 0);
  EXPECT_EQ(b.glyphs[8].y, 0);
}

TEST_F(TypesetterTest, ColourAppliesToItsArgumentOnly) {
  MathBox b = box("1 + \\color{#ff3333}{2}");
  ASSERT_EQ(b.glyphs.size(), 3u);
  EXPECT_FALSE(b.glyphs[0].color);
  ASSERT_TRUE(b.glyphs[2].color);
  EXPECT_DOUBLE_EQ(b.glyphs[2].color->r, 1.0);
  EXPECT_DOUBLE_EQ(b.glyphs[2].color->g, 0.2);
  // A coloured operand keeps the operator's spacing: same width as uncoloured.
  EXPECT_NEAR(b.width, box("1 + 2").width, 1e-9);
}

TEST_F(TypesetterTest, GrowingParenthesesAreTallerThanTheFont) {
  MathBox plain = box("(");
  MathBox grown = box("\\left(\\frac{1}{2}\\right)");
  ASSERT_GE(grown.glyphs.size(), 4u);
  EXPECT_NE(grown.glyphs.front().glyph, plain.glyphs.front().glyph);  // a larger size variant
  EXPECT_GT(grown.height(), kSize * 1.5);
  // Symmetric about the axis, like the fraction inside.
  double axis = typesetter_->axisHeight(kSize);
  EXPECT_NEAR(grown.ascent - axis, grown.descent + axis, 0.25 * kSize);
  // Very tall content gets an assembled delimiter that still covers it.
  MathBox tall = box("\\left(\\frac{\\frac{\\frac{1}{2}}{3}}{\\frac{4}{\\frac{5}{6}}}\\right)");
  EXPECT_GT(tall.height(), 3 * kSize);
}

TEST_F(TypesetterTest, RootWithIndexShowsASmallIndexBeforeTheSign) {
  MathBox plain = box("\\sqrt{16}");
  MathBox indexed = box("\\sqrt[4]{16}");
  ASSERT_EQ(indexed.rules.size(), 1u);
  const PlacedGlyph& four = indexed.glyphs.front();
  EXPECT_LT(four.size, 0.6 * kSize);  // script-script size
  EXPECT_GT(four.y, 0);                // raised onto the sign's hook
  const PlacedGlyph& radicand = indexed.glyphs[2];
  EXPECT_LT(four.x + 0.3 * kSize, radicand.x);  // before the radicand, over the sign
  // A small index tucks into the sign (negative kern after it), as in TeX.
  EXPECT_NEAR(indexed.width, plain.width, 0.5 * kSize);
  // The bar covers the radicand.
  EXPECT_GT(indexed.rules[0].width, 0);
  EXPECT_GT(indexed.rules[0].y, box("16").ascent);
}

TEST_F(TypesetterTest, BinaryOperatorsSpaceLikeTeX) {
  // "-1": a leading minus is unary (no space); "2 - 1": medium space each side.
  MathBox unary = box("-1"), binary = box("2-1"), tight = box("{2}{-}{1}");
  EXPECT_LT(unary.width, box("1").width + box("-").width + 1e-9);
  EXPECT_NEAR(binary.width - tight.width, 2 * 4 * kSize / 18, 1e-6);
  // Relations get thick space, and none in scripts.
  MathBox rel = box("a=b"), relScript = box("x^{a=b}");
  EXPECT_GT(rel.width, box("{a}{=}{b}").width + 2 * 5 * kSize / 18 - 1e-6);
  EXPECT_LT(relScript.width, box("x").width + rel.width);
}

TEST_F(TypesetterTest, LabelShowsFormulaOrErrorState) {
  render::installTextMeasurer();
  auto label = ui::View::make<MTMathUILabel>();
  label->setFontSize(kSize);
  label->setLatex("\\color{#ff3333}{2}");
  ASSERT_FALSE(label->error());
  ui::Size s = label->intrinsicContentSize();
  label->setFrame({0, 0, std::ceil(s.width) + 20, std::ceil(s.height) + 20});
  label->textAlignment = MTTextAlignment::Center;
  auto image = render::snapshot(*label, 2, ui::Color::whiteColor());
  ASSERT_TRUE(image);
  int red = 0, other = 0;
  for (std::uint32_t px : image.value()->pixels()->argb) {
    int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
    if (r == 0xFF && g == 0x33 && b == 0x33) ++red;
    else if ((px >> 24) == 0xFF && !(r >= 0xFD && std::abs(g - b) <= 3 && g >= 0x30)) ++other;  // only blends of that red with white
  }
  EXPECT_GT(red, 20);
  EXPECT_EQ(other, 0);  // nothing painted in any other colour

  label->setLatex("\\unknowncommand{2}");
  ASSERT_TRUE(label->error());
  EXPECT_NE(label->error()->find("unknowncommand"), std::string::npos);
  EXPECT_FALSE(label->mathBox());
  EXPECT_GT(label->intrinsicContentSize().width, 0);
  EXPECT_NE(label->dumpTree().find("error="), std::string::npos);
  ui::setTextMeasurer(nullptr);
}

TEST_F(TypesetterTest, ScriptsUseTheFontsScriptForms) {
  // {formula, glyph, other formula, its glyph, same glyph?}
  struct Case {
    const char* latex;
    std::size_t glyph;
    const char* other;
    std::size_t otherGlyph;
    bool same;
  };
  const Case cases[] = {
      {"x^{2}", 1, "2", 0, false},           // script form, not the nominal glyph
      {"x^{y^{2}}", 2, "x^{2}", 1, false},   // script-script form, not the script one
      {"x_{\\pi}", 1, "\\pi", 0, false},      // letters have them too
      {"\\sqrt[3]{2}", 0, "x^{y^{3}}", 2, true},  // a root's index is script-script
      {"\\frac{1}{2}", 0, "1", 0, true},     // display fractions: text style, nominal
      {"x^{+}", 1, "+", 0, true},            // no script form: the nominal glyph
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latex);
    MathBox a = box(c.latex), b = box(c.other);
    ASSERT_GT(a.glyphs.size(), c.glyph);
    ASSERT_GT(b.glyphs.size(), c.otherGlyph);
    EXPECT_EQ(a.glyphs[c.glyph].glyph == b.glyphs[c.otherGlyph].glyph, c.same);
  }
  // Script forms are drawn wider, and the box makes room for them.
  MathBox scripted = box("x^{222}");
  EXPECT_GT(scripted.width - box("x").width, 3 * 0.5 * 0.7 * kSize * 1.1);
}

TEST_F(TypesetterTest, ColouredSymbolTakesScriptsAsThePlainOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"10^{3}", "\\color{#009900}{10}^{3}"},
      {"10 \\cdot 10^{3}", "10 \\cdot \\color{#009900}{10}^{3}"},
      {"x^{2}", "\\color{#ff0000}{x}^{2}"},  // with the italic correction
      {"x_{1}^{2}", "\\color{#ff0000}{x}_{1}^{2}"},
      {"x^{2}", "\\color{#ff0000}{\\color{#00ff00}{x}}^{2}"},
      {"1 + x^{2}", "1 \\color{#ff0000}{+} x^{2}"},  // and spaces as the plain one
  };
  for (const auto& [plain, coloured] : cases) {
    SCOPED_TRACE(coloured);
    MathBox a = box(plain), b = box(coloured);
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
      EXPECT_NEAR(a.glyphs[i].x, b.glyphs[i].x, 1e-9) << i;
      EXPECT_NEAR(a.glyphs[i].y, b.glyphs[i].y, 1e-9) << i;
    }
    EXPECT_NEAR(a.width, b.width, 1e-9);
    EXPECT_NEAR(a.ascent, b.ascent, 1e-9);
  }
  // The colour stays on the base; the innermost colour wins.
  MathBox b = box("\\color{#ff0000}{\\color{#00ff00}{x}}^{2}");
  ASSERT_TRUE(b.glyphs[0].color);
  EXPECT_EQ(*b.glyphs[0].color, (ui::Rgba{0, 1, 0, 1}));
  EXPECT_FALSE(b.glyphs[1].color);
}

TEST_F(TypesetterTest, BarGlyphsBecomeRules) {
  // "=" and "−" are bars in the font: rules with the glyph's rounded ends.
  MathBox eq = box("1=2"), minus = box("-1");
  EXPECT_EQ(eq.glyphs.size(), 2u);
  ASSERT_EQ(eq.rules.size(), 2u);
  EXPECT_TRUE(eq.rules[0].roundEnds);
  EXPECT_NEAR(eq.rules[0].height, eq.rules[1].height, 1e-9);
  EXPECT_GT(std::abs(eq.rules[0].y - eq.rules[1].y), eq.rules[0].height);
  double axis = typesetter_->axisHeight(kSize);
  EXPECT_NEAR((eq.rules[0].y + eq.rules[1].y + eq.rules[0].height) / 2, axis, 1e-9);  // centred on the axis
  ASSERT_EQ(minus.rules.size(), 1u);
  EXPECT_NEAR(minus.rules[0].y + minus.rules[0].height / 2, axis, 1e-9);
  // Glyphs that are not only bars stay glyphs.
  EXPECT_TRUE(box("+").rules.empty());
  EXPECT_TRUE(box(":").rules.empty());
  EXPECT_TRUE(box("\\left(\\frac{1}{2}\\right)").rules.size() == 1);
}

// Paints a formula at a fractional position in a white view and returns the
// label, so tests can find its rules in the image.
struct Painted {
  std::shared_ptr<MTMathUILabel> label;
  std::shared_ptr<const ui::Pixels> pixels;
  ui::Point origin;  // of the formula in the image, in points
};

Painted paint(const std::string& latex, double scale, ui::Point at = {3.3, 2.45}) {
  auto root = ui::View::make(ui::Rect{0, 0, 120, 80});
  auto label = ui::View::make<MTMathUILabel>();
  label->setFontSize(kSize);
  label->setLatex(latex);
  ui::Size s = label->intrinsicContentSize();
  label->contentInsets = {1, 1, 1, 1};  // room for rules that round outwards
  label->setFrame({at.x, at.y, s.width + 2, s.height + 2});
  root->addSubview(label);
  auto image = render::snapshot(*root, scale, ui::Color::whiteColor());
  EXPECT_TRUE(image) << (image ? "" : image.error().message);
  ui::Point o = label->formulaOrigin();
  return {label, image ? image.value()->pixels() : nullptr, {at.x + o.x, at.y + o.y}};
}

TEST_F(TypesetterTest, RulesCoverWholeDevicePixels) {
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Light);
  constexpr std::uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
  for (const char* latex : {"\\frac{1}{2}", "\\sqrt{2}", "1=2", "-1"})
    for (double scale : {1.0, 2.0, 3.0}) {
      SCOPED_TRACE(std::string(latex) + " at scale " + std::to_string(scale));
      Painted p = paint(latex, scale);
      ASSERT_TRUE(p.pixels);
      const ui::Pixels& px = *p.pixels;
      ASSERT_FALSE(p.label->mathBox()->rules.empty());
      for (const PlacedRule& rule : p.label->mathBox()->rules) {
        // Down the middle of the rule: only full ink between white rows, and
        // as many rows as the rule is thick in pixels (at least one).
        int x = static_cast<int>((p.origin.x + rule.x + rule.width / 2) * scale);
        int y = static_cast<int>((p.origin.y - rule.y - rule.height / 2) * scale);
        int top = y, bottom = y;
        while (top > 0 && px.at(x, top - 1) != kWhite) --top;
        while (bottom + 1 < px.height && px.at(x, bottom + 1) != kWhite) ++bottom;
        for (int row = top; row <= bottom; ++row) EXPECT_EQ(px.at(x, row), kBlack) << "row " << row;
        EXPECT_EQ(bottom - top + 1, std::max(1.0, std::round(rule.height * scale)));
        // Along it to its right end, which ends on a pixel edge too.
        if (rule.roundEnds) continue;
        int right = x;
        while (right + 1 < px.width && px.at(right + 1, y) != kWhite) ++right;
        for (int col = x; col <= right; ++col) EXPECT_EQ(px.at(col, y), kBlack) << "column " << col;
        EXPECT_NEAR(right + 1, (p.origin.x + rule.x + rule.width) * scale, 0.5 + 1e-9);
      }
    }
}

// However few pixels a point has, "=" keeps its two bars apart: each bar on
// the pixel grid, with at least one blank row between them.
TEST_F(TypesetterTest, EqualsSignKeepsTwoBarsAtEveryScale) {
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Light);
  for (double scale = 0.3; scale <= 3.0; scale += 0.05) {
    for (const double shift : {0.0, 0.37, 0.81}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " shifted " << shift);
      Painted p = paint("1=2", scale, {3.3, 2.45 + shift});
      ASSERT_TRUE(p.pixels);
      const ui::Pixels& px = *p.pixels;
      ASSERT_EQ(p.label->mathBox()->rules.size(), 2u);
      const PlacedRule& bar = p.label->mathBox()->rules[0];
      const int x = static_cast<int>((p.origin.x + bar.x + bar.width / 2) * scale);
      // Ink runs down that column: the two bars, nothing else there.
      int runs = 0;
      bool inRun = false;
      for (int y = 0; y < px.height; ++y) {
        const bool ink = (px.at(x, y) & 0xFF) < 0xC0;
        if (ink && !inRun) ++runs;
        inRun = ink;
      }
      EXPECT_EQ(runs, 2);
    }
  }
}

TEST_F(TypesetterTest, RadicalSignStaysJoinedToItsAlignedBar) {
  MathBox b = box("\\sqrt{2}");
  ASSERT_EQ(b.rules.size(), 1u);
  ASSERT_TRUE(b.glyphs[0].rule);  // the sign follows the bar
  EXPECT_EQ(*b.glyphs[0].rule, 0u);
  EXPECT_FALSE(b.glyphs[1].rule);
  // An index made of rules ("−1") does not shift the sign's bar number.
  MathBox indexed = box("\\sqrt[-1]{2}");
  ASSERT_EQ(indexed.rules.size(), 2u);
  const PlacedGlyph& sign = indexed.glyphs[1];
  ASSERT_TRUE(sign.rule);
  EXPECT_EQ(*sign.rule, 1u);
  EXPECT_GT(indexed.rules[1].width, 0.4 * kSize);
}

TEST_F(TypesetterTest, LabelTextColourFollowsTheInterfaceStyle) {
  auto label = ui::View::make<MTMathUILabel>();
  EXPECT_NE(label->textColor.resolved(ui::InterfaceStyle::Light), label->textColor.resolved(ui::InterfaceStyle::Dark));
  // Painted in the dark style, the formula is light.
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
  Painted p = paint("1=2", 2);
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Light);
  ASSERT_TRUE(p.pixels);
  const PlacedRule& bar = p.label->mathBox()->rules[0];
  EXPECT_EQ(p.pixels->at(static_cast<int>((p.origin.x + bar.x + bar.width / 2) * 2),
                         static_cast<int>((p.origin.y - bar.y - bar.height / 2) * 2)),
            0xFFFFFFFFu);
}

}  // namespace
}  // namespace platform::math
