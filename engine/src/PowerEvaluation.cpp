/*
 * Works out a coefficient times a power and writes the steps a reader would take on the way.
 * appendEvaluationSteps() wraps the step template with the coefficient, evaluatePower() resolves
 * the power inside it, and appendHighlightedStep() first turns a negative exponent into a positive
 * one. The answer is either a number or, for a base with a variable, a LaTeX text. Base and
 * exponent are changed in place, and dividedByZero carries the news of a 1 over 0 from the
 * conversion to the later steps.
 */
#include "engine/QuexPellor.h"

#include "SolverText.h"
#include "engine/Keys.h"

#include <cmath>

namespace engine {

using namespace solver;

namespace {

// Opens the radical without closing it; the caller adds the last brace. Index "2" is left out, as
// is usual for square roots.
std::string root(const std::string& index) {
  return index == "2" ? "\\sqrt{" : "\\sqrt[" + index + "]{";
}

// x^{power} unless the power is "1".
std::string raised(const std::string& base, const std::string& power) {
  return power == "1" ? base : base + "^{" + power + "}";
}

}  // namespace

double QuexPellor::raise(double base, double exponent) const {
  // std::pow gives 1 for an infinite or NaN base to the power 0, which would hide an earlier
  // division by zero.
  if (dividedByZero && !std::isfinite(base) && exponent == 0) return kNoValue;
  return std::pow(base, exponent);
}

// Rewrites a negative power through the reciprocal, so 2^{-3} becomes 1 over 2, to the power 3.
// The caller's texts for exponent, exponent numerator and base are refreshed along with the
// digits, since later steps print those texts. A NaN exponent fails the comparison and is left as
// it is.
void QuexPellor::appendHighlightedStep(Digit& exponent, std::string& exponentLatex,
                                       std::string& exponentNumeratorText, Digit& base,
                                       std::string& baseLatex, const std::string& stepTemplate) {
  if (!(valueOf(exponent) < 0)) return;
  addNumbered(keys::kConvert,
              with(stepTemplate, color(kRed, baseLatex + "^{" + exponentLatex + "}")));
  exponent.z = std::fabs(*exponent.z);
  exponentLatex = L(exponent);
  exponentNumeratorText = fmt(*exponent.z);
  if (dividedByZero && !std::isfinite(valueOf(base))) {
    // 1 over infinity, or over no value, has no value either.
    base.assign(*Digit::make(kNoValue, 1));
  } else {
    // Noted before the inversion, while the base can still be seen to be zero.
    if (isZeroNumber(base)) dividedByZero = true;
    base.invert();
  }
  baseLatex = baseL(base);
  addPlain("", with(stepTemplate, color(kGreen, baseLatex + "^{" + exponentLatex + "}")));
}

// Fills either the value or the LaTeX text of the result, and neither when the base or exponent
// has no number. With a denominator of 1 or -1 in the exponent there is no root to draw; otherwise
// the power comes first and the root after it.
PowerValue QuexPellor::evaluatePower(Digit& base, Digit& exponent,
                                     const std::string& stepTemplate) {
  if (!base.z || !exponent.z) return {};
  std::string eL = L(exponent);
  std::string zT = fmt(*exponent.z);
  const std::string nT = fmt(exponent.n);
  std::string bL = baseL(base);
  appendHighlightedStep(exponent, eL, zT, base, bL, stepTemplate);

  static const std::vector<NaturalConstant> kNone;
  // Read after the conversion above, which may have replaced the base's numerator and denominator.
  const std::string zs = fmt(*base.z);
  const std::string ns =
      formatNumberLatex(base.n, "", kNone, base.nVariable, kFractionDigits, true, false);
  const bool symbolic = base.hasVariable() && *base.z != 0;

  // The four steps that take 1 over the variable to a whole power.
  auto reciprocalPowerSteps = [&] {
    addNumbered(keys::kConvert, with(stepTemplate, color(kRed, bL + "^{" + eL + "}")));
    addPlain("", with(stepTemplate, color(kGreen, "\\frac{" + zs + "^{" + eL + "}}{" + ns + "^{" +
                                                      eL + "}}")));
    addNumbered(keys::kCalculatePower,
                with(stepTemplate, "\\frac{" + color(kRed, zs + "^{" + eL + "}") + "}{" + ns +
                                       "^{" + eL + "}}"));
    addPlain("", with(stepTemplate, "\\frac{" + color(kGreen, "1") + "}{" + ns + "^{" + eL + "}}"));
  };

  if (std::fabs(exponent.n) == 1) {
    if (symbolic) {
      if (isSimple(base)) return {std::nullopt, raised(bL, eL)};
      if (eL != "1") {
        reciprocalPowerSteps();
        return {std::nullopt, "\\frac{1}{" + ns + "^{" + eL + "}}"};
      }
      addNumbered(keys::kCalculatePower, with(stepTemplate, color(kRed, bL + "^{" + eL + "}")));
      addPlain("", with(stepTemplate, color(kGreen, "\\frac{" + zs + "}{" + ns + "}")));
      return {std::nullopt, "\\frac{" + zs + "}{" + ns + "}"};
    }
    const double p = raise(valueOf(base), *exponent.z);
    addNumbered(keys::kCalculatePower, with(stepTemplate, fmt(p)));
    return {p, std::nullopt};
  }

  if (symbolic) {
    if (isSimple(base)) {
      const std::string b = L(base);
      // The denominator is not 1 here, but it may print as "1" after rounding, and a first root is
      // not worth writing.
      if (nT == "1") return {std::nullopt, raised(b, zT)};
      return {std::nullopt, root(nT) + raised(b, zT) + "}"};
    }
    reciprocalPowerSteps();
    addNumbered(keys::kConvert,
                with(stepTemplate, "\\frac{1}{" + ns + "^{\\frac{" + color(kBlue, zT) + "}{" +
                                       color(kPurple, nT) + "}}}"));
    addPlain("", with(stepTemplate, "\\frac{1}{\\sqrt[" + color(kPurple, nT) + "]{" + ns + "^{" +
                                        color(kBlue, zT) + "}}}"));
    const std::string r = nT == "1" ? raised(ns, zT) : root(nT) + raised(ns, zT) + "}";
    return {std::nullopt, "\\frac{1}{" + r + "}"};
  }

  addNumbered(keys::kConvert, with(stepTemplate, bL + "^{\\frac{" + color(kPurple, zT) + "}{" +
                                                     color(kBlue, nT) + "}}"));
  addPlain("", with(stepTemplate, "\\sqrt[" + color(kBlue, nT) + "]{" + bL + "^{" +
                                      color(kPurple, zT) + "}}"));
  const double p = raise(valueOf(base), *exponent.z);
  addNumbered(keys::kCalculatePower, with(stepTemplate, root(nT) + fmt(p) + "}"));
  // For 4^{3/2}, p is 64 from the line above, and the second root of it gives 8.
  const double r = std::pow(p, 1.0 / exponent.n);
  addNumbered(keys::kExtractRoot, with(stepTemplate, fmt(r)));
  return {r, std::nullopt};
}

PowerValue QuexPellor::appendEvaluationSteps(const Digit& coefficient, Digit& base,
                                             Digit& exponent, const std::string& stepTemplate) {
  const std::string c = L(coefficient);
  // The coefficient goes into the template ahead of a new placeholder. With a coefficient of 3,
  // the steps of the power appear behind "3 \cdot".
  PowerValue power = evaluatePower(base, exponent, with(stepTemplate, c + " \\cdot \u00A7"));
  const double cv = valueOf(coefficient);
  // Tested before the plain zero case, which would otherwise report 0.
  if (cv == 0 && dividedByZero && power.value && !std::isfinite(*power.value)) {
    // 0 times 1 over 0 is no number.
    addNumbered(keys::kMultiplication, with(stepTemplate, fmt(kNoValue)));
    return {kNoValue, std::nullopt};
  }
  // Zero settles the product even if the power is still symbolic.
  if (cv == 0) {
    addNumbered(keys::kMultiplication, with(stepTemplate, "0"));
    return {0.0, std::nullopt};
  }
  if (!power.latex) {
    if (!power.value) return {};
    const double v = *power.value * cv;
    addNumbered(keys::kMultiplication, with(stepTemplate, fmt(v)));
    return {v, std::nullopt};
  }
  if (c == "1") return {std::nullopt, *power.latex};
  if (c == "-1") return {std::nullopt, "-" + *power.latex};
  return {std::nullopt, c + " \\cdot " + *power.latex};
}

}  // namespace engine
