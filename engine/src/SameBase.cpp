/*
 * Solves two terms with a common base, c1·x^a OP c2·x^b, and writes the working as it goes.
 * mergingKeepsValue first compares the merged value with the value of the separate terms. If they
 * agree, solveSameBase folds both terms into the first coefficient and exponent slots of allInputs
 * and hands over to solveSingleTerm; otherwise the terms are evaluated apart. Sums and differences
 * with different exponents take the separate way too, through solveUnlikeSum, which relies on its
 * caller having checked that allInputs is set.
 */
#include "engine/QuexPellor.h"

#include "SolverText.h"
#include "engine/Keys.h"
#include "engine/QuexMathOperation.h"
#include "engine/TermOperator.h"

namespace engine {

using namespace solver;

// With a negative base, merging the two powers can turn a sign or give a
// value where a power has none; with a zero base, where a power or the
// divisor divides by zero, it can give a number. Such terms are worked out
// one by one.
bool QuexPellor::mergingKeepsValue(int operatorIndex) {
  auto& in = *allInputs;
  const Digit& base = *in[kBase1];
  const Digit& e1 = *in[kExponent1];
  const Digit& e2 = *in[kExponent2];
  // The last case is a divisor that is itself zero: 0^3 : 0^2 would merge to 0^1 = 0, although the
  // quotient is 0 / 0. An exponent without a value is NaN in these comparisons and so does not
  // count as dividing by zero.
  const bool byZero = dividesByZero(base, e1) || dividesByZero(base, e2) ||
                      (operatorIndex == 3 && isZeroNumber(base) && valueOf(e2) > 0);
  if (!isNegativeNumber(base) && !byZero) return true;
  const double x = valueOf(base), c1 = valueOf(*in[kCoefficient1]), c2 = valueOf(*in[kCoefficient2]);
  double coefficient = 0, power = 0;
  if (operatorIndex <= 1) {
    if (!e1.isEqual(e2)) return true;  // unlike terms are never merged
    coefficient = operatorIndex == 0 ? c1 + c2 : c1 - c2;
    power = ruleValue(x, e1);
  } else {
    DigitRef exponent = operatorIndex == 2 ? operation.add(e1, e2).term : operation.subtract(e1, e2).term;
    if (!exponent) return true;
    // ruleValue reads numerator and denominator separately, so the exponent has to be in lowest
    // terms, as solveSameBase will use it. For base -2, an exponent of 2/2 gives the root of 4,
    // which is 2, while 1 gives -2.
    if (DigitRef cancelled = operation.cancelDown(*exponent).term) exponent = cancelled;
    coefficient = operatorIndex == 2 ? c1 * c2 : c1 / c2;
    power = ruleValue(x, *exponent);
  }
  // With base -2, coefficients 1 and both exponents 1/2, a product has two powers that are NaN,
  // but the merged exponent 1 gives -2, so the answer is false. With base 0, 2·0^-1 - 1·0^-1 is
  // infinity minus infinity, NaN, against a merged 1·infinity, so it is false again.
  return mergedTermKeepsValue(operatorIndex, c1, ruleValue(x, e1), c2, ruleValue(x, e2), coefficient, power,
                              byZero);
}

// Operator indexes 2 and 3 are product and quotient, which combine the coefficients and the
// exponents; 0 and 1 are sum and difference, which combine the coefficients alone and need equal
// exponents.
void QuexPellor::solveSameBase(int operatorIndex) {
  if (!allInputs) return;
  auto& in = *allInputs;
  if (!mergingKeepsValue(operatorIndex)) {
    // A sum can land here even with equal exponents, when the merged term would show another
    // outcome than the two terms do.
    if (operatorIndex <= 1) {
      solveUnlikeSum(operatorIndex);
    } else {
      // Both terms share the base in kBase1. The second slot gets a copy, not the same digit, so
      // that a change made in place to one base cannot reach the other.
      in[kBase2] = in[kBase1]->copy();
      solveByEvaluation(operatorIndex);
    }
    return;
  }
  const Digit& e1 = *in[kExponent1];
  const Digit& e2 = *in[kExponent2];
  const Digit& c1 = *in[kCoefficient1];
  const Digit& c2 = *in[kCoefficient2];
  const std::string C1 = L(c1), C2 = L(c2), B = baseL(*in[kBase1]), E1 = L(e1), E2 = L(e2);
  // This form follows a plus or minus sign, so a negative exponent is bracketed, as in 2 - (-3).
  // E2 is the plain form for places where the exponent stands alone.
  const std::string E2b = L(e2, parenthesesIf(valueOf(e2) < 0));

  // Worked example: 3·x^2 · 4·x^5 is sorted into 3 · 4 · x^2 · x^5, the powers join to x^(2 + 5),
  // then the coefficients give 12 and the exponents 7, leaving 12·x^7.
  if (operatorIndex == 2) {
    const std::string sum = E1 + " + " + E2b;
    addNumbered(keys::kSort, C1 + " \\cdot " + C2 + " \\cdot " + B + "^{" + E1 + "} \\cdot " + B +
                                 "^{" + E2 + "}");
    // Red marks the part about to be worked on, and green marks what it became in the step that
    // follows.
    addNumbered(keys::kConvert, C1 + " \\cdot " + C2 + " \\cdot " +
                                    color(kRed, B + "^{" + E1 + "} \\cdot " + B + "^{" + E2 + "}"));
    addPlain("", C1 + " \\cdot " + C2 + " \\cdot " + color(kGreen, B + "^{" + sum + "}"));
    addNumbered(keys::kMultiplication,
                color(kRed, C1 + " \\cdot " + C2) + " \\cdot " + B + "^{" + sum + "}");
    DigitRef C = operation.multiply(c1, c2).term;
    if (!C) return;
    const std::string Cprod = L(*C);
    addPlain("", color(kGreen, Cprod) + " \\cdot " + B + "^{" + sum + "}");
    addNumbered(keys::kAddition, Cprod + " \\cdot " + B + "^{" + color(kRed, sum) + "}");
    DigitRef E = operation.add(e1, e2).term;
    if (!E) return;
    if (DigitRef cancelled = operation.cancelDown(*E).term) E = cancelled;
    addPlain("", Cprod + " \\cdot " + B + "^{" + color(kGreen, L(*E)) + "}");
    // The slots are replaced only when both parts exist, so the early returns above leave them as
    // they were. c1 and e1 refer to the digits held before and must not be read from here on.
    in[kExponent1] = E;
    in[kCoefficient1] = C;
    solveSingleTerm();
    return;
  }

  // Worked example: 6·x^5 : 3·x^2 is split into 6/3 · x^5/x^2, then x^(5 - 2), and ends as 2·x^3.
  // The order of the operands matters in both the division and the subtraction.
  if (operatorIndex == 3) {
    const std::string difference = E1 + " - " + E2b;
    addNumbered(keys::kConvert,
                color(kBlue, "\\left(" + C1 + " \\cdot " + B + "^{" + E1 + "}\\right)") + " : " +
                    color(kPurple, "\\left(" + C2 + " \\cdot " + B + "^{" + E2 + "}\\right)"));
    addPlain("", "\\frac{" + color(kBlue, C1 + " \\cdot " + B + "^{" + E1 + "}") + "}{" +
                     color(kPurple, C2 + " \\cdot " + B + "^{" + E2 + "}") + "}");
    addPlain("", "\\frac{" + color(kBlue, C1) + "}{" + color(kPurple, C2) + "} \\cdot \\frac{" +
                     color(kBlue, B + "^{" + E1 + "}") + "}{" + color(kPurple, B + "^{" + E2 + "}") +
                     "}");
    addNumbered(keys::kConvert, "\\frac{" + C1 + "}{" + C2 + "} \\cdot " +
                                    color(kRed, "\\frac{" + B + "^{" + E1 + "}}{" + B + "^{" + E2 +
                                                    "}}"));
    addPlain("", "\\frac{" + C1 + "}{" + C2 + "} \\cdot " + color(kGreen, B + "^{" + difference + "}"));
    addNumbered(keys::kDivision, color(kRed, "\\frac{" + C1 + "}{" + C2 + "}") + " \\cdot " + B +
                                     "^{" + difference + "}");
    DigitRef Q = operation.divide(c1, c2, false).term;
    if (!Q) return;
    const std::string Cquot = L(*Q);
    addPlain("", color(kGreen, Cquot) + " \\cdot " + B + "^{" + difference + "}");
    addNumbered(keys::kSubtraction, Cquot + " \\cdot " + B + "^{" + color(kRed, difference) + "}");
    DigitRef D = operation.subtract(e1, e2).term;
    if (!D) return;
    if (DigitRef cancelled = operation.cancelDown(*D).term) D = cancelled;
    addPlain("", Cquot + " \\cdot " + B + "^{" + color(kGreen, L(*D)) + "}");
    in[kExponent1] = D;
    in[kCoefficient1] = Q;
    solveSingleTerm();
    return;
  }

  // Terms such as x^2 + x^3 have no common power to factor out.
  if (!e1.isEqual(e2)) {
    solveUnlikeSum(operatorIndex);
    return;
  }
  const std::string& OP = operatorLatexSymbols[static_cast<size_t>(operatorIndex)];
  addNumbered(keys::kConvert, color(kBlue, C1) + " \\cdot " + color(kPurple, B + "^{" + E1 + "}") +
                                  " " + color(kBlue, OP + " " + C2) + " \\cdot " +
                                  color(kPurple, B + "^{" + E2 + "}"));
  addPlain("", "\\left(" + color(kBlue, C1 + " " + OP + " " + C2) + "\\right) \\cdot " +
                   color(kPurple, B + "^{" + E1 + "}"));
  addNumbered(operatorIndex == 0 ? keys::kAddition : keys::kSubtraction,
              color(kRed, "\\left(" + C1 + " " + OP + " " + C2 + "\\right)") + " \\cdot " + B +
                  "^{" + E1 + "}");
  DigitRef S = (operatorIndex == 0 ? operation.add(c1, c2) : operation.subtract(c1, c2)).term;
  if (!S) return;
  if (DigitRef cancelled = operation.cancelDown(*S).term) S = cancelled;
  addPlain("", color(kGreen, L(*S)) + " \\cdot " + B + "^{" + E1 + "}");
  // The exponent slot already holds the common exponent, so only the coefficient changes: 2·x^3 +
  // 4·x^3 becomes 6·x^3.
  in[kCoefficient1] = S;
  solveSingleTerm();
}

// Works the terms out one after the other, keeping the whole expression visible: the term in work
// fills the placeholder of a template while the other is written around it. A term ends either as
// a number or as LaTeX, and a term with neither stops the working before the result step.
void QuexPellor::solveUnlikeSum(int operatorIndex) {
  auto& in = *allInputs;
  const std::string& OP = operatorLatexSymbols[static_cast<size_t>(operatorIndex)];
  const Digit& c1 = *in[kCoefficient1];
  const Digit& c2 = *in[kCoefficient2];
  const std::string task = taskLatex();
  // Each term is evaluated on its own copy of the base (and of its exponent):
  // evaluating the first may invert them in place.
  DigitRef base1 = in[kBase1]->copy(), base2 = in[kBase1]->copy();
  DigitRef e1 = in[kExponent1]->copy(), e2 = in[kExponent2]->copy();

  const std::string G1 = std::string(kPlaceholder) + " " + OP + " " + L(c2) + " \\cdot " +
                         baseL(*in[kBase1]) + "^{" + L(*in[kExponent2]) + "}";
  PowerValue first = appendEvaluationSteps(c1, *base1, *e1, G1);
  if (!first.value && !first.latex) return;
  const std::string A1 = first.value ? fmt(*first.value) : *first.latex;
  // The second template starts with the first term's finished result, so the first evaluation has
  // to be complete before this one begins.
  PowerValue second = appendEvaluationSteps(c2, *base2, *e2, A1 + " " + OP + " " +
                                                                 std::string(kPlaceholder));
  if (!second.value && !second.latex) return;

  std::string F;
  // Two numbers are combined into one. If a term has only LaTeX, the result stays a written-out
  // expression, and a numeric zero beside it is dropped.
  if (first.value && second.value) {
    const double v = operatorIndex == 0 ? *first.value + *second.value : *first.value - *second.value;
    F = fmt(v);
    addNumbered(operatorIndex == 0 ? keys::kAddition : keys::kSubtraction, F);
  } else if (first.value) {
    F = *first.value == 0 ? OP + *second.latex : A1 + " " + OP + " " + *second.latex;
  } else if (second.value) {
    F = *second.value == 0 ? A1 : A1 + " " + OP + " " + fmt(*second.value);
  } else {
    F = A1 + " " + OP + " " + *second.latex;
  }
  addNumbered(keys::kResult, task + " = " + F);
}

}  // namespace engine
