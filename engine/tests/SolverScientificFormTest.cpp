// Values that leave the plain decimal range (below 1e-10, above 1e12) are
// shown as the numbers they are, in every step; only a true infinity is
// \infty and a power with no real value stays undefined.
#include "SolverFixture.h"

namespace engine {
namespace {

// The values pass through powers, roots and products, since each of these steps prints its own
// intermediate number. 20^13 is 2^13·10^13 = 8.192·10^16, and its seventh root is back in the
// plain range at 260.7345379475. In the other direction (1/3000)^11 is about 5.645·10^-39, whose
// cube root still needs scientific form.
TEST_F(SolverTest, ValuesBeyondThePlainRangeInEveryStep) {
  // Brackets carry meaning in these strings. In (3·10^15)^2 they make the exponent cover the whole
  // number and not just the power of ten, giving 9·10^30. The last row multiplies inside the
  // brackets first: -3·10^12·(-8) is 2.4·10^13, which has a real square root, while -3·10^12 taken
  // alone has none.
  const SolverCase kCases[] = {
      {"20^13", 0, 0, {"13", "", "", "", "20", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 20^{13}"},
        {"Step 1    Calculate power", "1 \\cdot 8.192 \\cdot 10^{16}"},
        {"Step 2    Multiplication", "8.192 \\cdot 10^{16}"},
        {"Step 3    Result", "1 \\cdot 20^{13} = 8.192 \\cdot 10^{16}"}}},
      {"a huge radicand", 0, 0, {"13/7", "", "1", "", "20", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 20^{\\frac{13}{7}}"},
        {"Step 1    Convert", "1 \\cdot 20^{\\frac{\\color{#bf5afa}{13}}{\\color{#5774f7}{7}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{7}]{20^{\\color{#bf5afa}{13}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt[7]{8.192 \\cdot 10^{16}}"},
        {"Step 3    Extract a root", "1 \\cdot 260.7345379475"},
        {"Step 4    Multiplication", "260.7345379475"},
        {"Step 5    Result", "1 \\cdot 20^{\\frac{13}{7}} = 260.7345379475"}}},
      {"a tiny radicand and root", 0, 0, {"11/3", "", "", "", "1/3000", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot \\left(\\frac{1}{3000}\\right)^{\\frac{11}{3}}"},
        {"Step 1    Convert",
         "1 \\cdot \\left(\\frac{1}{3000}\\right)^{\\frac{\\color{#bf5afa}{11}}{\\color{#5774f7}{3}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{3}]{\\left(\\frac{1}{3000}\\right)^{\\color{#bf5afa}{11}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt[3]{5.6450292695 \\cdot 10^{-39}}"},
        {"Step 3    Extract a root", "1 \\cdot 1.7805550251 \\cdot 10^{-13}"},
        {"Step 4    Multiplication", "1.7805550251 \\cdot 10^{-13}"},
        {"Step 5    Result",
         "1 \\cdot \\left(\\frac{1}{3000}\\right)^{\\frac{11}{3}} = 1.7805550251 \\cdot 10^{-13}"}}},
      {"a negative sign in brackets", 0, 0, {"15", "", "-3", "", "10", ""}, nullptr, nullptr,
       {{"Your Input", "-3 \\cdot 10^{15}"},
        {"Step 1    Calculate power", "-3 \\cdot 1 \\cdot 10^{15}"},
        {"Step 2    Multiplication", "(-3 \\cdot 10^{15})"},
        {"Step 3    Result", "-3 \\cdot 10^{15} = (-3 \\cdot 10^{15})"}}},
      {"a typed base in scientific form stands in brackets under its exponent", 0, 0,
       {"2", "", "", "", "3000000000000000", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot (3 \\cdot 10^{15})^{2}"},
        {"Step 1    Calculate power", "1 \\cdot 9 \\cdot 10^{30}"},
        {"Step 2    Multiplication", "9 \\cdot 10^{30}"},
        {"Step 3    Result", "1 \\cdot (3 \\cdot 10^{15})^{2} = 9 \\cdot 10^{30}"}}},
      {"a computed base in scientific form too", 2, 0, {"2", "3", "-3000000", "", "2", ""}, nullptr,
       nullptr,
       {{"Your Input", "(-3000000 \\cdot 2^{2})^{3}"},
        {"Step 1    Convert",
         "\\left(-3000000 \\cdot 2^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{3}}"},
        {"", "(-3000000)^{\\color{#bf5afa}{3}} \\cdot 2^{\\color{#5774f7}{2} \\cdot \\color{#bf5afa}{3}}"},
        {"Multiplication", "(-3000000)^{3} \\cdot 2^{6}"},
        {"Step 2    Calculate power", "(-2.7 \\cdot 10^{19}) \\cdot 2^{6}"},
        {"Step 3    Calculate power", "-2.7 \\cdot 10^{19} \\cdot 64"},
        {"Step 4    Multiplication", "(-1.728 \\cdot 10^{21})"},
        {"Step 5    Result", "(-3000000 \\cdot 2^{2})^{3} = (-1.728 \\cdot 10^{21})"}}},
      {"a positive computed base in brackets", 2, 0, {"3", "1/2", "-3000000000000", "", "-2", ""},
       nullptr, nullptr,
       {{"Your Input", "(-3 \\cdot 10^{12} \\cdot (-2)^{3})^{\\frac{1}{2}}"},
        {"Step 1    Convert",
         "\\left(-3 \\cdot 10^{12} \\cdot (-2)^{\\color{#5774f7}{3}}\\right)^{\\color{#bf5afa}{\\frac{1}{2}}}"},
        {"Step 2    Calculate power", "\\left(-3 \\cdot 10^{12} \\cdot (-8)\\right)^{\\frac{1}{2}}"},
        {"Step 3    Multiplication", "(2.4 \\cdot 10^{13})^{\\frac{1}{2}}"},
        {"Step 4    Convert",
         "(2.4 \\cdot 10^{13})^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{2}}}"},
        {"", "\\sqrt[\\color{#5774f7}{2}]{(2.4 \\cdot 10^{13})^{\\color{#bf5afa}{1}}}"},
        {"Step 5    Calculate power", "\\sqrt{2.4 \\cdot 10^{13}}"},
        {"Step 6    Extract a root", "4898979.485566356"},
        {"Step 7    Result", "(-3 \\cdot 10^{12} \\cdot (-2)^{3})^{\\frac{1}{2}} = 4898979.485566356"}}},
  };
  // Rows share the fixture's solver state, so a scientific value left over from one row would show
  // up in the next.
  for (const SolverCase& c : kCases) check(c);
}

// The last step of tasks around the edges, and no printf exponent anywhere.
TEST_F(SolverTest, ResultsBeyondThePlainRange) {
  // Smaller than SolverCase because only the final value matters here; the full step lists are
  // covered by the test above.
  struct Case {
    int kind, operatorIndex;
    std::array<const char*, kFieldCount> texts;
    // The text expected after " = " in the last step, including the brackets around a negative
    // value.
    const char* result;
  };
  // The limits themselves still print plainly: 10^12 is 1000000000000 and 10^-10 is 0.0000000001,
  // whereas 2·10^12 is already scientific. 2^1024 is just past the largest double and so becomes
  // infinite. In the last row 10^-30 is far too small to change 20^13, so the difference prints as
  // 8.192·10^16.
  const Case kCases[] = {
      {0, 0, {"-30", "", "", "", "10", ""}, "1 \\cdot 10^{-30}"},
      {0, 0, {"12", "", "2", "", "10", ""}, "2 \\cdot 10^{12}"},
      {0, 0, {"12", "", "", "", "10", ""}, "1000000000000"},
      {0, 0, {"-10", "", "", "", "10", ""}, "0.0000000001"},
      {0, 0, {"1024", "", "", "", "2", ""}, "\\infty"},
      {1, 0, {"2", "3", "", "", "3000000", ""}, "7.29 \\cdot 10^{38}"},
      // A quotient by zero is infinite; an even root of a negative number
      // has no value.
      {4, 3, {"3", "1", "1", "1", "2", "0"}, "\\infty"},
      {0, 0, {"1/4", "", "", "", "-16", ""}, "NaN"},
      {3, 3, {"2", "1", "2", "-0.333333", "2", ""}, "(-12.000012)"},
      {4, 1, {"13", "-30", "1", "1", "20", "10"}, "8.192 \\cdot 10^{16}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.result);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    // Both optionals are dereferenced below. Unlike an ASSERT inside check(), this one sits in the
    // test body and ends the whole test, so later rows do not run.
    ASSERT_TRUE(r.solutionSteps && r.latexString);
    // The last step repeats the typed expression, which is latexString, and appends the value. For
    // (2·2^2) : (-0.333333·2) that value is 8 / -0.666666, shown as (-12.000012).
    EXPECT_EQ(r.solutionSteps->back().latexString, *r.latexString + " = " + c.result);
    for (const SolutionStep& step : *r.solutionSteps) {
      // The sign is part of the search because a bare "e" also occurs in LaTeX commands such as
      // \left.
      EXPECT_EQ(step.latexString.find("e+"), std::string::npos) << step.latexString;
      EXPECT_EQ(step.latexString.find("e-"), std::string::npos) << step.latexString;
    }
  }
}

// A six-digit decimal is expanded by 10^6 written out in full.
TEST_F(SolverTest, SixDigitDecimalExpandsByAWholeNumber) {
  CalculateResult r = calculate(3, 3, {"2", "1", "2", "-0.333333", "2", ""});
  // The size check protects the index 1 below; step 0 is the input as typed.
  ASSERT_TRUE(r.solutionSteps && r.solutionSteps->size() > 1);
  // 0.333333·10^6 is 333333, which shares no factor with 1000000. The minus stays in the numerator
  // while expanding and moves in front of the finished fraction.
  EXPECT_EQ((*r.solutionSteps)[1],
            (SolutionStep{"Expand", "-0.333333 = \\frac{-0.333333 \\cdot 1000000}{1 \\cdot 1000000} "
                                    "= -\\frac{333333}{1000000}"}));
}

}  // namespace
}  // namespace engine
