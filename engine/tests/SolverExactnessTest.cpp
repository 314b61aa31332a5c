// Random numeric tasks of every kind and operator: the value the last step
// shows must match the task's value computed here, independently of the
// engine (exact rationals where the value is rational, long double where a
// root makes it irrational).
#include "SolverFixture.h"

#include "ExactRational.h"

#include <cmath>
#include <random>
#include <string>
#include <variant>

namespace engine {
namespace {

using testing_exact::Int;
using testing_exact::Rational;
using testing_exact::reduced;

// A task value: exact while it stays rational.
using Value = std::variant<Rational, long double>;

long double approx(const Value& v) {
  if (auto r = std::get_if<Rational>(&v)) {
    return static_cast<long double>(r->num) / static_cast<long double>(r->den);
  }
  return std::get<long double>(v);
}

Value combine(const Value& a, const Value& b, int op) {
  auto ra = std::get_if<Rational>(&a);
  auto rb = std::get_if<Rational>(&b);
  if (ra && rb) return testing_exact::combine(*ra, *rb, op);
  const long double x = approx(a), y = approx(b);
  switch (op) {
    case 0: return x + y;
    case 1: return x - y;
    case 2: return x * y;
    default: return x / y;
  }
}

// A root of a negative number is taken only of an even power, the school
// convention: (-8)^(2/3) = 4, while (-8)^(1/3) has no value.
Value power(const Value& base, const Rational& exponent) {
  auto rb = std::get_if<Rational>(&base);
  if (rb && exponent.den == 1) {
    Int k = exponent.num < 0 ? -exponent.num : exponent.num;
    Int num = 1, den = 1;
    for (Int i = 0; i < k; ++i) num *= rb->num, den *= rb->den;
    return exponent.num < 0 ? reduced(den, num) : reduced(num, den);
  }
  const long double b = approx(base);
  const long double e = static_cast<long double>(exponent.num) / static_cast<long double>(exponent.den);
  if (b < 0 && exponent.den != 1) return exponent.num % 2 == 0 ? std::pow(-b, e) : NAN;
  return std::pow(b, e);
}

// c·p: a zero coefficient makes the term 0 whatever the power.
Value term(const Value& coefficient, const Value& power) {
  return approx(coefficient) == 0 ? Value(Rational{0, 1}) : combine(coefficient, power, 2);
}

struct Typed {
  const char* text;
  Rational value;
};

// Exponents: whole, negative, zero, fractional and decimal.
const Typed kExponents[] = {{"-3", {-3, 1}}, {"-2", {-2, 1}},  {"-1", {-1, 1}}, {"0", {0, 1}},
                            {"1", {1, 1}},   {"2", {2, 1}},    {"3", {3, 1}},   {"1/2", {1, 2}},
                            {"-1/2", {-1, 2}}, {"1/3", {1, 3}}, {"2/3", {2, 3}}, {"3/2", {3, 2}},
                            {"0.5", {1, 2}}, {"-0.5", {-1, 2}}, {"1.5", {3, 2}}, {"4/6", {2, 3}}};
const Typed kCoefficients[] = {{"-5", {-5, 1}}, {"-2", {-2, 1}}, {"-1", {-1, 1}}, {"0", {0, 1}},
                               {"1", {1, 1}},   {"2", {2, 1}},   {"3", {3, 1}},   {"0.5", {1, 2}},
                               {"2.5", {5, 2}}, {"-1.5", {-3, 2}}, {"1/2", {1, 2}}, {"-3/4", {-3, 4}},
                               {"2/3", {2, 3}}, {"0.2", {1, 5}}, {"6/4", {3, 2}}, {"3/-4", {-3, 4}}};
const Typed kPositiveBases[] = {{"2", {2, 1}},   {"3", {3, 1}},     {"5", {5, 1}},
                                {"1/2", {1, 2}}, {"3/4", {3, 4}},   {"2/3", {2, 3}},
                                {"1.5", {3, 2}}, {"0.5", {1, 2}},   {"2.5", {5, 2}},
                                {"4", {4, 1}},   {"10/4", {5, 2}},  {"(9)/(3)", {3, 1}}};
const Typed kNegativeBases[] = {{"-2", {-2, 1}}, {"-3", {-3, 1}}, {"-1/2", {-1, 2}}, {"-1.5", {-3, 2}}};

struct Shown {
  long double value;
  long double unit = 1;  // the place value of the last printed digit is 1e-10 · unit
};

// The shown value of a result text: a plain decimal or m \cdot 10^{n}
// (negative ones in brackets), a fraction, or infinity.
std::optional<Shown> shownValue(std::string text) {
  bool negative = false;
  if (text.starts_with("(") && text.ends_with(")")) text = text.substr(1, text.size() - 2);
  if (text.starts_with("-")) negative = true, text = text.substr(1);
  long double value = 0, unit = 1;
  const size_t times = text.find(" \\cdot 10^{");
  if (times != std::string::npos) {
    if (!text.ends_with("}")) return std::nullopt;
    size_t used = 0;
    const std::string mantissa = text.substr(0, times);
    const std::string exponent = text.substr(times + 11, text.size() - times - 12);
    const long double m = std::stold(mantissa, &used);
    if (used != mantissa.size() || m < 1 || m >= 10) return std::nullopt;
    const int n = std::stoi(exponent, &used);
    if (used != exponent.size()) return std::nullopt;
    // Read back at long double precision, so that the check measures the
    // printed digits, not this reading.
    unit = std::pow(10.0L, static_cast<long double>(n));
    value = m * unit;
  } else if (text == "\\infty") {
    value = INFINITY;
  } else if (text.starts_with("\\frac{")) {
    size_t mid = text.find("}{");
    if (mid == std::string::npos || !text.ends_with("}")) return std::nullopt;
    value = std::stold(text.substr(6, mid - 6)) / std::stold(text.substr(mid + 2, text.size() - mid - 3));
  } else {
    size_t used = 0;
    value = std::stold(text, &used);
    if (used != text.size()) return std::nullopt;
  }
  return Shown{negative ? -value : value, unit};
}

// No printf exponent ("1e+06", "1.5e-07") in any step.
void expectNoPrintfExponent(const std::vector<SolutionStep>& steps) {
  for (const SolutionStep& step : steps) {
    EXPECT_EQ(step.latexString.find("e+"), std::string::npos) << step.latexString;
    EXPECT_EQ(step.latexString.find("e-"), std::string::npos) << step.latexString;
  }
}

// The last step is "Result" and shows `want` to its printed precision.
void expectShows(const std::vector<SolutionStep>& steps, const std::string& task, long double want) {
  const SolutionStep& last = steps.back();
  ASSERT_TRUE(last.title.ends_with("Result")) << last.title;
  const std::string prefix = task + " = ";
  ASSERT_TRUE(last.latexString.starts_with(prefix)) << last.latexString;
  const auto shown = shownValue(last.latexString.substr(prefix.size()));
  ASSERT_TRUE(shown) << last.latexString;
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(shown->value)) << last.latexString << " but the task has no value";
  } else if (std::isinf(want)) {
    // Zero to a negative power is shown as infinity.
    EXPECT_EQ(shown->value, want) << last.latexString;
  } else {
    const long double tolerance = 0.5e-10L * shown->unit + std::fabs(want) * 1e-12L;
    EXPECT_LE(std::fabs(shown->value - want), tolerance)
        << last.latexString << " but the task's value is " << static_cast<double>(want);
  }
}

TEST_F(SolverTest, NumericTasksMatchTheirExactValue) {
  std::mt19937_64 random(8675309);
  auto pick = [&](const auto& list) -> const Typed& {
    return list[random() % std::size(list)];
  };
  int checked = 0, negativeRoots = 0;
  for (int i = 0; checked < 3000; ++i) {
    ASSERT_LT(i, 6000) << "too many tasks drawn and left out";
    const int kind = static_cast<int>(random() % 5);
    const int op = static_cast<int>(random() % 4);
    const Typed& a = pick(kExponents);
    const Typed& b = pick(kExponents);
    auto base = [&]() -> const Typed& { return random() % 4 == 0 ? pick(kNegativeBases) : pick(kPositiveBases); };
    const Typed& x = base();
    const Typed& y = base();
    const Typed* c1 = &pick(kCoefficients);
    const Typed* c2 = &pick(kCoefficients);
    while (kind >= 3 && op == 3 && c2->value.num == 0) c2 = &pick(kCoefficients);

    const Value X = x.value, Y = y.value, C1 = c1->value, C2 = c2->value;
    // Kinds 1 and 2 raise the bracket to b. A root of a negative bracket
    // that is an odd power ((x^3)^(1/3)) is left out: there the solver keeps
    // the real value x, which the school convention above would not give.
    const Value bracket = kind == 1 ? power(X, a.value) : term(C1, power(X, a.value));
    if ((kind == 1 || kind == 2) && approx(bracket) < 0 && b.value.den != 1 && b.value.num % 2 != 0) continue;
    Value exact;
    switch (kind) {
      case 0: exact = term(C1, power(X, a.value)); break;
      case 1: exact = term(C1, power(bracket, b.value)); break;
      case 2: exact = power(bracket, b.value); break;
      case 3: exact = combine(term(C1, power(X, a.value)), term(C2, power(X, b.value)), op); break;
      default: exact = combine(term(C1, power(X, a.value)), term(C2, power(Y, b.value)), op);
    }
    if (approx(X) < 0 && (a.value.den != 1 || b.value.den != 1)) ++negativeRoots;

    const std::array<const char*, kFieldCount> texts = {a.text, b.text, c1->text, c2->text, x.text, y.text};
    SCOPED_TRACE(testing::Message() << "kind " << kind << " op " << op << ": a=" << a.text << " b="
                                    << b.text << " c1=" << c1->text << " c2=" << c2->text
                                    << " x=" << x.text << " y=" << y.text);
    CalculateResult r = calculate(kind, op, texts);
    ASSERT_FALSE(r.errorKey) << *r.errorKey;
    ASSERT_TRUE(r.solutionSteps && r.latexString);
    expectNoPrintfExponent(*r.solutionSteps);
    expectShows(*r.solutionSteps, *r.latexString, approx(exact));
    ++checked;
  }
  // Negative bases under fractional exponents are drawn often enough.
  EXPECT_GT(negativeRoots, 200);
}

// Tasks whose values reach from 1e-300 to 1e300, far beyond the plain
// decimal range, computed here in long double.
TEST_F(SolverTest, TasksFarBeyondThePlainRangeMatchTheirValue) {
  // Magnitudes from 1e-3 to 1e3, and exponent numerators up to 99, keep every
  // power the solver works out within a double.
  const Typed kBases[] = {{"20", {20, 1}},     {"1/20", {1, 20}},       {"1000", {1000, 1}},
                          {"0.001", {1, 1000}}, {"7/3", {7, 3}},        {"2.5", {5, 2}},
                          {"-20", {-20, 1}},    {"-1/1000", {-1, 1000}}, {"-7/3", {-7, 3}}};
  const Typed kBigExponents[] = {{"13", {13, 1}},   {"-30", {-30, 1}}, {"11/3", {11, 3}},
                                 {"99", {99, 1}},   {"-99", {-99, 1}}, {"37/2", {37, 2}},
                                 {"-45", {-45, 1}}, {"60/7", {60, 7}}, {"3", {3, 1}},
                                 {"1/2", {1, 2}},   {"-5/3", {-5, 3}}, {"2", {2, 1}}};
  const Typed kWideCoefficients[] = {{"1", {1, 1}},     {"-2", {-2, 1}},      {"3/4", {3, 4}},
                                     {"2.5", {5, 2}},   {"0.001", {1, 1000}}, {"-1000", {-1000, 1}}};
  auto real = [](const Rational& r) {
    return static_cast<long double>(r.num) / static_cast<long double>(r.den);
  };
  // School convention: a root of a negative number only of an even power.
  auto pow = [&](long double base, const Rational& e) -> long double {
    if (base < 0 && e.den != 1) return e.num % 2 == 0 ? std::pow(-base, real(e)) : NAN;
    return std::pow(base, real(e));
  };
  auto combined = [](long double x, long double y, int op) {
    switch (op) {
      case 0: return x + y;
      case 1: return x - y;
      case 2: return x * y;
      default: return x / y;
    }
  };
  // Whether base^(z/n), worked out as the n-th root of base^z, stays within
  // a double on the way.
  auto fits = [](long double base, const Rational& e) {
    if (base == 0) return true;
    const long double digits = std::fabs(std::log10(std::fabs(base))) *
                               static_cast<long double>(e.num < 0 ? -e.num : e.num);
    return digits <= 300;
  };

  std::mt19937_64 random(20250109);
  auto pick = [&](const auto& list) -> const Typed& { return list[random() % std::size(list)]; };
  int checked = 0, scientific = 0;
  for (int i = 0; checked < 1500; ++i) {
    ASSERT_LT(i, 4000) << "too many tasks drawn and left out";
    const int kind = static_cast<int>(random() % 5);
    const int op = static_cast<int>(random() % 4);
    const Typed& a = pick(kBigExponents);
    const Typed& b = pick(kBigExponents);
    const Typed& x = pick(kBases);
    const Typed& y = pick(kBases);
    const Typed& c1 = pick(kWideCoefficients);
    const Typed& c2 = pick(kWideCoefficients);
    const long double X = real(x.value), Y = real(y.value), C1 = real(c1.value), C2 = real(c2.value);

    // The powers the solver works out on its way, by kind: merged exponents
    // for powers of powers and for products and quotients on one base.
    const Rational ab = testing_exact::combine(a.value, b.value, 2);
    bool inRange = fits(X, a.value) && fits(X, b.value) && fits(Y, b.value);
    if (kind == 1 || kind == 2) inRange = inRange && fits(X, ab) && fits(C1, b.value);
    if (kind == 2) inRange = inRange && fits(C1 * pow(X, a.value), b.value);
    if (kind == 3 && op >= 2) inRange = inRange && fits(X, testing_exact::combine(a.value, b.value, op == 2 ? 0 : 1));
    if (kind == 4 && op >= 2 && a.text == b.text) inRange = inRange && fits(op == 2 ? X * Y : X / Y, a.value);

    long double exact = 0;
    const long double bracket = kind == 1 ? pow(X, a.value) : C1 * pow(X, a.value);
    if ((kind == 1 || kind == 2) && bracket < 0 && b.value.den != 1 && b.value.num % 2 != 0) continue;
    auto term = [](long double c, long double p) { return c == 0 ? 0.0L : c * p; };
    switch (kind) {
      case 0: exact = term(C1, pow(X, a.value)); break;
      case 1: exact = term(C1, pow(bracket, b.value)); break;
      case 2: exact = pow(bracket, b.value); break;
      case 3: exact = combined(term(C1, pow(X, a.value)), term(C2, pow(X, b.value)), op); break;
      default: exact = combined(term(C1, pow(X, a.value)), term(C2, pow(Y, b.value)), op);
    }
    const long double magnitude = std::fabs(exact);
    if (!inRange || (magnitude != 0 && (magnitude < 1e-300L || magnitude > 1e300L))) continue;
    if (!std::isnan(exact) && (magnitude < 1e-10L || magnitude > 1e12L)) ++scientific;

    const std::array<const char*, kFieldCount> texts = {a.text, b.text, c1.text, c2.text, x.text, y.text};
    SCOPED_TRACE(testing::Message() << "kind " << kind << " op " << op << ": a=" << a.text << " b="
                                    << b.text << " c1=" << c1.text << " c2=" << c2.text
                                    << " x=" << x.text << " y=" << y.text);
    CalculateResult r = calculate(kind, op, texts);
    ASSERT_FALSE(r.errorKey) << *r.errorKey;
    ASSERT_TRUE(r.solutionSteps && r.latexString);
    expectNoPrintfExponent(*r.solutionSteps);
    expectShows(*r.solutionSteps, *r.latexString, exact);
    ++checked;
  }
  // About half of the tasks end beyond the plain range.
  EXPECT_GT(scientific, 600);
}

}  // namespace
}  // namespace engine
