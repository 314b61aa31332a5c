// Negative bases: the value of every kind and operator, and brackets around
// negative and fractional bases wherever a base stands under an exponent.
#include "SolverFixture.h"

#include "engine/LatexFormat.h"

#include <regex>

namespace engine {
namespace {

// One row serves two tests: its value is compared with the result step, and its steps are searched
// for bases that lack brackets. An empty string in texts leaves that field blank.
struct ValueCase {
  const char* name;
  int kind;
  int operatorIndex;
  std::array<const char*, kFieldCount> texts;  // a, b, c1, c2, x, y
  const char* value;                           // as the result step shows it
};

// Brackets in a value are part of the expected text: a negative result must read (-8), not -8. NaN
// marks rows with a power that counts as having no value, such as (-8)^(1/3), while (-8)^(2/3)
// gives 4 and ((-2)^3)^(1/3) keeps its real value -2.
const ValueCase kValueCases[] = {
    {"even power", 0, 0, {"2", "", "", "", "-3", ""}, "9"},
    {"odd power", 0, 0, {"3", "", "", "", "-2", ""}, "(-8)"},
    {"root of an even power", 0, 0, {"2/3", "", "", "", "-8", ""}, "4"},
    {"root of an odd power has no value", 0, 0, {"1/3", "", "", "", "-8", ""}, "NaN"},
    {"negative power of a negative fraction", 0, 1, {"-2", "", "", "", "-1/2", ""}, "4"},
    // (x^a)^b = x^(a·b) turned the sign of these.
    {"root of a square", 1, 0, {"2", "1/2", "", "", "-2", ""}, "2"},
    {"root of a negative square", 1, 0, {"-2", "1/2", "", "", "-3", ""}, "0.3333333333"},
    {"root of a negative square of a fraction", 1, 0, {"-2", "1/2", "", "", "-1/2", ""}, "2"},
    {"the same in decimals", 1, 0, {"-2", "0.5", "", "", "-0.5", ""}, "2"},
    {"inner power without a value", 1, 0, {"1/2", "2", "", "", "-2", ""}, "NaN"},
    {"odd root of an odd power keeps its real value", 1, 0, {"3", "1/3", "", "", "-2", ""}, "(-2)"},
    {"whole exponents as before", 1, 2, {"3", "2", "3", "", "-2", ""}, "192"},
    // (c·x^a)^b = c^b·x^(a·b) turned the sign or lost the value of these.
    {"bracket to a fractional power", 2, 0, {"2", "3/2", "2", "", "-2", ""}, "22.627416998"},
    {"bracket of a negative square", 2, 0, {"-2", "1/2", "4", "", "-3", ""}, "0.6666666667"},
    {"negative coefficient times a negative base", 2, 3, {"1", "1/2", "-2", "", "-2", ""}, "2"},
    {"negative bracket has no square root", 2, 0, {"1", "1/2", "2", "", "-2", ""}, "NaN"},
    {"whole exponents as before, power of a product", 2, 1, {"3", "2", "-1", "", "-2", ""}, "64"},
    // x^a·x^b = x^(a+b) and its kin with a negative base.
    {"product with a root of a square", 3, 2, {"1", "2/3", "", "", "-8", ""}, "(-32)"},
    {"quotient by a root of a square", 3, 3, {"1", "2/3", "", "", "-8", ""}, "(-2)"},
    {"like terms without a value", 3, 0, {"1/2", "1/2", "2", "-2", "-2", ""}, "NaN"},
    {"unlike difference", 3, 1, {"2", "3", "", "", "-2", ""}, "12"},
    {"product of equal powers without a value", 4, 2, {"1/2", "1/2", "", "", "-2", "-3"}, "NaN"},
    {"quotient of equal powers", 4, 3, {"2", "2", "", "", "-2", "4"}, "0.25"},
    {"sum with a power without a value", 4, 0, {"2", "1/3", "", "", "-3", "-8"}, "NaN"},
    {"difference of a cube and a root of a square", 4, 1, {"3", "2/3", "", "", "-2", "-8"}, "(-12)"},
};

// Task and value meet in the last step, so that step alone is compared. In the "odd power" row a =
// 3 and x = -2, and the text after the equals sign is (-2)^3 = -8 in its brackets.
TEST_F(SolverTest, NegativeBasesHaveTheirExactValue) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.name);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    // Both optionals are dereferenced below, so a refused input has to end the test here; its
    // error key goes into the message.
    ASSERT_TRUE(r.solutionSteps && r.latexString) << r.errorKey.value_or("");
    const SolutionStep& last = r.solutionSteps->back();
    // The step number in front of the title depends on how many steps came before, so the ending
    // is compared instead of the whole title.
    EXPECT_TRUE(last.title.ends_with("Result")) << last;
    EXPECT_EQ(last.latexString, *r.latexString + " = " + c.value);
  }
}

// Multiplying the exponents of ((-2)^2)^(1/2) would give (-2)^1 = -2. The steps must take the
// square first, (-2)^2 = 4, and then the root, 2. The whole list is compared because the end value
// alone would not show the order of work.
TEST_F(SolverTest, SquareUnderARootIsWorkedOutFirst) {
  // A row with an empty title carries on the step above it and takes no number: the root form
  // belongs to Step 3, and the next title is Step 4.
  check({"root of a square, step by step", 1, 0, {"2", "1/2", "", "", "-2", ""}, nullptr, nullptr,
         {{"Your Input", "1 \\cdot ((-2)^{2})^{\\frac{1}{2}}"},
          {"Step 1    Convert", "1 \\cdot \\left((-2)^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{\\frac{1}{2}}}"},
          {"Step 2    Calculate power", "1 \\cdot \\left(4\\right)^{\\frac{1}{2}}"},
          {"Step 3    Convert", "1 \\cdot 4^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{2}}}"},
          {"", "1 \\cdot \\sqrt[\\color{#5774f7}{2}]{4^{\\color{#bf5afa}{1}}}"},
          {"Step 4    Calculate power", "1 \\cdot \\sqrt{4}"},
          {"Step 5    Extract a root", "1 \\cdot 2"},
          {"Step 6    Multiplication", "2"},
          {"Step 7    Result", "1 \\cdot ((-2)^{2})^{\\frac{1}{2}} = 2"}}});
  // The coefficient is multiplied in before the outer exponent applies: 2·(-2)^2 = 8, 8^3 = 512,
  // and the square root of 512 is 22.627416998. Splitting the bracket into 2^(3/2)·(-2)^3 would
  // turn the sign.
  check({"bracket first, step by step", 2, 0, {"2", "3/2", "2", "", "-2", ""}, nullptr, nullptr,
         {{"Your Input", "(2 \\cdot (-2)^{2})^{\\frac{3}{2}}"},
          {"Step 1    Convert", "\\left(2 \\cdot (-2)^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{\\frac{3}{2}}}"},
          {"Step 2    Calculate power", "\\left(2 \\cdot 4\\right)^{\\frac{3}{2}}"},
          {"Step 3    Multiplication", "8^{\\frac{3}{2}}"},
          {"Step 4    Convert", "8^{\\frac{\\color{#bf5afa}{3}}{\\color{#5774f7}{2}}}"},
          {"", "\\sqrt[\\color{#5774f7}{2}]{8^{\\color{#bf5afa}{3}}}"},
          {"Step 5    Calculate power", "\\sqrt{512}"},
          {"Step 6    Extract a root", "22.627416998"},
          {"Step 7    Result", "(2 \\cdot (-2)^{2})^{\\frac{3}{2}} = 22.627416998"}}});
}

// The task is the input as LaTeX, before anything is worked out. In the rows of kinds 3 and 4,
// operatorIndex 0 shows as a plus, 2 as a product and 3 as a quotient.
struct LatexCase {
  int kind;
  int operatorIndex;
  std::array<const char*, kFieldCount> texts;
  const char* task;
};

TEST_F(SolverTest, NegativeAndFractionalBasesStandInBrackets) {
  const LatexCase kCases[] = {
      {0, 0, {"2", "", "", "", "-2", ""}, "1 \\cdot (-2)^{2}"},
      {0, 0, {"2", "", "", "", "-1/2", ""}, "1 \\cdot \\left(\\frac{-1}{2}\\right)^{2}"},
      {0, 0, {"2", "", "-3", "", "1/x", ""}, "-3 \\cdot \\left(\\frac{1}{x}\\right)^{2}"},
      {1, 0, {"2", "1/2", "", "", "-2", ""}, "1 \\cdot ((-2)^{2})^{\\frac{1}{2}}"},
      {2, 0, {"2", "3", "-3", "", "-2", ""}, "(-3 \\cdot (-2)^{2})^{3}"},
      {3, 0, {"2", "3", "", "", "-2", ""}, "1 \\cdot (-2)^{2} + 1 \\cdot (-2)^{3}"},
      {3, 2, {"2", "3", "", "", "2/3", ""}, "1 \\cdot \\left(\\frac{2}{3}\\right)^{2} \\cdot 1 \\cdot \\left(\\frac{2}{3}\\right)^{3}"},
      {4, 3, {"2", "3", "", "", "1/2", "-3"},
       "\\left(1 \\cdot \\left(\\frac{1}{2}\\right)^{2}\\right) : \\left(1 \\cdot (-3)^{3}\\right)"},
      {4, 2, {"2", "2", "-1", "", "x", "-0.5"}, "-1 \\cdot  x^{2} \\cdot 1 \\cdot (-0.5)^{2}"},
      // A number times a constant is one base: (2π)^2, not 2·π^2.
      {0, 0, {"2", "", "", "", "2\u03C0", ""}, "1 \\cdot (2\\pi)^{2}"},
      {0, 0, {"2", "", "", "", "\u03C0", ""}, "1 \\cdot \\pi^{2}"},
      {2, 0, {"2", "3", "2e", "", "x", ""}, "(2e \\cdot  x^{2})^{3}"},
      {4, 2, {"2", "2", "", "", "\u03C0", "e"}, "1 \\cdot \\pi^{2} \\cdot 1 \\cdot e^{2}"},
  };
  // A negative number, a fraction or a number times a constant right before
  // "^": read as -(2^{2}), or as 2·(π^{2}).
  const std::regex bareBase(
      R"((^|[^)\w}])-[0-9.]+\^|\\frac\{[^{}]*\}\{[^{}]*\}\^|([0-9.]|\\pi ?|e ?)(\\pi|e)\}?\^)");
  // The pattern has three branches: a minus directly followed by digits and "^", a \frac directly
  // followed by "^", and a digit or constant followed by a constant and "^". A closing bracket
  // before "^" breaks the match, so (-2)^{2} passes. A spaced minus, as in "1 - 2^{2}", passes
  // too, because the digits must touch the sign.
  for (const LatexCase& c : kCases) {
    SCOPED_TRACE(c.task);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    ASSERT_TRUE(r.solutionSteps) << r.errorKey.value_or("");
    EXPECT_EQ(r.latexString, c.task);
    for (const SolutionStep& step : *r.solutionSteps) {
      EXPECT_FALSE(std::regex_search(step.latexString, bareBase)) << step;
    }
  }
  // These rows add fractional exponents and results without a value. Their task text is not
  // compared here, but the intermediate steps are searched just like those above.
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.name);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    ASSERT_TRUE(r.solutionSteps);
    for (const SolutionStep& step : *r.solutionSteps) {
      EXPECT_FALSE(std::regex_search(step.latexString, bareBase)) << step;
    }
  }
}

// LaTeX takes the letters after a backslash as one command name, so \pi followed directly by e
// would become the unknown command \pie. A space has to keep them apart.
TEST_F(SolverTest, ConstantsThatMeetStayTwoCommands) {
  CalculateResult r = calculate(4, 2, {"2", "2", "", "", "\u03C0", "e"});
  ASSERT_TRUE(r.solutionSteps);
  // Without this flag the test would also pass if π and e never stood side by side in a step, and
  // the search for "\pie" would prove nothing.
  bool met = false;
  for (const SolutionStep& step : *r.solutionSteps) {
    EXPECT_EQ(step.latexString.find("\\pie"), std::string::npos) << step;
    met = met || step.latexString.find("\\pi e") != std::string::npos;
  }
  EXPECT_TRUE(met);
  DigitRef both = Digit::make(3, 1);
  both->zConstants = {piConstant(), eulerConstant()};
  EXPECT_EQ(digitLatex(*both), "3\\pi e");
  // With a constant present, a factor of 1 is left out: "\pi e", not "1\pi e".
  both->z = 1;
  EXPECT_EQ(digitLatex(*both), "\\pi e");
  // In this order no space is needed, since the backslash of \pi already ends the e.
  both->zConstants = {eulerConstant(), piConstant()};
  EXPECT_EQ(digitLatex(*both), "e\\pi");
  // A negative factor puts sign, number and constants into one bracket, so that an exponent placed
  // after it would apply to the whole product.
  EXPECT_EQ(formatNumberLatex(-2, "", {piConstant(), eulerConstant()}, "", 10, true, false), "(-2\\pi e)");
}

}  // namespace
}  // namespace engine
