/*
 * Runs fraction arithmetic on small hand-picked terms and on random ones, checking both the
 * resulting term and the LaTeX text of the steps that lead to it. Tables of cases drive the four
 * operations and the cancelling of a fraction, while a random run compares results with exact
 * integer fractions. The fixture's operation object is shared by all rows of a test and carries
 * state between calls, so each loop sets the fraction mode before it calculates. A separate table
 * covers decimal rounding and its approximate flag.
 */
#include "engine/QuexMathOperation.h"

#include "engine/QuexStringOutput.h"

#include "ExactRational.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>

namespace engine {
namespace {

// Builds z/n with optional constants on either part. The numerator here is always present, so
// cases that need a missing one call Digit::make with nullopt themselves.
DigitRef term(double z, double n, std::vector<NaturalConstant> zc = {},
              std::vector<NaturalConstant> nc = {}) {
  DigitRef d = Digit::make(z, n);
  d->zConstants = std::move(zc);
  d->nConstants = std::move(nc);
  return d;
}

// Writes the variables into the digit it is given and returns that same digit, so it should be
// handed a fresh term, not one used elsewhere. Leaving out the last two arguments gives a term
// with a variable in the numerator only.
DigitRef withVariable(DigitRef d, const char* zVar, double power, const char* nVar = "",
                      double nPower = 0) {
  d->zVariable = zVar;
  d->powerOfZVariable = power;
  d->nVariable = nVar;
  d->powerOfNVariable = nPower;
  return d;
}

// The order matters: the random test turns i % 4 into an Op and passes the Op's number on to the
// exact combine, so 0 to 3 must stay add, subtract, multiply, divide.
enum class Op { add, subtract, multiply, divide };

struct Case {
  const char* name;
  Op op;
  DigitRef a, b;
  bool withFraction;
  DigitRef expected;  // null: refused
  // A nullopt here is itself an expectation: that step must be absent from the result, not merely
  // left unchecked.
  std::optional<std::string> first, second;
};

class QuexMathOperationTest : public ::testing::Test {
 protected:
  // Division passes false as its last argument, so table rows test the form that shows steps as
  // fractions or plain quotients. The random test calls divide directly to cover true.
  OperationResult run(Op op, const Digit& a, const Digit& b) {
    switch (op) {
      case Op::add: return operation_.add(a, b);
      case Op::subtract: return operation_.subtract(a, b);
      case Op::multiply: return operation_.multiply(a, b);
      case Op::divide: return operation_.divide(a, b, false);
    }
    return {};
  }

  // Must stay declared before operation_, because members are constructed in order of declaration
  // and operation_ is built from this object.
  QuexStringOutput output_;
  QuexMathOperation operation_{output_};
};

TEST_F(QuexMathOperationTest, OperationsTable) {
  const NaturalConstant pi = piConstant(), e = eulerConstant();
  // In the first row 1/2 + 1/3 is widened to 3/6 + 2/6 in the first step and added to 5/6 in the
  // second. With equal denominators there is nothing to widen, so only the second step is filled.
  // Products use the steps differently: 2/3 times 3/4 gives 6/12 in the first, and the second
  // appears only because 6 cancels, leaving 1/2.
  const Case kCases[] = {
      {"unlike denominators", Op::add, term(1, 2), term(1, 3), true, term(5, 6),
       "\\frac{1 \\cdot 3}{2  \\cdot 3} + \\frac{1 \\cdot 2}{3  \\cdot 2} = \\frac{3}{6  } + "
       "\\frac{2}{6}",
       "\\frac{3}{6} + \\frac{2}{6} = \\frac{5}{6}"},
      {"equal denominators", Op::add, term(1, 5), term(2, 5), true, term(3, 5), std::nullopt,
       "\\frac{1}{5} + \\frac{2}{5} = \\frac{3}{5}"},
      {"plain sum", Op::add, term(2, 1), term(3, 1), false, term(5, 1), std::nullopt,
       "{2} + {3} = {5}"},
      {"sum to zero", Op::add, term(2, 1), term(-2, 1), false, term(0, 1), std::nullopt,
       "{2} + {-2} = {0}"},
      {"negative denominator normalised after the step", Op::add, term(1, -2), term(1, -2), true,
       term(-2, 2), std::nullopt, "\\frac{1}{-2} + \\frac{1}{-2} = \\frac{2}{-2}"},
      {"equal constants kept", Op::add, term(1, 1, {pi}), term(2, 1, {pi}), false,
       term(3, 1, {pi}), std::nullopt, "{1} + {2} = {3}"},
      {"different constants multiplied in", Op::add, term(1, 1, {pi}), term(2, 1), false,
       term(5.141592653589793, 1), std::nullopt, "{3.14159} + {2} = {5.14159}"},
      {"zero takes the other's constants", Op::add, term(0, 1), term(2, 1, {pi}, {e}), false,
       term(2, 1, {pi}, {e}), std::nullopt, "{0} + {2} = {2}"},
      {"difference", Op::subtract, term(1, 2), term(1, 3), true, term(1, 6),
       "\\frac{1 \\cdot 3}{2  \\cdot 3} - \\frac{1 \\cdot 2}{3  \\cdot 2} = \\frac{3}{6  } - "
       "\\frac{2}{6}",
       "\\frac{3}{6} - \\frac{2}{6} = \\frac{1}{6}"},
      {"plain difference", Op::subtract, term(2, 1), term(5, 1), false, term(-3, 1), std::nullopt,
       "{2} - {5} = {-3}"},
      {"like variables", Op::add, withVariable(term(2, 1), "x", 2, "y", 1),
       withVariable(term(3, 1), "x", 2, "y", 1), false,
       withVariable(term(5, 1), "x", 2, "y", 1), std::nullopt, "{2} + {3} = {5}"},
      {"unlike variables refused", Op::add, withVariable(term(1, 1), "x", 1),
       withVariable(term(1, 1), "x", 2), false, nullptr, std::nullopt, std::nullopt},
      {"missing numerator refused", Op::subtract, Digit::make(std::nullopt, 1), term(1, 1), false,
       nullptr, std::nullopt, std::nullopt},
      {"product cancelled", Op::multiply, term(2, 3), term(3, 4), true, term(1, 2),
       "\\frac{2  \\cdot 3}{3  \\cdot 4} = \\frac{6}{12}",
       "\\frac{6 : 6}{12  : 6} = \\frac{1}{2}"},
      {"plain product", Op::multiply, term(-2, 1), term(3, 1), false, term(-6, 1),
       "-2  \\cdot 3 = -6", std::nullopt},
      {"product sign moved up", Op::multiply, term(1, -2), term(3, 5), true, term(-3, 10),
       "\\frac{1  \\cdot 3}{-2  \\cdot 5} = \\frac{-3}{10}", std::nullopt},
      {"zero product", Op::multiply, term(0, 1), term(3, 4), true, term(0, 1),
       "0 \\cdot \\frac{3}{4} = 0", std::nullopt},
      {"product keeps denominator constants", Op::multiply, term(2, 1, {}, {pi}), term(3, 1), true,
       term(6, 1, {}, {pi}), "\\frac{2  \\cdot 3}{1  \\cdot 1} = \\frac{6}{1}", std::nullopt},
      {"product joins constants", Op::multiply, term(2, 1, {pi}), term(3, 1, {e}), false,
       term(6, 1, {pi, e}), "2  \\cdot 3 = 6", std::nullopt},
      {"product cancels a shared constant", Op::multiply, term(2, 1, {pi}), term(3, 1, {}, {pi}),
       false, term(6, 1), "2  \\cdot 3 = 6", std::nullopt},
      {"product keeps one side's variable power", Op::multiply, withVariable(term(2, 1), "x", 2),
       term(3, 1), false, withVariable(term(6, 1), "x", 2), "2  \\cdot 3 = 6", std::nullopt},
      {"product adds powers", Op::multiply, withVariable(term(1, 1), "x", 2),
       withVariable(term(1, 1), "x", 3), false, withVariable(term(1, 1), "x", 5),
       "1  \\cdot 1 = 1", std::nullopt},
      {"plain quotient", Op::divide, term(6, 1), term(3, 1), false, term(2, 1), "6 : 3 = 2",
       std::nullopt},
      {"plain quotient of fractions uses their values", Op::divide, term(1, 2), term(1, 4), false,
       term(2, 1), "0.5 : 0.25 = 2", std::nullopt},
      // Numbers beyond printf's fixed range are written without its exponent,
      // a divisor in scientific form in brackets.
      {"large plain quotient", Op::divide, term(6, 1), term(8e16, 1), false, term(7.5e-17, 1),
       "6 : (8 \\cdot 10^{16}) = 7.5 \\cdot 10^{-17}", std::nullopt},
      {"large plain product", Op::multiply, term(4e6, 1), term(-5e6, 1), false, term(-2e13, 1),
       "4000000  \\cdot -5000000 = -2 \\cdot 10^{13}", std::nullopt},
      {"plain quotient by zero", Op::divide, term(1, 1), term(0, 1), false, term(INFINITY, 1),
       "1 : 0 = \\infty", std::nullopt},
      {"cross quotient", Op::divide, term(3, 4), term(2, 5), true, term(15, 8),
       "\\frac{3 : 2}{4 : 5} = \\frac{3  \\cdot 5}{4  \\cdot 2} = \\frac{15}{8}", std::nullopt},
      {"part-wise quotient", Op::divide, term(6, 8), term(3, 4), true, term(1, 1),
       "\\frac{6 : 3}{8 : 4} = \\frac{2}{2}", "\\frac{2 : 2}{2  : 2} = \\frac{1}{1}"},
      {"cross quotient cancelled", Op::divide, term(2, 3), term(4, 9), true, term(3, 2),
       "\\frac{2 : 4}{3 : 9} = \\frac{2  \\cdot 9}{3  \\cdot 4} = \\frac{18}{12}",
       "\\frac{18 : 6}{12  : 6} = \\frac{3}{2}"},
      {"quotient sign moved up", Op::divide, term(3, 4), term(-2, 5), true, term(-15, 8),
       "\\frac{3 : -2}{4 : 5} = \\frac{3  \\cdot 5}{4  \\cdot -2} = \\frac{-15}{8}", std::nullopt},
      {"zero quotient", Op::divide, term(0, 1), term(5, 1), true, term(0, 1), "0 : 5 = 0",
       std::nullopt},
      {"zero by zero is not zero", Op::divide, term(0, 1), term(0, 1), true, term(0, 0),
       "\\frac{0 : 0}{1 : 1} = \\frac{0  \\cdot 1}{1  \\cdot 0} = \\frac{0}{0}", std::nullopt},
      {"quotient constants cancel across", Op::divide, term(2, 1, {pi}), term(1, 1, {pi, e}), true,
       term(2, 1, {}, {e}), "\\frac{2 : 1}{1 : 1} = \\frac{2}{1}", std::nullopt},
      {"quotient keeps denominator constants", Op::divide, term(1, 1, {}, {pi}), term(2, 1), true,
       term(1, 2, {}, {pi}), "\\frac{1 : 2}{1 : 1} = \\frac{1  \\cdot 1}{1  \\cdot 2} = \\frac{1}{2}",
       std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The mode lives in the shared operation object, so without this line a row would run with the
    // mode of the row before it.
    operation_.withFraction = c.withFraction;
    // Copies taken before the call show afterwards that the operation left both operands as they
    // were, which matters because terms are held by reference.
    const DigitRef aBefore = c.a->copy(), bBefore = c.b->copy();
    OperationResult r = run(c.op, *c.a, *c.b);
    EXPECT_TRUE(c.a->isEqual(*aBefore));
    EXPECT_TRUE(c.b->isEqual(*bBefore));
    // A refused operation must leave no trace: neither a term nor a half-finished step.
    if (!c.expected) {
      EXPECT_FALSE(r.term);
      EXPECT_FALSE(r.firstStep);
      EXPECT_FALSE(r.secondStep);
      continue;
    }
    // Stops the test here on a missing term, since the lines below dereference it.
    ASSERT_TRUE(r.term);
    // The 0/0 row has NaN as its value, and NaN never equals itself, so numerator and denominator
    // are compared one by one instead.
    if (std::isnan(*r.term->value()) && std::isnan(*c.expected->value())) {
      EXPECT_EQ(r.term->z, c.expected->z);
      EXPECT_EQ(r.term->n, c.expected->n);
    } else {
      // In the failure text, -999 stands for a missing numerator.
      EXPECT_TRUE(r.term->isEqual(*c.expected))
          << r.term->z.value_or(-999) << "/" << r.term->n << " " << r.term->zVariable << "^"
          << r.term->powerOfZVariable;
    }
    EXPECT_EQ(r.firstStep, c.first);
    EXPECT_EQ(r.secondStep, c.second);
  }
  // The steps travel back in the result. None of the rows may have written to the output object
  // that the operation was given.
  EXPECT_TRUE(output_.solutionSteps.empty());
}

TEST_F(QuexMathOperationTest, CancelDown) {
  struct CancelCase {
    DigitRef term;
    DigitRef expected;
    // Read from operation_.divisor after the call, not from the result.
    int64_t divisor;
    std::optional<std::string> step;
  };
  const NaturalConstant pi = piConstant();
  // The divisor takes the sign when both parts are negative: -4/-6 is divided by -2 and becomes
  // 2/3, while -6/4 is divided by 2 and keeps its minus. A divisor of 1 or -1 alone yields no
  // term, as with 5/7 and -5/-7, but 3π/5π still yields 3/5 because the shared constant goes.
  // Parts that are not whole, are infinite or are as large as 1e300 are left alone.
  const CancelCase kCases[] = {
      {term(-4, -6), term(2, 3), -2, "\\frac{(-4) : (-2)}{(-6) : (-2)} =  \\frac{2}{3}"},
      {term(25, 100), term(1, 4), 25, "\\frac{25 : 25}{100 : 25} =  \\frac{1}{4}"},
      {term(-6, 4), term(-3, 2), 2, "\\frac{(-6) : 2}{4 : 2} =  \\left(-\\frac{3}{2}\\right)"},
      {term(5, 7), nullptr, 1, std::nullopt},
      {term(-5, -7), nullptr, -1, std::nullopt},
      {term(1.5, 3), nullptr, 1, std::nullopt},
      {term(2, 4, {pi}, {pi}), term(1, 2), 2, "\\frac{2\\pi : 2\\pi}{4\\pi : 2\\pi} =  \\frac{1}{2}"},
      {term(3, 5, {pi}, {pi}), term(3, 5), 1, "\\frac{3\\pi : \\pi}{5\\pi : \\pi} =  \\frac{3}{5}"},
      {term(1e300, 3e300), nullptr, 1, std::nullopt},
      {term(INFINITY, 2), nullptr, 1, std::nullopt},
  };
  for (const CancelCase& c : kCases) {
    SCOPED_TRACE(c.step.value_or("none"));
    CancelResult r = operation_.cancelDown(*c.term);
    // Checked for rows that cancel nothing too, so a divisor left over from the previous row would
    // show up: 5/7 follows a row that ends with 2 and must report 1.
    EXPECT_EQ(operation_.divisor, c.divisor);
    EXPECT_EQ(r.step, c.step);
    if (c.expected) {
      ASSERT_TRUE(r.term);
      EXPECT_TRUE(r.term->isEqual(*c.expected));
    } else {
      EXPECT_FALSE(r.term);
    }
  }
  // A missing numerator cancels nothing, and the divisor then reads 1.
  EXPECT_FALSE(operation_.cancelDown(*Digit::make(std::nullopt, 4)).term);
  EXPECT_EQ(operation_.divisor, 1);
}

TEST_F(QuexMathOperationTest, CancelDownOfLargeCoprimesAnswersAtOnce) {
  // A steady clock is unaffected by changes to the system time, and this one start covers both
  // calls below.
  auto start = std::chrono::steady_clock::now();
  CancelResult r = operation_.cancelDown(*term(999999999989, 999999999959));
  EXPECT_FALSE(r.term);
  EXPECT_EQ(operation_.divisor, 1);
  // The factors 6 and 4 bring in a common 2. Both products stay below 2^53, so the doubles hold
  // them exactly.
  CancelResult big = operation_.cancelDown(*term(999999999989.0 * 6, 999999999959.0 * 4));
  ASSERT_TRUE(big.term);
  EXPECT_EQ(operation_.divisor, 2);
  // Generous: the countdown this replaces took minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RoundedIfNearlyExact, FlagsOnlyMeaningfulRounding) {
  struct RoundCase {
    int places;
    double value, rounded;
    bool approximate;
  };
  // Rounding counts as approximate only when it drops more than tiny noise. 0.1 + 0.2 becomes 0.3
  // and 0.129999999 becomes 0.13 without the flag, while 1/3 becoming 0.33 sets it, and so does
  // 1e-5 vanishing to 0 at three places.
  const RoundCase kCases[] = {
      {2, 0.1 + 0.2, 0.3, false}, {2, 1.0 / 3.0, 0.33, true}, {2, 2.0 / 3.0, 0.67, true},
      {2, 2.5, 2.5, false},       {0, 2.5, 3.0, true},        {3, 1e-5, 0.0, true},
      {2, 0.129999999, 0.13, false},
  };
  for (const RoundCase& c : kCases) {
    SCOPED_TRACE(c.value);
    auto [rounded, approximate] = roundedIfNearlyExact(c.places, c.value);
    EXPECT_DOUBLE_EQ(rounded, c.rounded);
    EXPECT_EQ(approximate, c.approximate);
  }
}

using testing_exact::Rational;
using testing_exact::reduced;

TEST_F(QuexMathOperationTest, AgreesWithExactRationals) {
  // A fixed seed draws the same numbers on every run, so a failing case can be repeated.
  std::mt19937_64 random(20240611);
  // Both ends are included: -40 to 40 gives 81 possible values.
  auto small = [&](int low, int high) {
    return low + static_cast<int>(random() % static_cast<uint64_t>(high - low + 1));
  };
  // Draws again until the value is not zero, so the range must hold something other than 0 or the
  // loop never ends.
  auto nonZero = [&](int low, int high) {
    int v = 0;
    while (v == 0) v = small(low, high);
    return v;
  };
  for (int i = 0; i < 4000; ++i) {
    // Takes the operations in turn, which gives each of them 1000 of the 4000 rounds.
    const Op op = static_cast<Op>(i % 4);
    const int p = small(-40, 40), q = nonZero(-12, 12);
    // A zero numerator in the divisor would leave the quotient undefined, so it is excluded for
    // division only.
    const int r = op == Op::divide ? nonZero(-40, 40) : small(-40, 40);
    const int s = nonZero(-12, 12);
    // Needed in every round, because the decimal check at the end of the loop switches the mode
    // off.
    operation_.withFraction = true;
    OperationResult result = run(op, *term(p, q), *term(r, s));
    SCOPED_TRACE(testing::Message() << static_cast<int>(op) << ": " << p << "/" << q << " and "
                                    << r << "/" << s);
    ASSERT_TRUE(result.term);
    const Rational want = testing_exact::combine(reduced(p, q), reduced(r, s), static_cast<int>(op));
    const double z = *result.term->z, n = result.term->n;
    // Both parts must be whole numbers, otherwise the casts to __int128 below would cut off digits
    // and compare something else.
    ASSERT_EQ(z, std::trunc(z));
    ASSERT_EQ(n, std::trunc(n));
    ASSERT_NE(n, 0);
    // Cross multiplication accepts a result that is not cancelled: 3/6 matches 1/2 because 3 · 2
    // equals 1 · 6.
    EXPECT_TRUE(static_cast<__int128>(z) * want.den == want.num * static_cast<__int128>(n))
        << z << "/" << n;
    if (op == Op::multiply || op == Op::divide) {
      // Products and quotients come back cancelled, with the sign up top.
      const Rational got = reduced(static_cast<__int128>(z), static_cast<__int128>(n));
      EXPECT_TRUE(want.num == 0 || (got.num == static_cast<__int128>(z) &&
                                    got.den == static_cast<__int128>(n)));
    } else {
      // Sums and differences need not be cancelled. This asks only that a zero result has a
      // positive denominator.
      EXPECT_TRUE(n > 0 || z != 0);
    }

    operation_.withFraction = false;
    // With true as the last argument the quotient must come back over 1, whatever the operands.
    // Only the denominator is checked here, not the value.
    OperationResult asDecimal = operation_.divide(*term(p, q), *term(nonZero(-40, 40), s), true);
    ASSERT_TRUE(asDecimal.term);
    EXPECT_EQ(asDecimal.term->n, 1.0);
  }
}

}  // namespace
}  // namespace engine
