/*
 * Checks how numbers and terms are turned into text, from plain decimals up to LaTeX fractions
 * with constants and variables. Tables of values and exact texts fix the wording, and sweeps over
 * many magnitudes compare the texts with an independent source: the value read back, the C
 * library's printf or ICU's number formatter. The layers build on one another, so a change in how
 * a decimal is rounded also changes the texts of fractions and powers. Spaces count in the
 * expected texts, doubled ones included.
 */
#include "engine/LatexFormat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>

namespace engine {
namespace {

// The case tables hold pointers to these two lists, so the lists have to outlive the tables.
const std::vector<NaturalConstant> kNone;
const std::vector<NaturalConstant> kPi = {piConstant()};

TEST(LatexFormat, PlainDecimalText) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // Exact halves go to the even digit: 0.125 gives 0.12, 0.375 gives 0.38, -2.5 gives -2 and 3.5
  // gives 4. Trailing zeros are dropped, so 0.1 + 0.2 at ten digits is 0.3. A value too small for
  // the digits asked for becomes 0.
  const Case kCases[] = {
      {1234.5, 10, "1234.5"},
      {2, 10, "2"},
      {-0.125, 2, "-0.12"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {1.0 / 3.0, 10, "0.3333333333"},
      {2.0 / 3.0, 10, "0.6666666667"},
      {1234567.1, 10, "1234567.1"},
      {1e12, 10, "1000000000000"},
      {1e20, 10, "100000000000000000000"},
      {123456789.123, 2, "123456789.12"},
      {0.1 + 0.2, 10, "0.3"},
      {1e-10, 10, "0.0000000001"},
      {1e-11, 10, "0"},
      {-2.5, 0, "-2"},
      {3.5, 0, "4"},
      {5e15, 10, "5000000000000000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plainDecimalText(c.value, c.digits), c.text);
  }
  EXPECT_EQ(plainDecimalText(std::nan(""), 10), "NaN");
}

TEST(LatexFormat, FormatNumberLatex) {
  struct Case {
    double value;
    const char* suffix;
    const std::vector<NaturalConstant>* constants;
    const char* variable;
    // In these cases the flag matters for large numbers: 2e12 is written in scientific form with
    // it and in full without it. The tiny 5e-11 is scientific either way.
    bool showsInfinity;
    // Negative numbers are bracketed unless this is set. It also shortens a factor of -1 before a
    // variable: (-1) x becomes -x.
    bool omitsParentheses;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A factor of 1 vanishes before a constant or a variable. A factor of -1 leaves just its sign
  // before π, even in brackets.
  const Case kCases[] = {
      {0.0, "", &kNone, "", true, false, "0"},
      {-0.0, "", &kNone, "", true, false, "0"},
      // Finite numbers beyond the plain range are written as they are.
      {0.00000000005, "", &kNone, "", true, false, "5 \\cdot 10^{-11}"},
      {0.00000000005, "", &kNone, "", false, false, "5 \\cdot 10^{-11}"},
      {-0.00000000005, "", &kNone, "x", true, false, "(-5 \\cdot 10^{-11}) x"},
      {1e-10, "", &kNone, "", true, false, "0.0000000001"},
      {2e12, "", &kNone, "", true, false, "2 \\cdot 10^{12}"},
      {2e12, "", &kNone, "", false, false, "2000000000000"},
      {1e12, "", &kNone, "", true, false, "1000000000000"},
      {-2e12, "", &kNone, "", true, false, "(-2 \\cdot 10^{12})"},
      {-3e15, "", &kNone, "", true, true, "-3 \\cdot 10^{15}"},
      {-3e15, "", &kPi, "", true, false, "(-3 \\cdot 10^{15}\\pi)"},
      {8.192e16, "", &kNone, "x", true, false, "8.192 \\cdot 10^{16} x"},
      // Only a true infinity is infinite.
      {-inf, "", &kNone, "", true, false, "-\\infty"},
      {inf, "", &kNone, "", true, false, "\\infty"},
      {std::nan(""), "", &kNone, "", true, false, "NaN"},
      {-2.5, "", &kNone, "", true, false, "(-2.5)"},
      {-2.5, "", &kNone, "", true, true, "-2.5"},
      {-1, "", &kPi, "", true, false, "(-\\pi)"},
      {-2, "", &kPi, "", true, false, "(-2\\pi)"},
      {1, "", &kPi, "", true, false, "\\pi"},
      {3, "", &kPi, "", true, false, "3\\pi"},
      {1, "", &kNone, "x", true, false, "x"},
      {-1, "", &kNone, "x", true, true, "-x"},
      {-1, "", &kNone, "x", true, false, "(-1) x"},
      {3, "", &kNone, "x", true, false, "3 x"},
      {3, "cm", &kNone, "x", true, false, "3 x cm"},
      {2.5, "cm", &kNone, "", true, false, "2.5 cm"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatNumberLatex(c.value, c.suffix, *c.constants, c.variable, 10, c.showsInfinity,
                                c.omitsParentheses),
              c.text);
  }
}

// The number a plain or scientific LaTeX text stands for.
double readBack(const std::string& text) {
  // The marker is 11 characters long. In 8.192 \cdot 10^{16} it starts at 5 and the text has 19
  // characters, so the exponent starts at 16 and is 19 - 5 - 12 = 2 long, which drops the closing
  // brace. The parts join to 8.192e16 for strtod.
  const size_t dot = text.find(" \\cdot 10^{");
  if (dot == std::string::npos) return std::strtod(text.c_str(), nullptr);
  const std::string exponent = text.substr(dot + 11, text.size() - dot - 12);
  return std::strtod((text.substr(0, dot) + "e" + exponent).c_str(), nullptr);
}

TEST(LatexFormat, ScientificFormBeyondThePlainRange) {
  // The smallest and largest positive doubles, to show that neither end of the range breaks the
  // conversion.
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    double value;
    const char* text;
  };
  const Case kCases[] = {
      {8.192e16, "8.192 \\cdot 10^{16}"},
      {-8.192e16, "-8.192 \\cdot 10^{16}"},
      {1.7813e-13, "1.7813 \\cdot 10^{-13}"},
      {1e-30, "1 \\cdot 10^{-30}"},
      {2e12, "2 \\cdot 10^{12}"},
      // Ten fraction digits in the mantissa, rounded half to even, and a
      // mantissa that rounds up to 10 carries into the exponent.
      {1.23456789012345e20, "1.2345678901 \\cdot 10^{20}"},
      {9.999999999996e15, "1 \\cdot 10^{16}"},
      {1.00000000005e-11, "1 \\cdot 10^{-11}"},
      {1.00000000015e-11, "1.0000000002 \\cdot 10^{-11}"},
      {largest, "1.7976931349 \\cdot 10^{308}"},
      {tiny, "5 \\cdot 10^{-324}"},  // its shortest digits
      // The plain range, edges included.
      {1e12, "1000000000000"},
      {-1e12, "-1000000000000"},
      {1.5e-10, "0.0000000002"},
      {1e-10, "0.0000000001"},
      {0.0, "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimalLatex(c.value, 10), c.text);
  }
  EXPECT_EQ(decimalLatex(1e300, 2), "1 \\cdot 10^{300}");
  // 123.456 lies within the plain range; this function uses the scientific form regardless, while
  // decimalLatex chooses between the two.
  EXPECT_EQ(scientificLatex(123.456, 2), "1.23 \\cdot 10^{2}");
  // Read back, every text is the value to its printed precision: ten
  // fraction digits of the number, or of the mantissa.
  for (double v = 1e-300; v < 1e300; v *= 7.3) {
    const std::string text = decimalLatex(v, 10);
    // An e would mean that a printf style exponent had slipped into the LaTeX.
    ASSERT_EQ(text.find('e'), std::string::npos) << text;
    // Rounding at the tenth fraction digit is off by at most 0.5e-10. For larger numbers the error
    // of the mantissa grows with the power of ten, so the bound is scaled by v. The small excess
    // over 0.5 allows for the arithmetic of the check itself.
    EXPECT_LE(std::fabs(readBack(text) - v), std::max(1.0, v) * 0.5000001e-10) << text;
  }
}

TEST(LatexFormat, SignificantLatexKeepsTheValueOfPrintfGWithoutItsExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Six significant digits are kept, then written out in full where the size allows: 1234567.5 is
  // 1.23457e+06 in %g and appears as 1234570. Beyond the plain range the same digits go before a
  // power of ten.
  const Case kCases[] = {
      {1e6, "1000000"},
      {1234567.5, "1234570"},
      {0.123456, "0.123456"},
      {0.1234567, "0.123457"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {4.35e-7, "0.000000435"},
      {1.23456789e-11, "1.23457 \\cdot 10^{-11}"},
      {1e21, "1 \\cdot 10^{21}"},
      {-3e15, "-3 \\cdot 10^{15}"},
      {inf, "\\infty"},
      {-inf, "-\\infty"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(significantLatex(c.value), c.text);
  }
  for (double magnitude = 1e-300; magnitude < 1e300; magnitude *= 9.1) {
    for (double v : {magnitude, -magnitude}) {
      const std::string g = printfG(v), text = significantLatex(v);
      ASSERT_EQ(text.find('e'), std::string::npos) << text;
      // No tolerance is needed: both texts carry the same rounded digits, so they must read back
      // as the same double.
      EXPECT_EQ(readBack(text), std::strtod(g.c_str(), nullptr)) << g << " " << text;
    }
  }
}

// Builds a term for the tables below. A variable gets power 1 unless another is given; without a
// variable the power is set to 0, so a default of 1 is not left on a term that has none.
DigitRef term(double z, double n, const char* zVar = "", double zPower = 1,
              const char* nVar = "", double nPower = 1) {
  DigitRef d = Digit::make(z, n);
  d->zVariable = zVar;
  d->powerOfZVariable = *zVar ? zPower : 0;
  d->nVariable = nVar;
  d->powerOfNVariable = *nVar ? nPower : 0;
  return d;
}

TEST(LatexFormat, DigitLatex) {
  struct Case {
    DigitRef digit;
    // automatic puts brackets around a negative result, yes puts them around any result, and no
    // leaves them out.
    Parentheses parentheses;
    // Keeps a denominator of 1 visible: 5 becomes \frac{5}{1}.
    bool forcesFraction;
    // Leaves the signs where they stand in the fraction. Otherwise they are merged in front: 3/-4
    // is shown as minus 3/4, and -3/-4 as 3/4.
    bool keepsSigns;
    const char* text;
  };
  // Constants are not parameters of term, so terms that contain π are completed here, before the
  // table takes references to them.
  DigitRef piX = term(1, 1, "x");
  piX->zConstants = kPi;
  DigitRef overPi = term(2, 3);
  overPi->nConstants = kPi;
  DigitRef minusPi = term(-1, 1);
  minusPi->zConstants = kPi;
  // A numerator of 0 is shown as 0 without its denominator, and a denominator of 0 as infinity
  // with the sign of the numerator. A term with a variable just in the denominator keeps its
  // number in front, as in 3 \frac{1}{x}.
  const Case kCases[] = {
      {term(-3, 4), Parentheses::automatic, false, false, "\\left(-\\frac{3}{4}\\right)"},
      {term(3, -4), Parentheses::automatic, false, false, "\\left(-\\frac{3}{4}\\right)"},
      {term(-3, -4), Parentheses::automatic, false, false, "\\frac{3}{4}"},
      {term(-3, 4), Parentheses::no, false, true, "\\frac{-3}{4}"},
      {term(3, -4), Parentheses::no, false, true, "\\frac{3}{-4}"},
      {term(5, 1), Parentheses::no, false, false, "5"},
      {term(5, 1), Parentheses::no, true, false, "\\frac{5}{1}"},
      {term(5, 1), Parentheses::yes, false, false, "\\left(5\\right)"},
      {piX, Parentheses::no, false, false, "\\pi  x"},
      {term(-1, 1, "x"), Parentheses::no, false, false, "- x"},
      {term(1, 1, "x", 2), Parentheses::no, false, false, " x^{2.0}"},
      {term(1, 3), Parentheses::no, false, false, "\\frac{1}{3}"},
      {term(0.5, 1), Parentheses::no, false, false, "0.5"},
      {overPi, Parentheses::no, false, false, "\\frac{2}{3\\pi}"},
      {minusPi, Parentheses::automatic, false, false, "\\left(-\\pi\\right)"},
      {term(1, 1, "", 1, "x"), Parentheses::no, false, false, "\\frac{1}{x}"},
      {term(3, 1, "", 1, "x"), Parentheses::no, false, false, "3 \\frac{1}{x}"},
      {term(0, 7), Parentheses::no, false, false, "0"},
      {term(1e-11, 1), Parentheses::no, false, false, "1 \\cdot 10^{-11}"},
      {term(1, 3e13), Parentheses::no, false, false, "\\frac{1}{3 \\cdot 10^{13}}"},
      {term(2e12, 1), Parentheses::automatic, false, false, "2 \\cdot 10^{12}"},
      {term(-2e12, 1), Parentheses::automatic, false, false, "\\left(-2 \\cdot 10^{12}\\right)"},
      {term(-3e15, 1), Parentheses::no, false, true, "-3 \\cdot 10^{15}"},
      {term(1, 0), Parentheses::automatic, false, false, "\\infty"},
      {term(-1, 0), Parentheses::automatic, false, false, "\\left(-\\infty\\right)"},
      // Denominators are shown to the six significant digits of "%g" ...
      {term(1, 1234.5678), Parentheses::no, false, false, "\\frac{1}{1234.57}"},
      // ... except where "%g" would switch to exponent form.
      {term(1, 1234567), Parentheses::no, false, false, "\\frac{1}{1234567}"},
      {term(1, 0.00005), Parentheses::no, false, false, "\\frac{1}{0.00005}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digitLatex(*c.digit, "", c.parentheses, c.forcesFraction, c.keepsSigns, 10), c.text);
  }
  // The suffix goes outside the brackets.
  EXPECT_EQ(digitLatex(*term(2, 3), "cm", Parentheses::yes, false, false, 10),
            "\\left(\\frac{2}{3}\\right) cm");
  EXPECT_EQ(digitLatex(*term(1, 3), "", Parentheses::no, false, false, 2), "\\frac{1}{3}");
  EXPECT_EQ(digitLatex(*term(0.125, 1), "", Parentheses::no, false, false, 2), "0.12");
}

TEST(LatexFormat, PowerBasesStandInBracketsWhereTheyAreProducts) {
  EXPECT_EQ(powerBaseLatex(*term(20, 1), "20"), "20");
  // A number in scientific form is a product, so an exponent written after it would apply to the
  // 10 alone. A plain 20 needs no brackets.
  EXPECT_EQ(powerBaseLatex(*term(8.192e16, 1), "8.192 \\cdot 10^{16}"), "(8.192 \\cdot 10^{16})");
  EXPECT_EQ(powerBaseLatex(*term(-8.192e16, 1), "-8.192 \\cdot 10^{16}"),
            "(-8.192 \\cdot 10^{16})");
  EXPECT_EQ(powerBaseLatex(*term(1, 3e13), "\\frac{1}{3 \\cdot 10^{13}}"),
            "\\left(\\frac{1}{3 \\cdot 10^{13}}\\right)");
}

TEST(LatexFormat, FractionPartsLatex) {
  // The numeric factor is not part of this text, so a term without variables has nothing to show.
  EXPECT_FALSE(fractionPartsLatex(*term(2, 1)));
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "x", 2)), " x^{2.0}");
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "x", 1)), " x");
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "x", 2, "y", 1)), "\\frac{x^{2.0}}{y}");
  // With a variable below the line alone, a 1 fills the numerator.
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "", 1, "y", 0.5)), "\\frac{1}{y^{0.5}}");
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "x", -3)), " x^{-3.0}");
  EXPECT_EQ(fractionPartsLatex(*term(1, 1, "x", 0.00001)), " x^{0.00001}");
}

TEST(LatexFormat, CancellingTexts) {
  // The factor first expands the reduced term and is then shown as the divisor: 2 · 4 = 8 over 3 ·
  // 4 = 12, both divided by 4, gives 2/3 again.
  EXPECT_EQ(reduceFractionLatex(*term(2, 3), 4), "\\frac{8 : 4}{12  : 4} = \\frac{2}{3}");
  // Dividing by 1 changes nothing, so no text is made.
  EXPECT_FALSE(reduceFractionLatex(*term(2, 3), 1));
  EXPECT_EQ(reduceFractionLatex(*term(1, 1000), 2000),
            "\\frac{2000 : 2000}{2000000  : 2000} = \\frac{1}{1000}");
  // The expanded denominator 3e12 is past the plain range, whereas the reduced 1e12 is its last
  // value and is still written in full.
  EXPECT_EQ(reduceFractionLatex(*term(1, 1e12), 3),
            "\\frac{3 : 3}{3 \\cdot 10^{12}  : 3} = \\frac{1}{1000000000000}");

  // Here the term is given unreduced and the division is written down but not carried out.
  EXPECT_EQ(digitFractionLatex(*term(6, 8), {}, 2), "\\frac{6 : 2}{8 : 2}");
  EXPECT_EQ(digitFractionLatex(*term(-4, -6), {}, -2), "\\frac{(-4) : (-2)}{(-6) : (-2)}");
  DigitRef piOverPi = term(2, 4, "x");
  piOverPi->zConstants = kPi;
  piOverPi->nConstants = kPi;
  // The constants common to both parts join the divisor, so 2π and 4π are both divided by 2π. The
  // variable stays outside the fraction.
  EXPECT_EQ(digitFractionLatex(*piOverPi, kPi, 2), "\\frac{2\\pi : 2\\pi}{4\\pi : 2\\pi} x");
  // A divisor in scientific form divides as a whole.
  EXPECT_EQ(digitFractionLatex(*term(4e12, 6e12), {}, 2e12),
            "\\frac{4 \\cdot 10^{12} : (2 \\cdot 10^{12})}{6 \\cdot 10^{12} : (2 \\cdot 10^{12})}");
}

TEST(LatexFormat, PrintfG) {
  EXPECT_EQ(printfG(1e6), "1e+06");
  EXPECT_EQ(printfG(0.123456), "0.123456");
  EXPECT_EQ(printfG(0.1234567), "0.123457");
  EXPECT_EQ(printfG(-2.5), "-2.5");
  // The same text as printf's, across magnitudes and roundings.
  const double kValues[] = {0.0,    -0.0,     1,         -7,       999999,    1e6,   1234567.5,
                            0.0001, 0.00001,  1.0 / 3,   2.0 / 3,  1e-300,    1e300, 123456.5,
                            0.5,    100000.5, -0.000123, 9.9999995, 2.0000005, 1e21, 4.35e-7};
  for (double v : kValues) {
    char buffer[64];
    // The C library's own output is the reference, so the list can grow without working out texts
    // by hand. The buffer is ample for six digits, a sign and an exponent.
    std::snprintf(buffer, sizeof buffer, "%g", v);
    EXPECT_EQ(printfG(v), buffer) << v;
  }
}

}  // namespace
}  // namespace engine

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <random>

namespace engine {
namespace {

// ICU's number formatter, en_US, at most `digits` fraction digits, half to
// even, no grouping: the texts the engine's decimals have always had.
std::string icuText(double value, int digits, bool scientific) {
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale("en_US"))
                       .precision(icu::number::Precision::maxFraction(digits))
                       .roundingMode(UNUM_ROUND_HALFEVEN)
                       .grouping(UNUM_GROUPING_OFF);
  if (scientific) formatter = formatter.notation(icu::number::Notation::scientific());
  std::string text;
  formatter.formatDouble(value, status).toString(status).toUTF8String(text);
  // The formatter calls pass the status along, so one check at the end covers them. It is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(U_SUCCESS(status));
  // Infinity has no E to split at, so it is returned as ICU writes it.
  if (!scientific || !std::isfinite(value)) return text;
  const std::size_t e = text.find('E');
  // ICU writes 8.192E16; the parts before and after the E are put into the engine's form 8.192
  // \cdot 10^{16}.
  return text.substr(0, e) + " \\cdot 10^{" + text.substr(e + 1) + "}";
}

// Whole numbers, halves at the rounding digit (2.675 reads as its shortest
// digits), carries through nines, zeros of either sign, values that round
// to zero, the extremes, and a spread of random values of every magnitude.
TEST(LatexFormat, DecimalTextsAreTheNumberFormattersWithoutIt) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0, -0.0, 1, -1, 7, 1e6, -123456789, 4503599627370496.0, 9007199254740991.0,
                                9007199254740993.0, 1e20, 1.2345678901234567e20, 0.125, -0.125, 0.375, 2.675,
                                1.005, 0.5, 1.5, 2.5, -2.5, 9.5, 0.05, 0.15, 0.25, 1.00000000005e-11, 9.9999999999996,
                                999.9999999999999, 0.0001, -0.0001, 1e-11, -1e-11, 0.1 + 0.2, 1.0 / 3, 2.0 / 3,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(), inf, -inf};
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 random(124);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 3000; ++i) {
    // The exponent is drawn evenly, not the number itself; otherwise nearly all values would lie
    // close to the upper end.
    const double magnitude = std::pow(10.0, exponent(random));
    values.push_back(i % 2 ? magnitude : -magnitude);
    // A half at some digit: a few digits, then a 5.
    values.push_back(std::round(magnitude * 1000) / 1000 + 0.0005);
  }
  for (double v : values) {
    // Seventeen significant digits are enough to identify a double exactly.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << v);
    // The scientific form only where the engine writes it, beyond the plain
    // range: within it ICU gives 999.9999999999999 at twenty digits as
    // 0.09999999999999999E4.
    const bool beyond = !(std::fabs(v) >= 1e-10 && std::fabs(v) <= 1e12);
    // Twenty digits is more than a double can hold, which tests that no invented digits follow the
    // shortest ones.
    for (int digits : {0, 1, 2, 3, 10, 20}) {
      // ASSERT stops at the first difference; with thousands of values one rounding fault would
      // otherwise flood the output.
      ASSERT_EQ(plainDecimalText(v, digits), icuText(v, digits, false)) << digits;
      if (beyond) {
        ASSERT_EQ(scientificLatex(v, digits), icuText(v, digits, true)) << digits;
      }
    }
  }
}

TEST(LatexFormat, ShortestTextReadsBackAsTheValue) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a .0 and the sign of zero is kept. The form changes to an exponent between
  // 0.0001 and 0.00001 at the small end, and above 1e15 at the large end.
  const Case kCases[] = {
      {2, "2.0"},         {-0.0, "-0.0"},     {0.5, "0.5"},     {0.1 + 0.2, "0.30000000000000004"},
      {1e-4, "0.0001"},   {1e-5, "1e-05"},    {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9.007199254740992e+15"},            {-1.5e300, "-1.5e+300"},
  };
  for (const Case& c : kCases) EXPECT_EQ(shortestText(c.value), c.text);
  // These are plain words, unlike the NaN and \infty of the LaTeX functions.
  EXPECT_EQ(shortestText(std::nan("")), "nan");
  EXPECT_EQ(shortestText(-std::numeric_limits<double>::infinity()), "-inf");
  std::mt19937_64 random(124);
  for (int i = 0; i < 1000; ++i) {
    // Random bits fill the sign and the fraction, while the 11 exponent bits are cleared and set
    // to a number from 1 to 2046. That leaves out 0, which holds zero and the subnormals, and
    // 2047, which holds infinity and NaN; a NaN would fail the comparison even with itself.
    const double v = std::bit_cast<double>((random() & ~(0x7ffull << 52)) | ((random() % 2046 + 1) << 52));
    EXPECT_EQ(std::strtod(shortestText(v).c_str(), nullptr), v);
  }
}

}  // namespace
}  // namespace engine
