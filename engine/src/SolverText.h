#pragma once

#include "engine/Digit.h"
#include "engine/LatexFormat.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

// Short forms shared by the solver's step writers.
namespace engine::solver {

// The placeholder a step template holds where the worked-on part goes.
inline constexpr std::string_view kPlaceholder = "\u00A7";

inline constexpr const char* kBlue = "#5774f7";
inline constexpr const char* kPurple = "#bf5afa";
inline constexpr const char* kRed = "#ff3333";
inline constexpr const char* kGreen = "#009900";

// `stepTemplate` with every placeholder replaced by `part`.
inline std::string with(std::string_view stepTemplate, std::string_view part) {
  return replaceAll(stepTemplate, kPlaceholder, part);
}

// "\color{colour}{text}"
inline std::string color(const char* colour, std::string_view text) {
  std::string out = "\\color{";
  out += colour;
  out += "}{";
  out += text;
  out += '}';
  return out;
}

inline std::string L(const Digit& d, Parentheses p = Parentheses::no) { return digitLatex(d, p); }

inline std::string fmt(double value) { return numberLatex(value); }

// fmt's text under an exponent: a number in scientific form, which fmt
// leaves bare when positive, in brackets.
inline std::string fmtBase(double value) {
  std::string text = fmt(value);
  return isProductLatex(text) ? "(" + text + ")" : text;
}

// A base that needs no brackets: denominator of magnitude 1, no variable
// below the line.
inline bool isSimple(const Digit& base) {
  return std::fabs(base.n) == 1 && base.nVariable.empty();
}

// A base under its exponent: negative numbers, fractions and products in
// brackets.
inline std::string baseL(const Digit& base) {
  return isSimple(base) ? powerBaseLatex(base, L(base)) : L(base, Parentheses::yes);
}

// Parentheses yes when `condition`, else no.
inline Parentheses parenthesesIf(bool condition) {
  return condition ? Parentheses::yes : Parentheses::no;
}

inline double valueOf(const Digit& d) { return d.value().value_or(std::nan("")); }

// base^exponent as the evaluation steps work it out: a negative exponent
// inverts the base, a fractional one takes the root of the whole power, so a
// negative number to a fractional power has a value only when the power
// under the root is even.
inline double ruleValue(double base, const Digit& exponent) {
  double z = exponent.z.value_or(std::nan(""));
  if (valueOf(exponent) < 0) {
    base = 1.0 / base;
    z = std::fabs(z);
  }
  const double p = std::pow(base, z);
  return std::fabs(exponent.n) == 1 ? p : std::pow(p, 1.0 / exponent.n);
}

// Whether a rule that merges powers ((x^a)^b = x^(a·b), x^a·x^b = x^(a+b),
// ...) shows the value that working out each power on its own gives. The
// rules hold for positive bases only; with a negative one they can turn a
// sign or give a value to a power that has none. `partUndefined`: a power
// worked out on its own has no real value, so neither has the whole. Where
// only the separate way has no value, through a root of a negative power
// ((x^3)^(1/3) with x = -2), the rule's real value is the right one.
inline bool ruleKeepsValue(bool partUndefined, double separate, double merged) {
  if (partUndefined) return std::isnan(merged);
  if (std::isnan(separate)) return true;
  return !std::isnan(merged) && (separate < 0) == (merged < 0);
}

// A number that is negative, with no variable: the only kind of base the
// power rules can mislead on.
inline bool isNegativeNumber(const Digit& d) { return !d.hasVariable() && valueOf(d) < 0; }

// c·power as the evaluation steps give it: a zero coefficient gives 0
// whatever the power.
inline double termValue(double coefficient, double power) {
  return coefficient == 0 ? 0.0 : coefficient * power;
}

// A number of value 0.
inline bool isZeroNumber(const Digit& d) { return !d.hasVariable() && valueOf(d) == 0; }

// A zero base under a negative exponent: working the power out divides by
// zero.
inline bool dividesByZero(const Digit& base, const Digit& exponent) {
  return isZeroNumber(base) && valueOf(exponent) < 0;
}

// Once the working has divided by zero its value is infinite, or it has
// none, and no later step may make a number of it again. Floating point
// would at three places: 0 times infinity, a quotient by infinity, and
// infinity to the power 0 or to a negative power (1 over infinity). NaN
// stands for no value.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

inline double strictTerm(double coefficient, double power) {
  return coefficient == 0 && std::isfinite(power) ? 0.0 : coefficient * power;
}

inline double strictQuotient(double dividend, double divisor) {
  return std::isinf(divisor) ? kNoValue : dividend / divisor;
}

inline double strictPower(double base, const Digit& exponent) {
  return !std::isfinite(base) && !(valueOf(exponent) > 0) ? kNoValue : ruleValue(base, exponent);
}

// Whether a merged power gives what working out each power on its own gives,
// where that is infinite or no value.
inline bool sameOutcome(double separate, double merged) {
  return std::isnan(separate) ? std::isnan(merged) : merged == separate;
}

// Whether merging two terms c1·p1 OP c2·p2 into one term, c·p (a sum of like
// terms, x^a·x^b = x^(a+b), x^a·y^a = (x·y)^a and their quotients), keeps
// the value the terms give when each is worked out on its own. `byZero`: a
// power or the divisor divides by zero, so only the same outcome will do.
inline bool mergedTermKeepsValue(int operatorIndex, double c1, double p1, double c2, double p2,
                                 double mergedCoefficient, double mergedPower,
                                 bool byZero = false) {
  const double t1 = byZero ? strictTerm(c1, p1) : termValue(c1, p1);
  const double t2 = byZero ? strictTerm(c2, p2) : termValue(c2, p2);
  double separate = 0;
  switch (operatorIndex) {
    case 0: separate = t1 + t2; break;
    case 1: separate = t1 - t2; break;
    case 2: separate = t1 * t2; break;
    default: separate = byZero ? strictQuotient(t1, t2) : t1 / t2; break;
  }
  if (byZero) return sameOutcome(separate, strictTerm(mergedCoefficient, mergedPower));
  return ruleKeepsValue(std::isnan(t1) || std::isnan(t2), separate,
                        termValue(mergedCoefficient, mergedPower));
}

}  // namespace engine::solver
