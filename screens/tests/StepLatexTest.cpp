#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "screens/StepLatex.h"

namespace screens {
namespace {

TEST(StepLatexTest, RulesTidyTheEnginesLatex) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {R"(2.0*(x+-3))", R"(2\cdot \left(x-3\right))"},
      {R"(x^{2.0})", R"(x^{2})"},
      {R"(2.05)", R"(2.05)"},
      {R"(1.05 + 2.0})", R"(1.05 + 2.0})"},  // only the first ".0" is looked at
      {R"(3.0)", R"(3)"},
      {R"(3 + 1x = 7)", R"(3 +x = 7)"},
      {R"(4 + 0x)", R"(4 +)"},  // " 0x" goes with its blank
      {R"(5 - -3)", R"(5 +3)"},
      {R"(=+4)", R"(=4)"},
      {R"(a = + b)", R"(a = b)"},
      {R"(1 + + 2 - + 3 -+ 4 +- 5 -- 6)", R"(1 + 2 - 3 - 4 - 5 + 6)"},
      {R"(II) x = 5.0\quad y)", "II) x = 5\\quad  y"},
      {R"(IV) (x))", R"(IV) \left(x\right))"},
      {R"(x (II))", R"(x \left(II\right))"},  // a label only counts at the start
      {R"((a)(b))", R"(\left(a\right)\left(b\right))"},
      {R"(\left(a\right))", R"(\left(a\right))"},
      {R"(2.  3)", R"(2 3)"},
      {R"(\color{red}{2})", R"(\;\color{red}{2})"},
      {R"(\color{#5774f7}{\color{#bf5afa}{2}})", R"(\;\color{#5774f7}{\;\color{#bf5afa}{2}})"},
      {"", ""},
      // Lines as the solver writes them: a root, a fraction, coloured parts.
      {R"(- x^{2} : \left(3 \cdot \sqrt[\color{#5774f7}{3}]{3^{\color{#bf5afa}{2}}}\right))",
       R"(- x^{2} : \left(3 \cdot \sqrt[\;\color{#5774f7}{3}]{3^{\;\color{#bf5afa}{2}}}\right))"},
      {R"(\frac{\color{#5774f7}{-1}}{\color{#bf5afa}{6.2402514692}} \cdot \color{#5774f7}{  x^{2}})",
       R"(\frac{\;\color{#5774f7}{-1}}{\;\color{#bf5afa}{6.2402514692}} \cdot \;\color{#5774f7}{ x^{2}})"},
      {R"((-0.1602499523) \cdot   x^{2})", R"(\left(-0.1602499523\right) \cdot x^{2})"},
      {R"(3 \cdot 2.0800838231)", R"(3 \cdot 2.0800838231)"},
  };
  for (const Case& c : cases) EXPECT_EQ(prettifyStepLatex(c.in), c.out) << c.in;
}

// Every text settles: the result, without the thin spaces added at the end,
// is a text the rules leave as it is, so the loop stopped at a fixed point
// and not at its cap.
TEST(StepLatexTest, RandomTextsOverTheRulesAlphabetSettle) {
  const std::array<std::string_view, 22> tokens{" ",  "  ", ".",  "0",  "1",   "5",   "(",   ")",
                                                "+",  "-",  "*",  "=",  "x",   "I",   "V",   "X",
                                                "}",  "{",  "\\quad", "\\left", "\\right", "\\color"};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += tokens[pick(random)];
    const std::string result = prettifyStepLatex(text);
    std::string settled = result;
    for (std::size_t at = settled.find("\\;\\color"); at != std::string::npos; at = settled.find("\\;\\color", at)) {
      settled.erase(at, 2);
    }
    ASSERT_EQ(prettifyStepLatex(settled), result) << "from: " << text;
  }
}

}  // namespace
}  // namespace screens
