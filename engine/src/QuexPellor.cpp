/*
 * Solves tasks with powers step by step: a single term, a power of a power, a power of a product,
 * and two terms joined by an operator over the same or different bases. `calculate` fills in
 * defaults, has the fields read into `allInputs`, refuses what the solvers cannot handle and then
 * dispatches on the kind. The solvers return nothing; they append steps to the shared output, and
 * its first step, the task, opens the result line. The two nested-power solvers work by rewriting
 * `allInputs` until a plain coefficient times power is left, which `solveSingleTerm` then
 * finishes.
 */
#include "engine/QuexPellor.h"

#include "SolverText.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"
#include "engine/QuexInputManager.h"
#include "engine/QuexMathOperation.h"
#include "engine/TermOperator.h"

#include <cmath>

namespace engine {

using namespace solver;

namespace {

// In field order: two exponents, two coefficients, two bases. Exponents have no default, so an
// empty one stays empty and can be reported, while a blank coefficient counts as 1.
const std::array<const char*, kFieldCount> kDefaults = {"", "", "1", "1", "x", "y"};

bool hasConstants(const Digit& d) { return !d.zConstants.empty() || !d.nConstants.empty(); }

// Exactly the variable (1·v) or its reciprocal (1/v).
bool isPlainVariable(const Digit& d) {
  // A missing numerator compares unequal to 1.0, so such a term is rejected here too.
  if (d.z != 1.0 || d.n != 1.0 || hasConstants(d)) return false;
  if (!d.zVariable.empty() && d.nVariable.empty()) return d.powerOfZVariable == 1;
  if (d.zVariable.empty() && !d.nVariable.empty()) return d.powerOfNVariable == 1;
  return false;
}

bool sameVariables(const Digit& a, const Digit& b) {
  return a.zVariable == b.zVariable && a.nVariable == b.nVariable &&
         a.powerOfZVariable == b.powerOfZVariable && a.powerOfNVariable == b.powerOfNVariable;
}

}  // namespace

QuexPellor::QuexPellor(QuexMathOperation& operation, QuexStringOutput& output)
    : operation(operation), output(output) {}

QuexPellor::QuexPellor() : QuexPellor(QuexMathOperation::shared(), QuexStringOutput::shared()) {}

void QuexPellor::addNumbered(const std::string& titleKey, std::string latex) {
  output.addStep(output.numberedTitle(LocalizedString::text(titleKey)), std::move(latex));
}

void QuexPellor::addPlain(const std::string& title, std::string latex) {
  output.addStep(title.empty() ? std::string() : LocalizedString::text(title), std::move(latex));
}

const std::string& QuexPellor::taskLatex() const {
  static const std::string kEmpty;
  return output.solutionSteps.empty() ? kEmpty : output.solutionSteps.front().latexString;
}

std::string QuexPellor::expressionTemplate(int kind, int operatorIndex) {
  // An operator index out of range falls back to the first symbol, the same fallback `calculate`
  // applies.
  const std::string& op = operatorLatexSymbols[static_cast<size_t>(
      operatorIndex >= 0 && operatorIndex <= 3 ? operatorIndex : 0)];
  // Each term is itself a product, so a quotient needs brackets: 6 · x^3 : 2 · x^2 would otherwise
  // read as dividing by 2 alone.
  const bool division = operatorIndex == 3;
  auto term = [&](const char* coefficient, const char* base, const char* exponent) {
    std::string text = std::string(coefficient) + " \\cdot " + base + "^{" + exponent + "}";
    return division ? "\\left(" + text + "\\right)" : text;
  };
  // %0 to %5 are field indexes in the order of `kDefaults`. Kind 3 uses %4 in both terms, which is
  // what makes the base common; kind 4 takes %5 for the second.
  switch (kind) {
    case 0: return "%2 \\cdot %4^{%0}";
    case 1: return "%2 \\cdot (%4^{%0})^{%1}";
    case 2: return "(%2 \\cdot %4^{%0})^{%1}";
    case 3: return term("%2", "%4", "%0") + " " + op + " " + term("%3", "%4", "%1");
    case 4: return term("%2", "%4", "%0") + " " + op + " " + term("%3", "%5", "%1");
    default: return "";
  }
}

CalculateResult QuexPellor::calculate(const std::array<FieldInput, kFieldCount>& fields, int kind,
                                      int operatorIndex,
                                      const std::vector<std::string>& requiredFieldIds) {
  if (operatorIndex < 0 || operatorIndex > 3) operatorIndex = 0;
  std::array<std::string, kFieldCount> texts;
  std::vector<std::string> ids;
  for (size_t i = 0; i < kFieldCount; ++i) {
    texts[i] = fields[i].text.value_or("");
    if (texts[i].empty()) texts[i] = kDefaults[i];
    ids.push_back(fields[i].id);
  }

  // Saved before the reader runs, because it is asked to write the task step before
  // `checkSolvable` gets to see the values. A refusal restores both the list and the counter.
  const size_t stepsBefore = output.solutionSteps.size();
  const int counterBefore = output.solutionStepCounter;
  QuexInputManager reader(output, operation);
  ReadInputsArguments args;
  args.allTextFieldTexts.assign(texts.begin(), texts.end());
  args.allTextFieldIds = ids;
  args.inputFormat = {expressionTemplate(kind, operatorIndex)};
  args.withTaskStep = true;
  args.isAllFractionIfOccuredOnce = false;
  args.isDecimalEliminationForced = true;
  args.inputFormatMode = FormatMode::formula;
  args.requiredFieldIds = requiredFieldIds;
  args.powerBaseFields = {kBase1, kBase2};
  InputReadResult read = reader.readInputs(args);
  allInputs = read.inputs;

  CalculateResult result;
  if (!allInputs) {
    result.errorKey = read.errorKey;
    result.errorFieldIds = read.errorFieldIds;
    return result;
  }
  if (auto refusal = checkSolvable(kind, operatorIndex, texts, ids)) {
    // Like any input error: no steps are left behind.
    output.solutionSteps.resize(stepsBefore);
    output.solutionStepCounter = counterBefore;
    allInputs.reset();
    result.errorKey = refusal->first;
    result.errorFieldIds = std::vector<std::string>{refusal->second};
    return result;
  }

  // This flag lives in the operation object, which other callers may share, so it is set for each
  // run and not assumed.
  operation.withFraction = true;
  dividedByZero = false;
  switch (kind) {
    case 0: solveSingleTerm(); break;
    case 1: solvePowerOfPower(); break;
    case 2: solvePowerOfProduct(); break;
    case 3: solveSameBase(operatorIndex); break;
    case 4: solveDifferentBases(operatorIndex); break;
    default: break;
  }
  result.solutionSteps = output.solutionSteps;
  result.latexString = taskLatex();
  return result;
}

// The kinds compute wrongly with some terms the reader accepts; those are
// refused here, field by field, with an input error key:
// - a used field without a numerator (a text such as "()");
// - an exponent with a variable or a natural constant (it would count as 1);
// - a base with a variable that is not exactly v or 1/v (a factor belongs in
//   the coefficient);
// - a coefficient with a variable wherever the solver would drop it: next to
//   a numeric base (a key of its own), in a power of a product, in a
//   quotient, in a like-term sum of coefficients with different variables,
//   and in a product of different bases unless both are variables;
// - in a quotient of two terms, a second coefficient of value 0.
std::optional<std::pair<std::string, std::string>> QuexPellor::checkSolvable(
    int kind, int operatorIndex, const std::array<std::string, kFieldCount>& texts,
    const std::vector<std::string>& ids) const {
  // No value means no objection. Unknown kinds pass as well, and the dispatch in `calculate` then
  // runs no solver for them.
  if (kind < 0 || kind > 4 || !allInputs || allInputs->size() < kFieldCount) return std::nullopt;
  const auto& in = *allInputs;
  std::vector<size_t> used;
  switch (kind) {
    case 0: used = {kExponent1, kCoefficient1, kBase1}; break;
    case 1:
    case 2: used = {kExponent1, kExponent2, kCoefficient1, kBase1}; break;
    case 3: used = {kExponent1, kExponent2, kCoefficient1, kCoefficient2, kBase1}; break;
    // Only fields that the kind uses are checked, so the default in an unused field cannot cause a
    // refusal.
    default: used = {kExponent1, kExponent2, kCoefficient1, kCoefficient2, kBase1, kBase2};
  }
  auto refuse = [&](size_t i, const char* key) {
    return std::optional<std::pair<std::string, std::string>>({key, ids[i]});
  };
  // A pass of its own, so that the checks below can rely on each used field having a numerator.
  // The texts already contain the defaults, so only an exponent can still be empty here and give
  // the "not enough values" key.
  for (size_t i : used) {
    if (!in[i]->z) {
      return refuse(i, texts[i].empty() ? keys::kNotEnoughInputValues : keys::kInputParameterError);
    }
  }
  for (size_t i : used) {
    const Digit& d = *in[i];
    const bool isExponent = i == kExponent1 || i == kExponent2;
    const bool isBase = i == kBase1 || i == kBase2;
    if (isExponent && (d.hasVariable() || hasConstants(d))) {
      return refuse(i, keys::kInputParameterError);
    }
    if (isBase && d.hasVariable() && !isPlainVariable(d)) {
      return refuse(i, keys::kInputParameterError);
    }
  }

  // A quotient by a zero coefficient has no value.
  if (kind >= 3 && operatorIndex == 3 && in[kCoefficient2]->value() == 0.0) {
    return refuse(kCoefficient2, keys::kInputZeroInDenominator);
  }

  // Two separately entered but equal bases count as one, so kind 4 with x and x follows the same
  // rules as kind 3.
  const bool sameBase = kind <= 3 || in[kBase1]->isEqual(*in[kBase2]);
  for (size_t i : used) {
    if (i != kCoefficient1 && i != kCoefficient2) continue;
    if (!in[i]->hasVariable()) continue;
    const bool first = i == kCoefficient1;
    // With a common base both coefficients belong to the first base field; otherwise the second
    // coefficient pairs with the second base.
    const Digit& ownBase = *in[sameBase || first ? kBase1 : kBase2];
    const Digit& otherBase = *in[sameBase || !first ? kBase1 : kBase2];
    // The common case has a message of its own: it names what to change.
    if (!ownBase.hasVariable()) return refuse(i, keys::kVariableInCoefficientWithNumberBase);
    bool lost = kind == 2;
    if (kind >= 3) {
      if (operatorIndex == 3) lost = true;
      // With equal exponents the coefficients themselves would have to be added, as in a·x^2 +
      // b·x^2, and `QuexMathOperation::add` gives no term for unlike variables.
      if (sameBase && operatorIndex <= 1 && in[kExponent1]->isEqual(*in[kExponent2]) &&
          !sameVariables(*in[kCoefficient1], *in[kCoefficient2])) {
        lost = true;
      }
      if (!sameBase && operatorIndex == 2 && !otherBase.hasVariable()) lost = true;
    }
    if (lost) return refuse(i, keys::kInputParameterError);
  }
  return std::nullopt;
}

void QuexPellor::solveSingleTerm() {
  if (!allInputs) return;
  auto& in = *allInputs;
  // Copied, because `taskLatex` returns a reference into the step list and the next call adds
  // steps to that list.
  const std::string task = taskLatex();
  PowerValue r = appendEvaluationSteps(*in[kCoefficient1], *in[kBase1], *in[kExponent1],
                                       std::string(kPlaceholder));
  // The LaTeX form is preferred over the plain number. If the evaluation yields neither, no result
  // line is written.
  if (r.latex) {
    addNumbered(keys::kResult, task + " = " + *r.latex);
  } else if (r.value) {
    addNumbered(keys::kResult, task + " = " + fmt(*r.value));
  }
}

void QuexPellor::solvePowerOfPower() {
  if (!allInputs) return;
  auto& in = *allInputs;
  Digit& n = *in[kExponent1];
  const Digit& m = *in[kExponent2];
  const Digit& C = *in[kCoefficient1];
  Digit& B = *in[kBase1];
  const std::string c = L(C), nL = L(n), mL = L(m);
  // b stands inside brackets of its own in the second step; bp stands alone
  // under an exponent.
  std::string b = L(B);
  // A base that is a fraction gets brackets of its own here, since the next line sets it inside
  // the bracket without an exponent attached.
  if (std::fabs(B.n) != 1) b = "\\left(" + b + "\\right)";
  const std::string bp = baseL(B);
  addNumbered(keys::kConvert, c + " \\cdot \\left(" + bp + "^{" + color(kBlue, nL) + "}\\right)^{" +
                                  color(kPurple, mL) + "}");
  // `multiply` already reduces: n = 1/2 and m = 4 give 4/2 and then 2/1, so p can be shown
  // directly. Its own step texts are not used.
  DigitRef p = operation.multiply(n, m).term;
  if (!p) return;

  // Merging the exponents can change the value only in these cases. For ((-2)^2)^(1/2) the inner
  // power gives 4 and then 2, while the merged exponent 1 would give -2.
  if (isNegativeNumber(B) || dividesByZero(B, n)) {
    const double inner = ruleValue(valueOf(B), n);
    // 0^n with n below 0 is 1 over 0: the merged power must not be a number
    // where the inner power taken to m has none.
    const double merged = ruleValue(valueOf(B), *p);
    const bool keeps = dividesByZero(B, n)
                           ? sameOutcome(strictPower(inner, m), merged)
                           : ruleKeepsValue(std::isnan(inner), ruleValue(inner, m), merged);
    if (!keeps) {
      // (x^n)^m = x^(n·m) does not hold here: the inner power comes first.
      PowerValue power = evaluatePower(B, n, c + " \\cdot \\left(" + std::string(kPlaceholder) + "\\right)^{" + mL + "}");
      if (!power.value) return;
      // In the example above the task becomes 4^(1/2), with the coefficient untouched. These
      // assignments replace the terms that B and n refer to, so neither may be used afterwards.
      in[kBase1] = Digit::make(*power.value, 1);
      in[kExponent1] = in[kExponent2];
      solveSingleTerm();
      return;
    }
  }

  // The exponent follows a multiplication dot, so a negative one needs brackets, as in 2 · (-3).
  const std::string m2 = L(m, parenthesesIf(valueOf(m) < 0));
  addPlain("", c + " \\cdot \\left(" + b + "\\right)^{" + color(kBlue, nL) + " \\cdot " +
                   color(kPurple, m2) + "}");
  addPlain(keys::kMultiplication, c + " \\cdot " + bp + "^{" + L(*p) + "}");
  // From here on the task is coefficient times base to the merged exponent. n referred to the
  // replaced term and must not be used again.
  in[kExponent1] = p;
  solveSingleTerm();
}

void QuexPellor::solvePowerOfProduct() {
  if (!allInputs) return;
  auto& in = *allInputs;
  Digit& n = *in[kExponent1];
  Digit& m = *in[kExponent2];
  Digit& C = *in[kCoefficient1];
  Digit& B = *in[kBase1];
  const std::string c = L(C), nL = L(n), mL = L(m);
  const std::string b = baseL(B);
  addNumbered(keys::kConvert, "\\left(" + c + " \\cdot " + b + "^{" + color(kBlue, nL) +
                                  "}\\right)^{" + color(kPurple, mL) + "}");
  DigitRef p = operation.multiply(n, m).term;
  if (!p) return;

  const double cv = valueOf(C);
  if ((isNegativeNumber(B) && cv != 0) || dividesByZero(B, n)) {
    const double inner = ruleValue(valueOf(B), n);
    // The coefficient takes part in the comparison too. For (3 · (-2)^2)^(1/2) the bracket gives
    // √12, about 3.46, while the split form √3 · (-2) gives about -3.46.
    const double merged = ruleValue(cv, m) * ruleValue(valueOf(B), *p);
    // 0^n with n below 0 is 1 over 0: as with a power of a power.
    const bool keeps = dividesByZero(B, n)
                           ? sameOutcome(strictPower(strictTerm(cv, inner), m),
                                         strictTerm(ruleValue(cv, m), ruleValue(valueOf(B), *p)))
                           : ruleKeepsValue(std::isnan(inner), ruleValue(cv * inner, m), merged);
    if (!keeps) {
      // (c·x^n)^m = c^m·x^(n·m) does not hold here: the bracket comes first.
      const std::string task = taskLatex();
      PowerValue power = evaluatePower(B, n, "\\left(" + c + " \\cdot " + std::string(kPlaceholder) + "\\right)^{" + mL + "}");
      if (!power.value) return;
      // The bracket becomes one number, 3 · 4 = 12 in that example, and the outer exponent is
      // applied to it.
      const double product = cv * *power.value;
      addNumbered(keys::kMultiplication, fmtBase(product) + "^{" + mL + "}");
      DigitRef base = Digit::make(product, 1);
      PowerValue result = evaluatePower(*base, m, std::string(kPlaceholder));
      // The result line is written here and not by `solveSingleTerm`, which would multiply by the
      // coefficient again although it is already inside the new base.
      if (result.value) addNumbered(keys::kResult, task + " = " + fmt(*result.value));
      return;
    }
  }

  const std::string m2 = L(m, parenthesesIf(valueOf(m) < 0));
  // The coefficient is the base of its own power here.
  const std::string c2 = baseL(C);
  addPlain("", c2 + "^{" + color(kPurple, mL) + "} \\cdot " + b + "^{" + color(kBlue, nL) +
                   " \\cdot " + color(kPurple, m2) + "}");
  const std::string pL = L(*p);
  addPlain(keys::kMultiplication, c2 + "^{" + mL + "} \\cdot " + b + "^{" + pL + "}");
  // The coefficient's power is worked out first, while the placeholder text keeps the base's power
  // visible beside it. For (2 · x^3)^4 this gives 16, and the merged exponent is 12.
  PowerValue power = evaluatePower(C, m, std::string(kPlaceholder) + " \\cdot " + b + "^{" + pL + "}");
  if (!power.value) return;
  in[kExponent1] = p;
  // Only the number is kept, which is enough because `checkSolvable` refuses a coefficient with a
  // variable for this kind. The example continues as 16 · x^12.
  in[kCoefficient1] = Digit::make(*power.value, 1);
  solveSingleTerm();
}

std::string QuexPellor::termLatex(Digit& base, Digit& exponent) {
  // Changes both arguments: a negative exponent is made positive by inverting the base, so x^(-2)
  // is written as 1 over x^2. Callers that still need the original terms must pass copies.
  if (valueOf(exponent) < 0) {
    base.invert();
    exponent.z = std::fabs(exponent.z.value_or(0));
    exponent.n = std::fabs(exponent.n);
  }
  // When the denominator is a bare variable, the power or root is written for that variable alone
  // and the fraction 1 over it is wrapped around at the end, which avoids a bracketed fraction.
  const bool reciprocalVariable = base.n == 1 && !base.nVariable.empty();
  const bool plain = std::fabs(base.n) == 1 && base.nVariable.empty();
  std::string text;
  // A fractional exponent becomes a root: 3/2 gives the square root of x^3, and 1/3 gives the cube
  // root of x.
  if (exponent.n != 1) {
    const std::string z = fmt(exponent.z.value_or(0));
    const std::string d = fmt(exponent.n);
    std::string b = reciprocalVariable
                        ? base.nVariable
                        : digitLatex(base, parenthesesIf(!(plain || z == "1")));
    if (z != "1") b += "^{" + z + "}";
    // The formatted denominator decides, so one that differs from 1 but is printed as "1" gets no
    // root sign. An index of 2 is left out, as is usual for square roots.
    if (d == "2") {
      text = "\\sqrt{" + b + "}";
    } else if (d == "1") {
      text = b;
    } else {
      text = "\\sqrt[" + d + "]{" + b + "}";
    }
  } else {
    const std::string e = L(exponent);
    // Brackets are needed only when a fraction actually carries a visible exponent; an exponent of
    // 1 is omitted below, so (2/3)^1 stays a plain fraction.
    const std::string b = reciprocalVariable
                              ? base.nVariable
                              : digitLatex(base, parenthesesIf(!(plain || valueOf(exponent) == 1)));
    text = e != "1" ? b + "^{" + e + "}" : b;
  }
  std::string result = " " + text;
  if (reciprocalVariable) result = "\\frac{1}{" + result + "}";
  return result;
}

}  // namespace engine
