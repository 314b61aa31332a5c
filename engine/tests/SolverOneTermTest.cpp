/*
 * Checks calculations with a single term, from the typed fields to the exact LaTeX of each
 * displayed step. The table test goes through the fixture's check() and covers kinds 0 to 2, both
 * solved inputs and rejected ones. The other two tests call QuexPellor directly, one for the
 * expression templates and one for the rendering of a single power. Strings are compared character
 * by character, so the double spaces and the colour codes in them count.
 */
#include "SolverFixture.h"

namespace engine {
namespace {

// Texts come in the order exponent a, exponent b, first coefficient, second coefficient, base x,
// second base. Kind 0 is c·x^a, kind 1 is c·(x^a)^b and kind 2 is (c·x^a)^b; the second
// coefficient and second base stay blank here. For kind 0 with "2", "2" and "3" at positions 0, 2
// and 4 the solver shows 2·3^2, then 2·9, then 18. A blank coefficient is shown as 1 and a blank
// base as x.
TEST_F(SolverTest, OneTermKinds) {
  // Rewrites come before arithmetic. A negative exponent first inverts the base, so 3^-2 becomes
  // (1/3)^2 and then 0.1111111111, with ten decimals. A fractional exponent becomes a root: the
  // denominator is the index, which is left out when it is 2, and the numerator is the power
  // inside. A decimal exponent is turned into a fraction before that, 0.5 to 5/10 to 1/2, yet the
  // Result step still repeats the typed 0.5. A step with an empty title continues the one above it
  // and takes no number of its own.
  const SolverCase kCases[] = {
      {"exponent alone: coefficient 1, base x", 0, 0, {"3", "", "", "", "", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot  x^{3}"},
        {"Step 1    Result", "1 \\cdot  x^{3} =  x^{3}"}}},
      {"whole power of numbers", 0, 0, {"2", "", "2", "", "3", ""}, nullptr, nullptr,
       {{"Your Input", "2 \\cdot 3^{2}"},
        {"Step 1    Calculate power", "2 \\cdot 9"},
        {"Step 2    Multiplication", "18"},
        {"Step 3    Result", "2 \\cdot 3^{2} = 18"}}},
      {"zero coefficient still evaluates the power", 0, 0, {"3", "", "0", "", "5", ""}, nullptr, nullptr,
       {{"Your Input", "0 \\cdot 5^{3}"},
        {"Step 1    Calculate power", "0 \\cdot 125"},
        {"Step 2    Multiplication", "0"},
        {"Step 3    Result", "0 \\cdot 5^{3} = 0"}}},
      {"negative exponent inverts the base", 0, 0, {"-2", "", "", "", "3", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 3^{-2}"},
        {"Step 1    Convert", "1 \\cdot \\color{#ff3333}{3^{-2}}"},
        {"", "1 \\cdot \\color{#009900}{\\left(\\frac{1}{3}\\right)^{2}}"},
        {"Step 2    Calculate power", "1 \\cdot 0.1111111111"},
        {"Step 3    Multiplication", "0.1111111111"},
        {"Step 4    Result", "1 \\cdot 3^{-2} = 0.1111111111"}}},
      {"cube root", 0, 0, {"1/3", "", "", "", "8", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 8^{\\frac{1}{3}}"},
        {"Step 1    Convert", "1 \\cdot 8^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{3}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{3}]{8^{\\color{#bf5afa}{1}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt[3]{8}"},
        {"Step 3    Extract a root", "1 \\cdot 2"},
        {"Step 4    Multiplication", "2"},
        {"Step 5    Result", "1 \\cdot 8^{\\frac{1}{3}} = 2"}}},
      {"square root has no index", 0, 0, {"1/2", "", "", "", "4", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 4^{\\frac{1}{2}}"},
        {"Step 1    Convert", "1 \\cdot 4^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{2}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{2}]{4^{\\color{#bf5afa}{1}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt{4}"},
        {"Step 3    Extract a root", "1 \\cdot 2"},
        {"Step 4    Multiplication", "2"},
        {"Step 5    Result", "1 \\cdot 4^{\\frac{1}{2}} = 2"}}},
      {"odd root of a negative number is undefined", 0, 0, {"1/3", "", "", "", "-8", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot (-8)^{\\frac{1}{3}}"},
        {"Step 1    Convert", "1 \\cdot (-8)^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{3}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{3}]{(-8)^{\\color{#bf5afa}{1}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt[3]{(-8)}"},
        {"Step 3    Extract a root", "1 \\cdot NaN"},
        {"Step 4    Multiplication", "NaN"},
        {"Step 5    Result", "1 \\cdot (-8)^{\\frac{1}{3}} = NaN"}}},
      {"zero to a negative power", 0, 0, {"-1", "", "", "", "0", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 0^{-1}"},
        {"Step 1    Convert", "1 \\cdot \\color{#ff3333}{0^{-1}}"},
        {"", "1 \\cdot \\color{#009900}{\\left(\\infty\\right)^{1}}"},
        {"Step 2    Calculate power", "1 \\cdot \\infty"},
        {"Step 3    Multiplication", "\\infty"},
        {"Step 4    Result", "1 \\cdot 0^{-1} = \\infty"}}},
      {"root of a variable", 0, 0, {"1/2", "", "3", "", "", ""}, nullptr, nullptr,
       {{"Your Input", "3 \\cdot  x^{\\frac{1}{2}}"},
        {"Step 1    Result", "3 \\cdot  x^{\\frac{1}{2}} = 3 \\cdot \\sqrt{ x}"}}},
      {"negative power of a variable", 0, 0, {"-2", "", "", "", "", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot  x^{-2}"},
        {"Step 1    Convert", "1 \\cdot \\color{#ff3333}{ x^{-2}}"},
        {"", "1 \\cdot \\color{#009900}{\\left(\\frac{1}{x}\\right)^{2}}"},
        {"Step 2    Convert", "1 \\cdot \\color{#ff3333}{\\left(\\frac{1}{x}\\right)^{2}}"},
        {"", "1 \\cdot \\color{#009900}{\\frac{1^{2}}{x^{2}}}"},
        {"Step 3    Calculate power", "1 \\cdot \\frac{\\color{#ff3333}{1^{2}}}{x^{2}}"},
        {"", "1 \\cdot \\frac{\\color{#009900}{1}}{x^{2}}"},
        {"Step 4    Result", "1 \\cdot  x^{-2} = \\frac{1}{x^{2}}"}}},
      {"reciprocal variable to a fractional power", 0, 0, {"2/3", "", "", "", "1/x", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot \\left(\\frac{1}{x}\\right)^{\\frac{2}{3}}"},
        {"Step 1    Convert", "1 \\cdot \\color{#ff3333}{\\left(\\frac{1}{x}\\right)^{\\frac{2}{3}}}"},
        {"", "1 \\cdot \\color{#009900}{\\frac{1^{\\frac{2}{3}}}{x^{\\frac{2}{3}}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\frac{\\color{#ff3333}{1^{\\frac{2}{3}}}}{x^{\\frac{2}{3}}}"},
        {"", "1 \\cdot \\frac{\\color{#009900}{1}}{x^{\\frac{2}{3}}}"},
        {"Step 3    Convert", "1 \\cdot \\frac{1}{x^{\\frac{\\color{#5774f7}{2}}{\\color{#bf5afa}{3}}}}"},
        {"", "1 \\cdot \\frac{1}{\\sqrt[\\color{#bf5afa}{3}]{x^{\\color{#5774f7}{2}}}}"},
        {"Step 4    Result", "1 \\cdot \\left(\\frac{1}{x}\\right)^{\\frac{2}{3}} = \\frac{1}{\\sqrt[3]{x^{2}}}"}}},
      {"reciprocal variable to the first power", 0, 0, {"1", "", "-1", "", "1/y", ""}, nullptr, nullptr,
       {{"Your Input", "-1 \\cdot \\left(\\frac{1}{y}\\right)^{1}"},
        {"Step 1    Calculate power", "-1 \\cdot \\color{#ff3333}{\\left(\\frac{1}{y}\\right)^{1}}"},
        {"", "-1 \\cdot \\color{#009900}{\\frac{1}{y}}"},
        {"Step 2    Result", "-1 \\cdot \\left(\\frac{1}{y}\\right)^{1} = -\\frac{1}{y}"}}},
      {"decimal exponent becomes a fraction", 0, 0, {"0.5", "", "", "", "4", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot 4^{0.5}"},
        {"Expand", "0.5 = \\frac{0.5 \\cdot 10}{1 \\cdot 10} = \\frac{5}{10}"},
        {"Cancel (math)", "\\frac{5}{10}= \\frac{5 : 5}{10 : 5} =  \\frac{1}{2}"},
        {"Modified Input", "1 \\cdot 4^{\\frac{1}{2}}"},
        {"Step 1    Convert", "1 \\cdot 4^{\\frac{\\color{#bf5afa}{1}}{\\color{#5774f7}{2}}}"},
        {"", "1 \\cdot \\sqrt[\\color{#5774f7}{2}]{4^{\\color{#bf5afa}{1}}}"},
        {"Step 2    Calculate power", "1 \\cdot \\sqrt{4}"},
        {"Step 3    Extract a root", "1 \\cdot 2"},
        {"Step 4    Multiplication", "2"},
        {"Step 5    Result", "1 \\cdot 4^{0.5} = 2"}}},
      {"constant coefficient", 0, 0, {"2", "", "π", "", "2", ""}, nullptr, nullptr,
       {{"Your Input", "\\pi \\cdot 2^{2}"},
        {"Step 1    Calculate power", "\\pi \\cdot 4"},
        {"Step 2    Multiplication", "12.5663706144"},
        {"Step 3    Result", "\\pi \\cdot 2^{2} = 12.5663706144"}}},
      {"constant base over a fraction", 0, 0, {"2", "", "1/2", "", "e", ""}, nullptr, nullptr,
       {{"Your Input", "\\frac{1}{2} \\cdot e^{2}"},
        {"Step 1    Calculate power", "\\frac{1}{2} \\cdot 7.3890560989"},
        {"Step 2    Multiplication", "3.6945280495"},
        {"Step 3    Result", "\\frac{1}{2} \\cdot e^{2} = 3.6945280495"}}},
      {"coefficient variable kept beside a variable base", 0, 0, {"2", "", "2y", "", "", ""}, nullptr, nullptr,
       {{"Your Input", "2  y \\cdot  x^{2}"},
        {"Step 1    Result", "2  y \\cdot  x^{2} = 2  y \\cdot  x^{2}"}}},
      {"power of a power", 1, 0, {"2", "3", "2", "", "3", ""}, nullptr, nullptr,
       {{"Your Input", "2 \\cdot (3^{2})^{3}"},
        {"Step 1    Convert", "2 \\cdot \\left(3^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{3}}"},
        {"", "2 \\cdot \\left(3\\right)^{\\color{#5774f7}{2} \\cdot \\color{#bf5afa}{3}}"},
        {"Multiplication", "2 \\cdot 3^{6}"},
        {"Step 2    Calculate power", "2 \\cdot 729"},
        {"Step 3    Multiplication", "1458"},
        {"Step 4    Result", "2 \\cdot (3^{2})^{3} = 1458"}}},
      {"power of a power with a negative outer exponent", 1, 0, {"2", "-1", "2", "", "3", ""}, nullptr, nullptr,
       {{"Your Input", "2 \\cdot (3^{2})^{-1}"},
        {"Step 1    Convert", "2 \\cdot \\left(3^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{-1}}"},
        {"", "2 \\cdot \\left(3\\right)^{\\color{#5774f7}{2} \\cdot \\color{#bf5afa}{\\left(-1\\right)}}"},
        {"Multiplication", "2 \\cdot 3^{-2}"},
        {"Step 2    Convert", "2 \\cdot \\color{#ff3333}{3^{-2}}"},
        {"", "2 \\cdot \\color{#009900}{\\left(\\frac{1}{3}\\right)^{2}}"},
        {"Step 3    Calculate power", "2 \\cdot 0.1111111111"},
        {"Step 4    Multiplication", "0.2222222222"},
        {"Step 5    Result", "2 \\cdot (3^{2})^{-1} = 0.2222222222"}}},
      {"power of a power with a fraction base", 1, 0, {"1/2", "4", "", "", "4/9", ""}, nullptr, nullptr,
       {{"Your Input", "1 \\cdot (\\left(\\frac{4}{9}\\right)^{\\frac{1}{2}})^{4}"},
        {"Step 1    Convert", "1 \\cdot \\left(\\left(\\frac{4}{9}\\right)^{\\color{#5774f7}{\\frac{1}{2}}}\\right)^{\\color{#bf5afa}{4}}"},
        {"", "1 \\cdot \\left(\\left(\\frac{4}{9}\\right)\\right)^{\\color{#5774f7}{\\frac{1}{2}} \\cdot \\color{#bf5afa}{4}}"},
        {"Multiplication", "1 \\cdot \\left(\\frac{4}{9}\\right)^{2}"},
        {"Step 2    Calculate power", "1 \\cdot 0.1975308642"},
        {"Step 3    Multiplication", "0.1975308642"},
        {"Step 4    Result", "1 \\cdot (\\left(\\frac{4}{9}\\right)^{\\frac{1}{2}})^{4} = 0.1975308642"}}},
      {"power of a product", 2, 0, {"2", "3", "2", "", "", ""}, nullptr, nullptr,
       {{"Your Input", "(2 \\cdot  x^{2})^{3}"},
        {"Step 1    Convert", "\\left(2 \\cdot  x^{\\color{#5774f7}{2}}\\right)^{\\color{#bf5afa}{3}}"},
        {"", "2^{\\color{#bf5afa}{3}} \\cdot  x^{\\color{#5774f7}{2} \\cdot \\color{#bf5afa}{3}}"},
        {"Multiplication", "2^{3} \\cdot  x^{6}"},
        {"Step 2    Calculate power", "8 \\cdot  x^{6}"},
        {"Step 3    Result", "(2 \\cdot  x^{2})^{3} = 8 \\cdot  x^{6}"}}},
      {"power of a product with a negative outer exponent", 2, 0, {"1", "-2", "2/3", "", "3", ""}, nullptr, nullptr,
       {{"Your Input", "(\\frac{2}{3} \\cdot 3^{1})^{-2}"},
        {"Step 1    Convert", "\\left(\\frac{2}{3} \\cdot 3^{\\color{#5774f7}{1}}\\right)^{\\color{#bf5afa}{-2}}"},
        {"", "\\left(\\frac{2}{3}\\right)^{\\color{#bf5afa}{-2}} \\cdot 3^{\\color{#5774f7}{1} \\cdot \\color{#bf5afa}{\\left(-2\\right)}}"},
        {"Multiplication", "\\left(\\frac{2}{3}\\right)^{-2} \\cdot 3^{-2}"},
        {"Step 2    Convert", "\\color{#ff3333}{\\left(\\frac{2}{3}\\right)^{-2}} \\cdot 3^{-2}"},
        {"", "\\color{#009900}{\\left(\\frac{3}{2}\\right)^{2}} \\cdot 3^{-2}"},
        {"Step 3    Calculate power", "2.25 \\cdot 3^{-2}"},
        {"Step 4    Convert", "2.25 \\cdot \\color{#ff3333}{3^{-2}}"},
        {"", "2.25 \\cdot \\color{#009900}{\\left(\\frac{1}{3}\\right)^{2}}"},
        {"Step 5    Calculate power", "2.25 \\cdot 0.1111111111"},
        {"Step 6    Multiplication", "0.25"},
        {"Step 7    Result", "(\\frac{2}{3} \\cdot 3^{1})^{-2} = 0.25"}}},
      {"exponent with a variable", 0, 0, {"x", "", "", "", "2", ""}, "inputParameterError", "aTextField", {}},
      {"exponent with a constant", 1, 0, {"2", "π", "", "", "", ""}, "inputParameterError", "bTextField", {}},
      {"base with a factor", 0, 0, {"2", "", "", "", "3/x", ""}, "inputParameterError", "xTextField", {}},
      {"base with a divisor", 0, 0, {"2", "", "", "", "x/3", ""}, "inputParameterError", "xTextField", {}},
      {"base with a coefficient", 1, 0, {"2", "2", "", "", "2x", ""}, "inputParameterError", "xTextField", {}},
      {"negated variable base", 0, 0, {"2", "", "", "", "-x", ""}, "inputParameterError", "xTextField", {}},
      {"coefficient variable beside a numeric base", 0, 0, {"2", "", "y", "", "2", ""}, "variableInCoefficientWithNumberBase", "c1TextField", {}},
      {"coefficient variable in a power of a product", 2, 0, {"2", "2", "y", "", "", ""}, "inputParameterError", "c1TextField", {}},
      {"used field without a numerator", 1, 0, {"2", "()", "", "", "", ""}, "inputParameterError", "bTextField", {}},
      {"missing second exponent", 1, 0, {"2", "", "", "", "", ""}, "notEnoughInputValues", "bTextField", {}},
  };
  // The rows run one after another on the same operation_ and output_, so a row also fails if
  // something left by an earlier calculation leaks into its steps. An ASSERT inside check() leaves
  // only that call, and the remaining rows still run. The last rows expect an error key plus the
  // one field to blame: a variable or constant in an exponent, a base such as 3/x, x/3, 2x or -x,
  // or a missing second exponent. Their steps are empty because check() returns before comparing
  // any.
  for (const SolverCase& c : kCases) check(c);
}

// Placeholder numbers are the positions in SolverCase::texts: %0 and %1 are the exponents, %2 and
// %3 the coefficients, %4 and %5 the bases. Reordering the fields would therefore put typed values
// in the wrong places of the formula. The first argument is the kind, the second the operator
// index, where 1 is minus, 2 is times and 3 is division.
TEST_F(SolverTest, ExpressionTemplates) {
  // Kind 3 uses %4 twice because both terms share one base. Division needs brackets around each
  // term: read from left to right, a bare 2·x^3 : 4·x^2 would divide by 4 only and then multiply
  // by x^2.
  EXPECT_EQ(QuexPellor::expressionTemplate(3, 3),
            "\\left(%2 \\cdot %4^{%0}\\right) : \\left(%3 \\cdot %4^{%1}\\right)");
  // A product gives the same value however it is grouped, so the brackets of the division form are
  // not needed.
  EXPECT_EQ(QuexPellor::expressionTemplate(3, 2), "%2 \\cdot %4^{%0} \\cdot %3 \\cdot %4^{%1}");
  // Kind 4 differs from kind 3 in its second base, %5, so the two powers can have different bases.
  EXPECT_EQ(QuexPellor::expressionTemplate(4, 1), "%2 \\cdot %4^{%0} - %3 \\cdot %5^{%1}");
  // Here the outer exponent covers the power but not the coefficient. With c=2, x=3, a=2 and b=3
  // this is 2·9^3 = 1458.
  EXPECT_EQ(QuexPellor::expressionTemplate(1, 0), "%2 \\cdot (%4^{%0})^{%1}");
  // The coefficient is inside the brackets and is raised as well. The same numbers as for kind 1
  // now give (2·9)^3 = 5832.
  EXPECT_EQ(QuexPellor::expressionTemplate(2, 0), "(%2 \\cdot %4^{%0})^{%1}");
  EXPECT_EQ(QuexPellor::expressionTemplate(5, 0), "");
}

// termLatex takes both digits by reference and rewrites them when the exponent is negative, so a
// caller that still needs the old values has to pass copies. The calls below depend on their
// order: x and minusTwo are named to make that change visible, while the other calls use fresh
// digits that may be thrown away.
TEST_F(SolverTest, TermLatexChangesNegativePowersInPlace) {
  QuexPellor solver(operation_, output_);
  // Builds the digit 1/1 with x to the first power in its numerator. Each call returns a new one,
  // so a rewrite by termLatex cannot carry over into a later expectation.
  auto variable = [] {
    DigitRef x = Digit::make(1, 1);
    x->zVariable = "x";
    x->powerOfZVariable = 1;
    return x;
  };
  DigitRef x = variable();
  // The exponent 1/2 gives a root without an index, and the inner power 1 is dropped as well. x
  // must come out unchanged, because the next call uses it again.
  EXPECT_EQ(solver.termLatex(*x, *Digit::make(1, 2)), " \\sqrt{ x}");
  DigitRef minusTwo = Digit::make(-2, 1);
  // For x^-2 the base is inverted and the sign of the exponent flipped, giving 1/x^2. Both changes
  // are made in the arguments themselves, as the next two expectations show.
  EXPECT_EQ(solver.termLatex(*x, *minusTwo), "\\frac{1}{ x^{2}}");
  // The variable has moved to the denominator side: x now stands for 1/x.
  EXPECT_EQ(x->nVariable, "x");
  // The numerator of the exponent went from -2 to 2, so rendering the same pair again would no
  // longer start from a negative power.
  EXPECT_EQ(minusTwo->z, 2.0);
  // A fresh variable is needed because x is a reciprocal by now. The exponent 2/3 splits into root
  // index 3 and inner power 2.
  EXPECT_EQ(solver.termLatex(*variable(), *Digit::make(2, 3)), " \\sqrt[3]{ x^{2}}");
  // A fraction needs brackets under an exponent, or the 3 would seem to belong to one part of it
  // only.
  EXPECT_EQ(solver.termLatex(*Digit::make(2, 3), *Digit::make(3, 1)),
            " \\left(\\frac{2}{3}\\right)^{3}");
  // An exponent of 1 is not written, and without it the brackets go too.
  EXPECT_EQ(solver.termLatex(*Digit::make(2, 3), *Digit::make(1, 1)), " \\frac{2}{3}");
  // Only the notation is produced here: 5^3 stays a power under the root and is not worked out to
  // 125.
  EXPECT_EQ(solver.termLatex(*Digit::make(5, 1), *Digit::make(3, 2)), " \\sqrt{5^{3}}");
  // Rendering a term must not add to the step list, even though the solver holds the same output_
  // that collects the steps of a calculation.
  EXPECT_TRUE(output_.solutionSteps.empty());
}

}  // namespace
}  // namespace engine
