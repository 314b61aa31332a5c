/*
 * Adds, subtracts, multiplies and divides terms made of a numerator and a denominator, each with
 * its own variable, power and natural constants, and builds the LaTeX lines that show the working.
 * An operand without a numerator gives an empty result. Products and quotients that are not zero
 * end in `reductionStep`, which runs `cancelDown` and reads the factor it leaves in `divisor`;
 * sums and differences are returned unreduced. `divisor` and `withFraction` are state of the
 * object, so a caller sets `withFraction` before an operation, and a later reduction overwrites
 * `divisor`.
 */
#include "engine/QuexMathOperation.h"

#include "engine/LatexFormat.h"
#include "engine/QuexStringOutput.h"

#include <cmath>
#include <initializer_list>
#include <numeric>
#include <string_view>

namespace engine {

namespace {

// `pattern` with each "%g" replaced, in order, by the next value to the six
// significant digits of printf's "%g", written without its exponent form.
std::string formatG(std::string_view pattern, std::initializer_list<double> values) {
  std::string out;
  out.reserve(pattern.size() + values.size() * 4);
  auto value = values.begin();
  size_t start = 0;
  for (size_t pos = pattern.find("%g"); pos != std::string_view::npos;
       pos = pattern.find("%g", start)) {
    out.append(pattern, start, pos - start);
    // Placeholders left over when the values run out are dropped from the text, and surplus values
    // are ignored.
    if (value != values.end()) {
      std::string text = significantLatex(*value++);
      // The text written so far decides the form: in "%g : %g" only the second number follows ":
      // ", so only it passes through `divisorLatex`. A pattern that spells the colon without the
      // space after it would miss this.
      out += std::string_view(out).ends_with(": ") ? divisorLatex(std::move(text)) : text;
    }
    start = pos + 2;
  }
  out.append(pattern, start, std::string_view::npos);
  return out;
}

bool contains(const std::vector<NaturalConstant>& list, const NaturalConstant& c) {
  for (const auto& item : list) {
    if (item == c) return true;
  }
  return false;
}

// `list` without every element contained in `other`, order kept.
std::vector<NaturalConstant> without(const std::vector<NaturalConstant>& list,
                                     const std::vector<NaturalConstant>& other) {
  std::vector<NaturalConstant> out;
  for (const auto& c : list) {
    if (!contains(other, c)) out.push_back(c);
  }
  return out;
}

// The product's variable of one part: one side's own variable and power
// when the other side has none, the power sum for the same variable, and the
// two names joined for different variables.
void combineVariables(const std::string& a, double powerA, const std::string& b, double powerB,
                      std::string& variable, double& power) {
  if (a.empty() && b.empty()) {
    variable.clear();
    power = 0;
  } else if (a.empty() || b.empty()) {
    // With a name on one side only, that side's power goes with it. For equal names the powers add
    // up: x^2 · x^3 gives x with power 5.
    variable = a.empty() ? b : a;
    power = a.empty() ? powerB : powerA;
  } else if (a == b) {
    variable = a;
    power = powerA + powerB;
  } else {
    variable = a + b;
    power = 1;
  }
}

bool hasConstants(const Digit& d) { return !d.zConstants.empty() || !d.nConstants.empty(); }

// 2^63 is exact as a double while 2^63 - 1 is not, so a strict `<` against this limit keeps the
// cast to int64_t in range.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

}  // namespace

QuexMathOperation::QuexMathOperation(QuexStringOutput& outputHelper) : outputHelper(outputHelper) {}

QuexMathOperation& QuexMathOperation::shared() {
  // Created on the first call and then reused, so callers of `shared()` also share `withFraction`
  // and `divisor`.
  static QuexMathOperation operation(QuexStringOutput::shared());
  return operation;
}

OperationResult QuexMathOperation::add(const Digit& a, const Digit& b) {
  return sumOrDifference(a, b, false);
}

OperationResult QuexMathOperation::subtract(const Digit& a, const Digit& b) {
  return sumOrDifference(a, b, true);
}

OperationResult QuexMathOperation::sumOrDifference(const Digit& a, const Digit& b,
                                                   bool subtracting) {
  if (!a.z || !b.z) return {};
  // Only like terms can be combined: 2x + 3x^2 returns an empty result, because the powers differ.
  if (a.zVariable != b.zVariable || a.powerOfZVariable != b.powerOfZVariable ||
      a.nVariable != b.nVariable || a.powerOfNVariable != b.powerOfNVariable) {
    return {};
  }
  DigitRef A = a.copy();
  DigitRef B = b.copy();
  DigitRef R = Digit::make(std::nullopt, 1);
  R->zVariable = A->zVariable;
  R->powerOfZVariable = A->powerOfZVariable;
  // Like terms share their denominator variable too; the sum keeps it.
  R->nVariable = A->nVariable;
  R->powerOfNVariable = A->powerOfNVariable;

  const bool aZero = *A->z == 0, bZero = *B->z == 0;
  // A zero operand takes on the other's constants, so 0 + 2π stays 2π. Without this case the
  // unequal lists would turn π into a decimal.
  if (aZero != bZero) {
    const Digit& nonZero = aZero ? *B : *A;
    R->zConstants = nonZero.zConstants;
    R->nConstants = nonZero.nConstants;
  } else {
    // Equal constants stay symbolic, as in 2π + 3π = 5π. Unequal ones are multiplied into the
    // numbers, so 2π + 3 is computed as 6.283… + 3 and the result has no constants. The comparison
    // depends on order, and numerators and denominators are decided separately.
    if (A->zConstants == B->zConstants) {
      R->zConstants = A->zConstants;
    } else {
      for (const auto& c : A->zConstants) *A->z *= c.value;
      for (const auto& c : B->zConstants) *B->z *= c.value;
    }
    if (A->nConstants == B->nConstants) {
      R->nConstants = A->nConstants;
    } else {
      for (const auto& c : A->nConstants) A->n *= c.value;
      for (const auto& c : B->nConstants) B->n *= c.value;
    }
  }

  const char op = subtracting ? '-' : '+';
  std::optional<std::string> first;
  if (A->n != B->n) {
    const double av = *A->z, bv = *B->z, p = A->n, q = B->n;
    // The common denominator is the plain product, not the least common multiple: 1/2 + 1/4
    // becomes 4/8 + 2/8. The old values are saved first because both operands are overwritten here
    // and the step text shows them before and after.
    A->z = av * q;
    A->n = p * q;
    B->z = bv * p;
    B->n = p * q;
    std::string pattern = "\\frac{%g \\cdot %g}{%g  \\cdot %g} + \\frac{%g \\cdot %g}{%g  \\cdot %g} = "
                          "\\frac{%g}{%g  } + \\frac{%g}{%g}";
    if (subtracting) pattern = replaceAll(pattern, "} + \\frac", "} - \\frac");
    first = formatG(pattern, {av, q, p, q, bv, p, q, p, *A->z, A->n, *B->z, B->n});
  }
  R->z = subtracting ? *A->z - *B->z : *A->z + *B->z;
  R->n = A->n;

  std::string second;
  if (withFraction) {
    second = formatG(std::string("\\frac{%g}{%g} ") + op + " \\frac{%g}{%g} = \\frac{%g}{%g}",
                     {*A->z, A->n, *B->z, B->n, *R->z, R->n});
  } else {
    second = formatG(std::string("{%g} ") + op + " {%g} = {%g}", {*A->z, *B->z, *R->z});
  }

  // Normalised only after the step text is built, so the text shows the raw result. Zero becomes
  // 0/1, and a negative denominator hands its sign to the numerator: 2/-2 is returned as -2/2.
  if (*R->z == 0) {
    R->n = 1;
  } else if (R->n < 0) {
    R->z = -*R->z;
    R->n = -R->n;
  }
  return {R, first, second};
}

OperationResult QuexMathOperation::multiply(const Digit& a, const Digit& b) {
  if (!a.z || !b.z) return {};
  DigitRef R = Digit::make(*b.z * *a.z, a.n * b.n);
  combineVariables(a.zVariable, a.powerOfZVariable, b.zVariable, b.powerOfZVariable,
                   R->zVariable, R->powerOfZVariable);
  combineVariables(a.nVariable, a.powerOfNVariable, b.nVariable, b.powerOfNVariable,
                   R->nVariable, R->powerOfNVariable);

  // A zero product returns before constants are carried over and before `reductionStep`, so
  // `divisor` keeps the value of an earlier call.
  if (*R->z == 0) {
    R->n = 1;
    return {R, digitLatex(a) + " \\cdot " + digitLatex(b) + " = 0", std::nullopt};
  }
  if (R->n < 0) {
    R->z = -*R->z;
    R->n = -R->n;
  }
  // Constants of either part are carried, so 3 · 2/π keeps its π.
  if (hasConstants(a) || hasConstants(b)) {
    R->zConstants = a.zConstants;
    R->zConstants.insert(R->zConstants.end(), b.zConstants.begin(), b.zConstants.end());
    R->nConstants = a.nConstants;
    R->nConstants.insert(R->nConstants.end(), b.nConstants.begin(), b.nConstants.end());
  }
  std::string first =
      withFraction ? formatG("\\frac{%g  \\cdot %g}{%g  \\cdot %g} = \\frac{%g}{%g}",
                             {*a.z, *b.z, a.n, b.n, *R->z, R->n})
                   : formatG("%g  \\cdot %g = %g", {*a.z, *b.z, *R->z});
  // Must follow the formatting of `first`, because it may replace R. For 2/3 · 3/4 the first line
  // ends in 6/12, and R then becomes 1/2.
  auto second = reductionStep(R);
  return {R, first, second};
}

OperationResult QuexMathOperation::divide(const Digit& a, const Digit& b, bool asDecimal) {
  if (!a.z || !b.z) return {};
  const double x1 = *a.z, y1 = *b.z, x2 = a.n, y2 = b.n;
  enum class Mode { decimal, partWise, cross };
  Mode mode = Mode::decimal;
  DigitRef R = Digit::make(std::nullopt, 1);
  if (!withFraction || asDecimal) {
    // The quotient of the two values, denominators included.
    R->z = (x1 / x2) / (y1 / y2);
    R->n = 1;
  } else if (std::fmod(x1, y1) == 0 && std::fmod(x2, y2) == 0) {
    // Both parts divide without remainder: 8/9 : 2/3 is shown as (8 : 2)/(9 : 3) = 4/3.
    mode = Mode::partWise;
    R->z = x1 / y1;
    R->n = x2 / y2;
  } else {
    // Otherwise multiply by the reciprocal: 1/2 : 3/4 gives 4/6, reduced further down to 2/3. A
    // zero divisor also lands here, since `fmod` by zero is NaN and never equals 0, and it leaves
    // a denominator of 0.
    mode = Mode::cross;
    R->z = x1 * y2;
    R->n = y1 * x2;
  }

  // A zero dividend gives 0; a zero divisor, or one without a value, must not
  // be shown as 0.
  if (*R->z == 0 && y1 != 0 && !std::isnan(y1) && !std::isnan(y2)) {
    R->n = 1;
    return {R, digitLatex(a) + " : " + digitLatex(b) + " = 0", std::nullopt};
  }
  if (mode != Mode::decimal && R->n < 0) {
    R->z = -*R->z;
    R->n = -R->n;
  }
  if (hasConstants(a) || hasConstants(b)) {
    // Dividing by b swaps its parts, so constants of b's denominator move to the result's
    // numerator and those of its numerator to the result's denominator.
    R->zConstants = without(a.zConstants, b.zConstants);
    auto fromB = without(b.nConstants, a.nConstants);
    R->zConstants.insert(R->zConstants.end(), fromB.begin(), fromB.end());
    R->nConstants = without(b.zConstants, a.zConstants);
    auto fromA = without(a.nConstants, b.nConstants);
    R->nConstants.insert(R->nConstants.end(), fromA.begin(), fromA.end());
  }
  std::string first;
  switch (mode) {
    case Mode::decimal:
      first = formatG("%g : %g = %g", {x1 / x2, y1 / y2, *R->z});
      break;
    case Mode::partWise:
      first = formatG("\\frac{%g : %g}{%g : %g} = \\frac{%g}{%g}", {x1, y1, x2, y2, *R->z, R->n});
      break;
    case Mode::cross:
      first = formatG("\\frac{%g : %g}{%g : %g}", {x1, y1, x2, y2}) + " = " +
              formatG("\\frac{%g  \\cdot %g}{%g  \\cdot %g} = \\frac{%g}{%g}",
                      {x1, y2, x2, y1, *R->z, R->n});
      break;
  }
  auto second = reductionStep(R);
  return {R, first, second};
}

std::optional<std::string> QuexMathOperation::reductionStep(DigitRef& result) {
  // `cancelDown` must run first, because it sets the `divisor` tested on the next line. If only a
  // constant was cancelled, `divisor` is 1 and no reduction line is written, though the caller's
  // result is still replaced.
  if (auto cancelled = cancelDown(*result); cancelled.term) result = cancelled.term;
  if (divisor && *divisor >= 2) return reduceFractionLatex(*result, *divisor);
  return std::nullopt;
}

CancelResult QuexMathOperation::cancelDown(const Digit& term) {
  int64_t found = 1;
  // Reset before the early return, so a missing or infinite numerator leaves 1 here and not the
  // factor of a previous term.
  divisor = found;
  if (!term.z || std::isinf(*term.z)) return {};
  double z = *term.z;
  double n = term.n;

  // The greatest common divisor of the truncated magnitudes is the largest
  // number dividing both; only integers within range are searched.
  const double az = std::fabs(z), an = std::fabs(n);
  if (az > 1 && an > 1 && az < kInt64Limit && an < kInt64Limit) {
    const int64_t zi = static_cast<int64_t>(std::trunc(az));
    const int64_t ni = static_cast<int64_t>(std::trunc(an));
    const int64_t g = std::gcd(zi, ni);
    // The untruncated numbers are divided, so the fraction keeps its value even for decimals:
    // 4.5/2 has gcd(4, 2) = 2 and becomes 2.25/1.
    if (g >= 2) {
      z /= static_cast<double>(g);
      n /= static_cast<double>(g);
      found = g;
    }
  }
  // A negative denominator makes the factor negative, which moves the sign up: 4/-6 has factor -2
  // and becomes -2/3. A sign alone is not a step: 3/-5 returns no term and leaves `divisor` at -1.
  const int64_t sign = n < 0 ? -1 : 1;
  found *= sign;
  divisor = found;

  std::optional<NaturalConstant> cancelled;
  if (!term.zConstants.empty() && term.zConstants == term.nConstants) {
    cancelled = term.zConstants.front();
  }
  if (std::llabs(found) <= 1 && !cancelled) return {};

  DigitRef R = term.copy();
  R->z = z * static_cast<double>(sign);
  R->n = n * static_cast<double>(sign);
  std::vector<NaturalConstant> cancelledList;
  if (cancelled) {
    cancelledList.push_back(*cancelled);
    R->zConstants = without(term.zConstants, cancelledList);
    R->nConstants = without(term.nConstants, cancelledList);
  }
  // Built from the unreduced `term`, so the left side can still show what is being cancelled.
  std::string step = digitFractionLatex(term, cancelledList, static_cast<double>(found)) + " =  " +
                     digitLatex(*R, Parentheses::automatic);
  return {R, step};
}

std::pair<double, bool> roundedIfNearlyExact(int places, double value) {
  // The flag returned is true when rounding really changed the value. 0.123 to 2 places gives 0.12
  // and true; 0.1200001 gives 0.12 and false, because the digits after the second place start with
  // 0000 and count as floating-point noise.
  if (places < 0) places = 0;
  const double scale = std::pow(10.0, places);
  const double rounded = std::round(value * scale) / scale;

  std::string text = shortestText(value);
  // The last non-empty piece after splitting at ".".
  std::string_view last;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (!piece.empty()) last = piece;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // The length test keeps `substr` from throwing when there are fewer decimals than `places`. The
  // empty view then matches neither prefix, and only `rounded == value` decides.
  std::string_view digits =
      static_cast<size_t>(places) < last.size() ? last.substr(static_cast<size_t>(places)) : "";
  const bool exactEnough = rounded == value || digits.starts_with("0000") || digits.starts_with("9999");
  return {rounded, !exactEnough};
}

}  // namespace engine
