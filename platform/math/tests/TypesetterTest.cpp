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

}  // namespace
}  // namespace platform::math
