/*
 * Writes the solution steps for two terms c1·x^a and c2·y^b joined by an operator.
 * solveDifferentBases hands equal bases to solveSameBase, merges products and quotients with equal
 * exponents into one power, and otherwise evaluates each term separately and combines the two
 * results. The methods share allInputs, the step output and the dividedByZero flag. When the
 * arithmetic yields no term they return at once, so the steps written so far stay without a result
 * step. In the steps, red marks what is about to change and green what replaced it, while blue and
 * purple tell the two terms apart.
 */
#include "engine/QuexPellor.h"

#include "SolverText.h"
#include "engine/Keys.h"
#include "engine/QuexMathOperation.h"
#include "engine/TermOperator.h"

#include <cmath>

namespace engine {

using namespace solver;

namespace {

// Matches the LaTeX command by its name alone, so it is meant for printed powers, where a fraction
// means the form 1 over H.
bool hasFraction(const std::string& text) { return text.find("frac") != std::string::npos; }

// The denominator H of a power printed as "\frac{1}{H}".
std::string denominatorOf(const std::string& reciprocal) {
  // Cutting the opening part leaves one closing brace too many: "\frac{1}{x^{2}}" becomes "x^{2}}"
  // and then "x^{2}". The last character goes whatever it is, so the text must have that form.
  std::string h = replaceAll(reciprocal, "\\frac{1}{", "");
  if (!h.empty()) h.pop_back();
  return h;
}

std::string removeBrackets(const std::string& text) {
  return replaceAll(replaceAll(text, "\\left(", ""), "\\right)", "");
}

}  // namespace

void QuexPellor::solveDifferentBases(int operatorIndex) {
  if (!allInputs) return;
  auto& in = *allInputs;
  // Must come first: equal bases combine by their exponents, which the two ways below do not do.
  // isEqual compares the stored parts, so 1/2 and 2/4 count as different bases.
  if (in[kBase2]->isEqual(*in[kBase1])) {
    solveSameBase(operatorIndex);
    return;
  }
  // A base counts as a variable when it has one above or below the line.
  const bool sameKind = in[kBase1]->hasVariable() == in[kBase2]->hasVariable();
  // Sums and differences (0 and 1) cannot be merged into one power and are always evaluated. A
  // number and a variable are not merged either, and solveEqualExponents relies on that when it
  // looks at the first base only.
  if (operatorIndex >= 2 && in[kExponent2]->isEqual(*in[kExponent1]) && sameKind &&
      equalExponentsKeepValue(operatorIndex)) {
    solveEqualExponents(operatorIndex);
  } else {
    solveByEvaluation(operatorIndex);
  }
}

// x^a·y^a = (x·y)^a and x^a:y^a = (x:y)^a hold for positive bases; with a
// negative one the merged power can differ from the two powers.
bool QuexPellor::equalExponentsKeepValue(int operatorIndex) {
  auto& in = *allInputs;
  const Digit& b1 = *in[kBase1];
  const Digit& b2 = *in[kBase2];
  // Without a negative base the rule holds and no values need computing. The critical case is one
  // like bases -4 and -9 with exponent 1/2: merged they give 36^(1/2) = 6, though neither power
  // alone is a real number.
  if (!isNegativeNumber(b1) && !isNegativeNumber(b2)) return true;
  const Digit& e = *in[kExponent1];
  const double x = valueOf(b1), y = valueOf(b2);
  const double c1 = valueOf(*in[kCoefficient1]), c2 = valueOf(*in[kCoefficient2]);
  const bool multiplying = operatorIndex == 2;
  return mergedTermKeepsValue(operatorIndex, c1, ruleValue(x, e), c2, ruleValue(y, e),
                              multiplying ? c1 * c2 : c1 / c2, ruleValue(multiplying ? x * y : x / y, e));
}

// Merges the two powers into one with the base W, combines the coefficients and leaves the rest to
// solveSingleTerm. For 2·3^2 · 5·4^2 the steps lead through 2·5·(3·4)^2 and 10·(3·4)^2 to 10·12^2.
// Only operators 2 and 3 may come here, as anything but 2 is treated as a division.
void QuexPellor::solveEqualExponents(int operatorIndex) {
  auto& in = *allInputs;
  const bool multiplying = operatorIndex == 2;
  const std::string N = L(*in[kExponent1]), M = L(*in[kExponent2]);
  const std::string A = L(*in[kCoefficient1]), B = L(*in[kCoefficient2]);
  // Under an exponent a base is bracketed when negative or a fraction; inside
  // the bracket of W it needs none.
  const std::string X = L(*in[kBase1]), Y = L(*in[kBase2]);
  const std::string S = taskLatex();
  const std::string XN = baseL(*in[kBase1]) + "^{" + N + "}", YM = baseL(*in[kBase2]) + "^{" + M + "}";

  std::string W;
  if (multiplying) {
    W = "\\left(" + X + " \\cdot " + Y + "\\right)";
    addNumbered(keys::kSort, A + " \\cdot " + B + " \\cdot " + XN + " \\cdot " + YM);
    addNumbered(keys::kConvert, A + " \\cdot " + B + " \\cdot " + color(kRed, XN + " \\cdot " + YM));
    addPlain("", A + " \\cdot " + B + " \\cdot " + color(kGreen, W + "^{" + N + "}"));
    addNumbered(keys::kMultiplication, color(kRed, A + " \\cdot " + B) + " \\cdot " + W + "^{" + N + "}");
  } else {
    W = "\\left(\\frac{" + X + "}{" + Y + "}\\right)";
    addNumbered(keys::kConvert, color(kBlue, "\\left(" + A + " \\cdot " + XN + "\\right)") + " : " +
                                    color(kPurple, "\\left(" + B + " \\cdot " + YM + "\\right)"));
    addPlain("", "\\frac{" + color(kBlue, A + " \\cdot " + XN) + "}{" +
                     color(kPurple, B + " \\cdot " + YM) + "}");
    addPlain("", "\\frac{" + color(kBlue, A) + "}{" + color(kPurple, B) + "} \\cdot \\frac{" +
                     color(kBlue, XN) + "}{" + color(kPurple, YM) + "}");
    addNumbered(keys::kConvert, "\\frac{" + A + "}{" + B + "} \\cdot " +
                                    color(kRed, "\\frac{" + XN + "}{" + YM + "}"));
    addPlain("", "\\frac{" + A + "}{" + B + "} \\cdot " + color(kGreen, W + "^{" + N + "}"));
    addNumbered(keys::kDivision,
                color(kRed, "\\frac{" + A + "}{" + B + "}") + " \\cdot " + W + "^{" + N + "}");
  }

  DigitRef coefficient = multiplying
                             ? operation.multiply(*in[kCoefficient1], *in[kCoefficient2]).term
                             : operation.divide(*in[kCoefficient1], *in[kCoefficient2], false).term;
  // Without a coefficient there is nothing to go on with; the steps above remain and no result is
  // written.
  if (!coefficient) return;
  // A product is printed as the arithmetic returned it, a quotient through its numeric value.
  const std::string P = multiplying ? L(*coefficient) : fmt(valueOf(*coefficient));
  addPlain("", color(kGreen, P) + " \\cdot " + W + "^{" + N + "}");

  // A power with exponent 0 is replaced by 1, so the coefficient alone is the result and the bases
  // are never combined. An exponent whose z is unset does not equal 0.0 and goes on below.
  if (in[kExponent1]->z == 0.0) {
    addNumbered(keys::kCalculatePower, P + " \\cdot " + color(kRed, W + "^{" + N + "}"));
    addPlain("", P + " \\cdot " + color(kGreen, "1"));
    addPlain(keys::kMultiplication, P);
    addPlain(keys::kResult, S + " = " + P);
    return;
  }
  // Checking the first base is enough, because the caller lets only two bases with or two without
  // a variable through. Variables cannot be worked out further, so the merged power stays in the
  // result unless the coefficient is 0.
  if (in[kBase1]->hasVariable()) {
    std::string result;
    if (valueOf(*coefficient) == 0) {
      addNumbered(keys::kMultiplication, "0");
      result = "0";
    } else {
      result = P + " \\cdot " + W + "^{" + N + "}";
    }
    addNumbered(keys::kResult, S + " = " + result);
    return;
  }
  addNumbered(multiplying ? keys::kMultiplication : keys::kDivision,
              P + " \\cdot " + color(kRed, W) + "^{" + N + "}");
  // Recorded before the merged base replaces the typed one: the arithmetic gives 0 for such a
  // division, and that 0 alone would not show that the divisor was zero.
  if (!multiplying && isZeroNumber(*in[kBase2])) dividedByZero = true;
  DigitRef base = multiplying ? operation.multiply(*in[kBase1], *in[kBase2]).term
                              : operation.divide(*in[kBase1], *in[kBase2], false).term;
  if (!base) return;
  const std::string R = baseL(*base);
  addPlain("", P + " \\cdot " + color(kGreen, R) + "^{" + N + "}");
  // The inputs themselves are overwritten, since solveSingleTerm takes its term from them. Kept is
  // the first exponent, which equals the second. From here on allInputs no longer holds the task
  // as typed.
  in[kCoefficient1] = coefficient;
  in[kBase1] = base;
  solveSingleTerm();
}

// Evaluates the first term, then the second, and joins the two results by the operator. For 2·3^2
// + 4·5^2 the first gives 18, the second 100 and the sum 118. A PowerValue holds either a number
// or, with a variable in the base, LaTeX text, and each operator below has its own cases for both
// numeric, one numeric or none. The operator index must be 0 to 3, as it is used unchecked as an
// array index.
void QuexPellor::solveByEvaluation(int operatorIndex) {
  auto& in = *allInputs;
  const std::string& OP = operatorLatexSymbols[static_cast<size_t>(operatorIndex)];
  const bool dividing = operatorIndex == 3;
  Digit& c1 = *in[kCoefficient1];
  Digit& c2 = *in[kCoefficient2];
  Digit& b1 = *in[kBase1];
  Digit& b2 = *in[kBase2];
  Digit& e1 = *in[kExponent1];
  Digit& e2 = *in[kExponent2];
  const std::string A = L(c1), B = L(c2), Y = baseL(b2), M = L(e2);
  const std::string S = taskLatex();
  const std::string second = B + " \\cdot " + Y + "^{" + M + "}";
  const std::string placeholder(kPlaceholder);

  // The frame around the first term while its steps are written: the placeholder keeps its
  // position and the second term stands unevaluated beside it. A division needs brackets, since
  // otherwise only the second coefficient would be the divisor.
  const std::string G1 = dividing ? "\\left(" + placeholder + "\\right) : \\left(" + second + "\\right)"
                                  : placeholder + " " + OP + " " + second;
  PowerValue first = appendEvaluationSteps(c1, b1, e1, G1);
  if (!first.value && !first.latex) return;
  const std::string U = first.value ? fmt(*first.value) : *first.latex;
  // The second frame already shows the first term's result, so it can only be built after the
  // first evaluation.
  const std::string G2 = dividing ? U + " : \\left(" + placeholder + "\\right)"
                                  : U + " " + OP + " " + placeholder;
  PowerValue secondTerm = appendEvaluationSteps(c2, b2, e2, G2);
  if (!secondTerm.value && !secondTerm.latex) return;
  const std::string V = secondTerm.value ? fmt(*secondTerm.value) : *secondTerm.latex;
  const bool numeric1 = first.value.has_value(), numeric2 = secondTerm.value.has_value();

  std::string result;
  if (operatorIndex <= 1) {
    if (numeric1 && numeric2) {
      result = fmt(operatorIndex == 0 ? *first.value + *secondTerm.value
                                      : *first.value - *secondTerm.value);
      // Only two numbers give a calculation step of their own; the other cases go straight to the
      // result step at the end.
      addNumbered(operatorIndex == 0 ? keys::kAddition : keys::kSubtraction, result);
    } else if (numeric2 && *secondTerm.value == 0) {
      result = U;
    } else if (numeric1 && *first.value == 0) {
      result = OP + V;
    } else {
      result = U + " " + OP + " " + V;
    }
  } else if (operatorIndex == 2) {
    if (numeric1 && numeric2) {
      result = fmt(*first.value * *secondTerm.value);
      addNumbered(keys::kMultiplication, result);
    } else if (numeric1 != numeric2) {
      // The number is moved to the front before it is multiplied with the coefficient; a first
      // term that is numeric already stands there.
      if (!numeric1) {
        addNumbered(keys::kSort, color(kBlue, U) + " \\cdot " + color(kPurple, V));
        addPlain("", color(kPurple, V) + " \\cdot " + color(kBlue, U));
      }
      // From here on the names mean the symbolic term, whichever side it is on, and w is the value
      // of the numeric one. With 3·x^2 times 8, w is 8, k is 24 and the result is 24 x^{2}.
      Digit& base = numeric1 ? b2 : b1;
      Digit& exponent = numeric1 ? e2 : e1;
      const Digit& coefficient = numeric1 ? c2 : c1;
      const double w = numeric1 ? *first.value : *secondTerm.value;
      const std::string T = termLatex(base, exponent);
      const double k = w * valueOf(coefficient);
      const std::string K = fmt(k);
      if (k == 0) {
        result = "0";
      } else if (base.nVariable.empty()) {
        result = K + " " + T;
      } else {
        // With the variable below the line T prints as 1 over H, so K takes the place of the 1: 24
        // times 1 over x^{2} becomes 24 over x^{2}.
        result = "\\frac{" + K + "}{" + denominatorOf(T) + "}";
      }
      addNumbered(keys::kMultiplication, result);
    } else {
      DigitRef product = operation.multiply(c1, c2).term;
      if (!product) return;
      const std::string P = L(*product);
      const std::string T1 = termLatex(b1, e1), T2 = termLatex(b2, e2);
      result = (P == "1" ? "" : P + " \\cdot ") + T1 + " \\cdot " + T2;
      addNumbered(keys::kMultiplication, result);
      // Collects everything under one fraction line: a power printed as 1 over H gives H to the
      // denominator, another goes to the numerator. With P = 6, T1 = x^{2} and T2 =
      // \frac{1}{y^{2}} this gives 6x^{2} over y^{2}.
      if (!b1.nVariable.empty() || !b2.nVariable.empty()) {
        std::string numerator = P == "1" ? "" : P, denominator;
        for (const std::string* t : {&T1, &T2}) {
          if (hasFraction(*t)) {
            denominator += denominatorOf(*t);
          } else {
            numerator += *t;
          }
        }
        // Happens when the coefficient is 1 and both powers are fractions, so that nothing went
        // above the line.
        if (numerator.empty()) numerator = "1";
        result = "\\frac{" + numerator + "}{" + denominator + "}";
        addNumbered(keys::kMultiplication, result);
      }
    }
  } else {
    if (numeric1 && numeric2) {
      DigitRef quotient =
          operation.divide(*Digit::make(*first.value, 1), *Digit::make(*secondTerm.value, 1), false)
              .term;
      if (!quotient) return;
      // A number divided by 1 over 0 has no value; the arithmetic gives 0.
      result = fmt(dividedByZero && std::isinf(*secondTerm.value) ? kNoValue : valueOf(*quotient));
      addNumbered(keys::kDivision, result);
    } else if (numeric1 != numeric2) {
      divideWithOneSymbolic(numeric1, U, V, numeric1 ? *first.value : *secondTerm.value,
                            numeric1 ? b2 : b1, numeric1 ? e2 : e1);
      // Both division helpers write their own result step; going on to the end would add a second
      // one with an empty result.
      return;
    } else {
      divideBothSymbolic();
      return;
    }
  }
  addNumbered(keys::kResult, S + " = " + result);
}

// Divides when exactly one term is a number. The numeric value is divided by, or divides, the
// other term's coefficient, and the symbolic power is carried along as rest. 12 : (3·x^2) splits
// into 12/3 · 1/x^2, so Q is 4, rest is 1 over x^{2} and the result 4 over x^{2}.
void QuexPellor::divideWithOneSymbolic(bool firstIsNumeric, const std::string& U,
                                       const std::string& V, double numericValue,
                                       Digit& symbolicBase, Digit& symbolicExponent) {
  auto& in = *allInputs;
  const std::string A = L(*in[kCoefficient1]), B = L(*in[kCoefficient2]);
  const std::string S = taskLatex();
  const std::string T = termLatex(symbolicBase, symbolicExponent);
  const std::string first = firstIsNumeric ? U : "\\left(" + A + " \\cdot " + T + "\\right)";
  const std::string second = firstIsNumeric ? "\\left(" + B + " \\cdot " + T + "\\right)" : V;

  addNumbered(keys::kConvert, color(kBlue, first) + " : " + color(kPurple, " " + second));
  addPlain("", "\\frac{" + color(kBlue, removeBrackets(first)) + "}{" +
                   color(kPurple, removeBrackets(second)) + "}");
  if (firstIsNumeric) {
    addPlain("", "\\frac{" + color(kBlue, U) + "}{" + color(kPurple, B) + "} \\cdot \\frac{" +
                     color(kBlue, "1") + "}{" + color(kPurple, T) + "}");
  } else {
    addPlain("", "\\frac{" + color(kBlue, A) + "}{" + color(kPurple, V) + "} \\cdot " +
                     color(kBlue, T));
  }
  // Wrapped as a fraction over 1, because the arithmetic divides Digits and not plain numbers.
  const DigitRef numeric = Digit::make(numericValue, 1);
  DigitRef quotient = firstIsNumeric ? operation.divide(*numeric, *in[kCoefficient2], false).term
                                     : operation.divide(*in[kCoefficient1], *numeric, false).term;
  if (!quotient) return;
  // A term divided by 1 over 0 has no value; the arithmetic gives 0.
  const double qv =
      !firstIsNumeric && dividedByZero && std::isinf(numericValue) ? kNoValue : valueOf(*quotient);
  const std::string Q = fmt(qv);
  std::string rest = firstIsNumeric ? "\\frac{1}{" + T + "}" : T;
  std::string D = Q + " \\cdot " + rest;
  addNumbered(keys::kDivision, D);
  // Only a symbolic divisor is turned over here. D and rest are both replaced, as the choice of
  // the result below reads either of them.
  if (firstIsNumeric && !in[kBase2]->nVariable.empty()) {
    // 1 over (1 over H) is H.
    const std::string H = denominatorOf(T);
    addNumbered(keys::kConvert, replaceAll(D, H, color(kBlue, H)));
    addPlain("", Q + " \\cdot " + color(kBlue, H));
    addPlain("", Q + " \\cdot " + H);
    D = Q + " \\cdot " + H;
    rest = H;
  }
  std::string result;
  if (qv == 0) {
    addNumbered(keys::kMultiplication, "0");
    result = "0";
  } else if (qv == 1) {
    // A factor of 1 is not written, so the power stands alone.
    result = rest;
  } else if (in[kBase1]->nVariable.empty() && in[kBase2]->zVariable.empty()) {
    // The rest has no fraction to put Q into, so the product stays: 6·x^2 : 2 gives 3 \cdot x^{2}.
    result = D;
  } else {
    // The rest is still 1 over something, and Q moves into the numerator in place of the 1.
    result = replaceAll(rest, "{1}", "{" + Q + "}");
    addNumbered(keys::kMultiplication, result);
  }
  addNumbered(keys::kResult, S + " = " + result);
}

// Divides when both terms keep a variable. The coefficients are divided as numbers and the powers
// stay as a fraction T1 over T2. If a base has its variable below the line, the double fraction is
// then resolved into a single one.
void QuexPellor::divideBothSymbolic() {
  auto& in = *allInputs;
  const std::string A = L(*in[kCoefficient1]), B = L(*in[kCoefficient2]);
  const std::string S = taskLatex();
  const std::string T1 = termLatex(*in[kBase1], *in[kExponent1]);
  const std::string T2 = termLatex(*in[kBase2], *in[kExponent2]);
  addNumbered(keys::kConvert, color(kBlue, "\\left(" + A + " \\cdot " + T1 + "\\right)") + " : " +
                                  color(kPurple, " \\left(" + B + " \\cdot " + T2 + "\\right)"));
  addPlain("", "\\frac{" + color(kBlue, A + " \\cdot " + T1) + "}{" +
                   color(kPurple, B + " \\cdot " + T2) + "}");
  addPlain("", "\\frac{" + color(kBlue, A) + "}{" + color(kPurple, B) + "} \\cdot \\frac{" +
                   color(kBlue, T1) + "}{" + color(kPurple, T2) + "}");
  addNumbered(keys::kDivision, color(kRed, "\\frac{" + A + "}{" + B + "}") + " \\cdot \\frac{" +
                                   T1 + "}{" + T2 + "}");
  DigitRef quotient = operation.divide(*in[kCoefficient1], *in[kCoefficient2], false).term;
  if (!quotient) return;
  const double qv = valueOf(*quotient);
  const std::string Q = fmt(qv);
  addPlain("", color(kGreen, Q) + " \\cdot \\frac{" + T1 + "}{" + T2 + "}");

  // No power is a fraction of its own here, so T1 over T2 is already in its final form.
  if (in[kBase1]->nVariable.empty() && in[kBase2]->nVariable.empty()) {
    addNumbered(keys::kResult,
                S + " = " + (Q == "1" ? "" : Q + " \\cdot ") + "\\frac{" + T1 + "}{" + T2 + "}");
    return;
  }
  // A power of 1 over H moves H to the other side of the fraction line.
  const bool frac1 = hasFraction(T1), frac2 = hasFraction(T2);
  const std::string H1 = frac1 ? denominatorOf(T1) : "", H2 = frac2 ? denominatorOf(T2) : "";
  const std::string Z1 = frac1 ? "\\frac{1}{" + color(kBlue, H1) + "}" : T1;
  const std::string Z2 = frac2 ? "\\frac{1}{" + color(kPurple, H2) + "}" : T2;
  addNumbered(keys::kConvert, Q + " \\cdot \\frac{" + Z1 + "}{" + Z2 + "}");
  // An empty denominator makes the line needless, and an empty numerator is written as 1.
  auto fraction = [](const std::string& numerator, const std::string& denominator) {
    if (denominator.empty()) return numerator;
    return "\\frac{" + (numerator.empty() ? std::string("1") : numerator) + "}{" + denominator + "}";
  };
  // Dividing by 1 over H2 multiplies by H2, and a first power of 1 over H1 puts H1 below. With T1
  // = \frac{1}{x^{2}} and T2 = \frac{1}{y^{3}} the numerator is y^{3} and the denominator x^{2}.
  const std::string numerator = (frac1 ? "" : T1) + (frac2 ? H2 : "");
  const std::string denominator = (frac1 ? H1 : "") + (frac2 ? "" : T2);
  addPlain("", Q + " \\cdot " +
                   fraction((frac1 ? "" : T1) + (frac2 ? color(kPurple, H2) : ""),
                            (frac1 ? color(kBlue, H1) : "") + (frac2 ? "" : T2)));
  addPlain("", Q + " \\cdot " + fraction(numerator, denominator));

  // The quotient goes into the numerator, its sign in front.
  std::string result;
  if (qv == 0) {
    result = "0";
  } else {
    // The sign is taken off first so that it stands before the whole fraction: a quotient of -2
    // with y^{3} over x^{2} gives -\frac{2 \cdot y^{3}}{x^{2}}. A magnitude of 1 is left out, and
    // fraction writes a 1 if the top is then empty.
    const std::string magnitude = fmt(std::fabs(qv));
    std::string top = numerator;
    if (magnitude != "1") top = top.empty() ? magnitude : magnitude + " \\cdot " + top;
    result = (qv < 0 ? "-" : "") + fraction(top, denominator);
  }
  addNumbered(keys::kMultiplication, result);
  addNumbered(keys::kResult, S + " = " + result);
}

}  // namespace engine
