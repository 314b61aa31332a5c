/*
 * Checks the LaTeX parser through its one entry point, parse(), which returns either a MathList or
 * a ParseError as a value. The cases cover input that must be accepted, the shape of the resulting
 * tree, and the message and position reported for refused input.
 */
#include <gtest/gtest.h>

#include "platform/math/LatexParser.h"
#include "platform/testing/MalformedUtf8.h"

namespace platform::math {
namespace {

// The pointer refers into r. When r is a temporary, the pointer may be used only within the same
// expression, as in the null checks on a direct parse() call.
const ParseError* errorOf(const std::variant<MathList, ParseError>& r) { return std::get_if<ParseError>(&r); }

TEST(LatexParserTest, AcceptsTheFormsTheStepsUse) {
  const char* accepted[] = {
      "\\frac{1 \\cdot 3}{2  \\cdot 3} + \\frac{1 \\cdot 2}{3  \\cdot 2} = \\frac{3}{6  }",
      "\\left(-1 \\cdot  x^{2}\\right) : \\left(3 \\cdot 3^{\\frac{2}{3}}\\right)",
      "1 \\cdot \\left(3^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{-1}}",
      "\\;\\color{#009900}{\\left(\\frac{1}{3}\\right)^{2}}",
      "\\sqrt[4]{16} \\le \\infty \\quad \\pi \\; x_{1}^{2} \\ne 2.05",
      "\\text{for all } x \\, \\! \\: \\qquad \\{ a \\}",
      "II) x = 5\\quad  y",
      "2\\cdot \\left(x-3\\right)",
      "",
  };
  // Only acceptance is checked here; the tree's shape is tested separately below.
  for (const char* latex : accepted) {
    SCOPED_TRACE(latex);
    auto r = LatexParser::parse(latex);
    const ParseError* e = errorOf(r);
    EXPECT_EQ(e, nullptr) << (e ? e->message : "");
  }
}

TEST(LatexParserTest, BuildsTheExpectedStructure) {
  auto r = LatexParser::parse("12.5x^{2}-\\frac{a}{b}");
  auto& list = std::get<MathList>(r);
  // Four nodes: the number, x, the minus and the fraction. The exponent hangs on x and is no node
  // of its own.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text, U"12.5");  // one number
  EXPECT_TRUE(list[1].italic);
  ASSERT_TRUE(list[1].superscript);
  EXPECT_EQ(list[1].superscript->front().text, U"2");
  EXPECT_EQ(list[2].type, AtomType::Bin);
  EXPECT_EQ(list[2].text, U"\u2212");  // a real minus sign
  EXPECT_EQ(list[3].kind, MathNode::Kind::Fraction);

  auto colour = std::get<MathList>(LatexParser::parse("\\color{#FF3333}{2}"));
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_EQ(colour[0].kind, MathNode::Kind::Color);
  EXPECT_DOUBLE_EQ(colour[0].color.r, 1.0);
  // 0x33 is 51, and 51 / 255 = 0.2. The case also shows that capital hex digits are accepted.
  EXPECT_DOUBLE_EQ(colour[0].color.g, 0.2);

  auto root = std::get<MathList>(LatexParser::parse("\\sqrt[3]{8}"));
  // The root's index is kept in second and the radicand in body, which is how the typesetter reads
  // them.
  EXPECT_EQ(root[0].second.front().text, U"3");
  EXPECT_EQ(root[0].body.front().text, U"8");
}

TEST(LatexParserTest, RefusesBadInputWithAnErrorValue) {
  struct Case {
    std::string latex;
    const char* expect;  // part of the message
  };
  const Case cases[] = {
      {"\\foo{2}", "unknown command \\foo"},
      {"{1 + 2", "missing }"},
      {"1 + 2}", "unbalanced }"},
      {"\\frac{1}", "missing argument"},
      {"\\color{red}{2}", "invalid colour"},
      {"\\color{#ff33}{2}", "invalid colour"},
      {"\\color{#ff33zz}{2}", "invalid colour"},
      {"\\color{#ff3333", "missing }"},
      {"\\left( 1 + 2", "\\left without \\right"},
      {"1 \\right)", "\\right without \\left"},
      {"\\left\\foo 1 \\right)", "unknown delimiter"},
      {"x^2^3", "double superscript"},
      {"x^", "missing argument"},
      {"a & b", "unexpected character"},
      {"2 \\", "backslash ends"},
      {std::string(200, '{') + std::string(200, '}'), "nested too deeply"},
      {std::string(100, '^'), "missing argument"},
      {std::string("\\sqrt ") + std::string(100, 'x'), ""},  // fine: \sqrt takes one x
      {std::string(LatexParser::kMaxInputLength + 1, '1'), "too long"},
  };
  for (const auto& c : cases) {
    // Cut short so that the over-long input does not flood the test output.
    SCOPED_TRACE(c.latex.substr(0, 40));
    auto r = LatexParser::parse(c.latex);
    const ParseError* e = errorOf(r);
    // An empty expectation marks input that must parse; searching a message for an empty string
    // would succeed every time and prove nothing.
    if (std::string(c.expect).empty()) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->message.find(c.expect), std::string::npos) << e->message;
    // An offset equal to the size is allowed, since an error such as a missing brace can lie at
    // the very end.
    EXPECT_LE(e->offset, c.latex.size());
  }
  // A chain of commands as arguments is bounded too.
  std::string chain;
  // Each \sqrt takes the next one as its argument, so this nests 200 deep without a single brace.
  // Counting braces alone would not stop it.
  for (int i = 0; i < 200; ++i) chain += "\\sqrt";
  chain += "x";
  ASSERT_NE(errorOf(LatexParser::parse(chain)), nullptr);
  // Broken UTF-8 is refused, not misread.
  ASSERT_NE(errorOf(LatexParser::parse("1 + \xC3")), nullptr);
}

TEST(LatexParserTest, MalformedUtf8IsRefusedWhereItStarts) {
  for (const auto& c : testdata::kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    // Appended to a command name: an overlong backslash must not start one.
    auto r = LatexParser::parse(std::string(c.bytes) + "frac{1}{2}");
    const ParseError* e = errorOf(r);
    ASSERT_NE(e, nullptr);
    // The bad bytes open the input, so the fault's position within them is also its offset in the
    // whole string.
    EXPECT_EQ(e->offset, c.fault) << e->message;
  }
}

}  // namespace
}  // namespace platform::math
