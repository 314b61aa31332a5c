// Tasks whose working divides by zero (a zero base to a negative power, a
// quotient by 0) end infinite or without a value, never in a number: no
// later step turns the infinity back into a number.
#include "SolverFixture.h"

#include <string>

namespace engine {
namespace {

struct ResultCase {
  const char* name;
  int kind;
  int operatorIndex;
  std::array<const char*, kFieldCount> texts;  // a, b, c1, c2, x, y
  const char* result;                          // as the result step shows it
};

const ResultCase kResultCases[] = {
    {"zero coefficient", 0, 0, {"-1", "", "0", "", "0", ""}, "NaN"},
    {"zero coefficient, square", 0, 0, {"-2", "", "0", "", "0", ""}, "NaN"},
    {"zero coefficient, root", 0, 0, {"-1/2", "", "0", "", "0", ""}, "NaN"},
    {"zero coefficient, decimal exponent", 0, 0, {"-0.5", "", "0", "", "0", ""}, "NaN"},
    {"other coefficients keep infinity", 0, 0, {"-1", "", "-2", "", "0", ""}, "-\\infty"},
    {"power of a power", 1, 0, {"-1", "2", "", "", "0", ""}, "\\infty"},
    {"power of a power with a zero coefficient", 1, 0, {"-1", "2", "0", "", "0", ""}, "NaN"},
    {"negative power of a power", 1, 0, {"-1", "-1", "", "", "0", ""}, "NaN"},
    {"power 0 of a power", 1, 0, {"-1", "0", "", "", "0", ""}, "NaN"},
    {"negative power of a positive power", 1, 0, {"2", "-1", "", "", "0", ""}, "\\infty"},
    {"power of a product with a zero coefficient", 2, 0, {"-1", "2", "0", "", "0", ""}, "NaN"},
    {"power of a product", 2, 0, {"-1", "2", "2", "", "0", ""}, "\\infty"},
    {"negative power of a product", 2, 0, {"-1", "-1", "2", "", "0", ""}, "NaN"},
    {"power 0 of a product", 2, 0, {"-1/2", "0", "2", "", "0", ""}, "NaN"},
    {"negative power of a zero product", 2, 0, {"1", "-1", "0", "", "3", ""}, "\\infty"},
    {"product whose exponents add up to 0", 3, 2, {"-1", "1", "", "", "0", ""}, "NaN"},
    {"product of two negative powers", 3, 2, {"-1", "-2", "", "", "0", ""}, "\\infty"},
    {"quotient of equal negative powers", 3, 3, {"-1", "-1", "", "", "0", ""}, "NaN"},
    {"quotient by a negative power", 3, 3, {"1", "-1", "", "", "0", ""}, "NaN"},
    {"like difference", 3, 1, {"-1", "-1", "1", "1", "0", ""}, "NaN"},
    {"like sum with a zero coefficient", 3, 0, {"-1", "-1", "0", "1", "0", ""}, "NaN"},
    {"unlike sum", 3, 0, {"-1", "2", "", "", "0", ""}, "\\infty"},
    {"quotient by a power of 0", 3, 3, {"1", "1", "", "", "0", ""}, "NaN"},
    {"quotient by a negative power of 0", 4, 3, {"1", "-1", "1", "1", "2", "0"}, "NaN"},
    {"equal powers of two bases, quotient", 4, 3, {"-1", "-1", "", "", "2", "0"}, "NaN"},
    {"equal powers of two bases, zero coefficient", 4, 2, {"-1", "-1", "0", "", "0", "2"}, "NaN"},
    {"sum with a zero coefficient", 4, 0, {"-1", "1", "0", "", "0", "2"}, "NaN"},
    {"difference", 4, 1, {"1", "-1", "", "", "2", "0"}, "-\\infty"},
    {"zero coefficient, bases divided by 0", 4, 3, {"1", "1", "0", "1", "2", "0"}, "NaN"},
    {"variable by a negative power of 0", 4, 3, {"2", "-1", "", "", "", "0"}, "NaN \\cdot   x^{2}"},
    {"zero variable term by a power of 0", 4, 3, {"2", "1", "0", "", "", "0"}, "NaN"},
    // A power too large for a double is no division by zero: 0 times it is 0.
    {"zero coefficient times an overflowing power", 0, 0, {"1024", "", "0", "", "2", ""}, "0"},
};

TEST_F(SolverTest, DivisionByZeroEndsWithoutANumber) {
  for (const ResultCase& c : kResultCases) {
    SCOPED_TRACE(c.name);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    ASSERT_TRUE(r.solutionSteps && r.latexString) << r.errorKey.value_or("");
    const SolutionStep& last = r.solutionSteps->back();
    EXPECT_TRUE(last.title.ends_with("Result")) << last;
    EXPECT_EQ(last.latexString, *r.latexString + " = " + c.result);
  }
}

// The steps up to the division by zero stay as they were; the step that
// would make a number of the infinity shows NaN.
TEST_F(SolverTest, DivisionByZeroStepByStep) {
  check({"zero coefficient",
         0,
         0,
         {"-1", "", "0", "", "0", ""},
         nullptr,
         nullptr,
         {{"Your Input", "0 \\cdot 0^{-1}"},
          {"Step 1    Convert", "0 \\cdot \\color{#ff3333}{0^{-1}}"},
          {"", "0 \\cdot \\color{#009900}{\\left(\\infty\\right)^{1}}"},
          {"Step 2    Calculate power", "0 \\cdot \\infty"},
          {"Step 3    Multiplication", "NaN"},
          {"Step 4    Result", "0 \\cdot 0^{-1} = NaN"}}});
  // (c·x^n)^m = c^m·x^(n·m) would give 2^{-1}·0^{1} = 0: the bracket comes
  // first, and 1 over infinity has no value.
  check({"negative power of a product",
         2,
         0,
         {"-1", "-1", "2", "", "0", ""},
         nullptr,
         nullptr,
         {{"Your Input", "(2 \\cdot 0^{-1})^{-1}"},
          {"Step 1    Convert",
           "\\left(2 \\cdot 0^{\\color{#5774f7}{-1}}\\right)^{\\color{#bf5afa}{-1}}"},
          {"Step 2    Convert", "\\left(2 \\cdot \\color{#ff3333}{0^{-1}}\\right)^{-1}"},
          {"", "\\left(2 \\cdot \\color{#009900}{\\left(\\infty\\right)^{1}}\\right)^{-1}"},
          {"Step 3    Calculate power", "\\left(2 \\cdot \\infty\\right)^{-1}"},
          {"Step 4    Multiplication", "\\infty^{-1}"},
          {"Step 5    Convert", "\\color{#ff3333}{\\infty^{-1}}"},
          {"", "\\color{#009900}{NaN^{1}}"},
          {"Step 6    Calculate power", "NaN"},
          {"Step 7    Result", "(2 \\cdot 0^{-1})^{-1} = NaN"}}});
}

// Every kind and operator over zero and other bases, exponents of each form
// and zero and other coefficients: whenever the task divides by zero, its
// result is infinite or has no value.
TEST_F(SolverTest, NoTaskThatDividesByZeroEndsInANumber) {
  struct Typed {
    const char* text;
    double value;
  };
  const Typed kExponents[] = {{"-2", -2}, {"-1/2", -0.5}, {"0", 0}, {"1", 1}};
  const Typed kCoefficients[] = {{"0", 0}, {"-2", -2}};
  const Typed kBases[] = {{"0", 0}, {"3", 3}, {"-2", -2}};
  auto zeroPower = [](const Typed& base, const Typed& exponent) {
    return base.value == 0 && exponent.value < 0;
  };
  int checked = 0;
  for (int i = 0; i < 5 * 4 * 4 * 4 * 2 * 2 * 3 * 3; ++i) {
    int rest = i;
    auto next = [&rest](int count) {
      const int k = rest % count;
      rest /= count;
      return k;
    };
    const int kind = next(5), op = next(4);
    const Typed& a = kExponents[next(4)];
    const Typed& b = kExponents[next(4)];
    const Typed& c1 = kCoefficients[next(2)];
    const Typed& c2 = kCoefficients[next(2)];
    const Typed& x = kBases[next(3)];
    const Typed& y = kBases[next(3)];
    // Fields a kind does not use take one value only; a quotient by a zero
    // coefficient is refused.
    if ((kind < 3 && (op != 0 || c2.value == 0)) || (kind < 4 && y.value != 0)) continue;
    if (kind == 0 && &b != &kExponents[0]) continue;
    if (kind >= 3 && op == 3 && c2.value == 0) continue;

    bool byZero = false;
    switch (kind) {
      case 0:
        byZero = zeroPower(x, a);
        break;
      case 1:
        byZero = zeroPower(x, a) || (x.value == 0 && a.value > 0 && b.value < 0);
        break;
      case 2: {
        const bool zeroBracket = c1.value == 0 || (x.value == 0 && a.value > 0);
        byZero = zeroPower(x, a) || (zeroBracket && b.value < 0);
        break;
      }
      case 3:
        byZero = zeroPower(x, a) || zeroPower(x, b) || (op == 3 && x.value == 0 && b.value > 0);
        break;
      default:
        byZero = zeroPower(x, a) || zeroPower(y, b) || (op == 3 && y.value == 0 && b.value > 0);
    }
    if (!byZero) continue;

    SCOPED_TRACE(testing::Message()
                 << "kind " << kind << " op " << op << ": a=" << a.text << " b=" << b.text
                 << " c1=" << c1.text << " c2=" << c2.text << " x=" << x.text << " y=" << y.text);
    CalculateResult r = calculate(kind, op, {a.text, b.text, c1.text, c2.text, x.text, y.text});
    ASSERT_TRUE(r.solutionSteps && r.latexString) << r.errorKey.value_or("");
    const SolutionStep& last = r.solutionSteps->back();
    ASSERT_TRUE(last.latexString.starts_with(*r.latexString + " = ")) << last;
    const std::string result = last.latexString.substr(r.latexString->size() + 3);
    EXPECT_TRUE(result == "NaN" || result == "\\infty" || result == "-\\infty") << last;
    ++checked;
  }
  EXPECT_GT(checked, 800);
}

}  // namespace
}  // namespace engine
