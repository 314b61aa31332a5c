#pragma once

#include "engine/Digit.h"
#include "engine/QuexStringOutput.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class QuexMathOperation;

// The solver's field order: exponent 1, exponent 2, coefficient 1,
// coefficient 2, base 1, base 2.
enum FieldIndex : size_t {
  kExponent1 = 0,
  kExponent2 = 1,
  kCoefficient1 = 2,
  kCoefficient2 = 3,
  kBase1 = 4,
  kBase2 = 5,
};
inline constexpr size_t kFieldCount = 6;

// One typed field: its text (absent or empty means not typed) and its id.
struct FieldInput {
  std::optional<std::string> text;
  std::string id;
};

// The outcome of one calculation: either the refusal (error key and the
// offending field ids) or the steps and the task's LaTeX.
struct CalculateResult {
  std::optional<std::string> errorKey;
  std::optional<std::vector<std::string>> errorFieldIds;
  std::optional<std::vector<SolutionStep>> solutionSteps;
  std::optional<std::string> latexString;
};

// A power's evaluation: a value when numeric, a LaTeX text when the base
// carries a variable.
struct PowerValue {
  std::optional<double> value;
  std::optional<std::string> latex;
};

// The power solver for the five kinds of expression:
//   0 c·x^a   1 c·(x^a)^b   2 (c·x^a)^b   3 c1·x^a OP c2·x^b   4 c1·x^a OP c2·y^b
// One solver per calculation; it writes every step into the step output.
// The output and the arithmetic must outlive it; one calculation at a time.
class QuexPellor {
 public:
  QuexPellor(QuexMathOperation& operation, QuexStringOutput& output);
  // Bound to the shared arithmetic and step output.
  QuexPellor();

  // Solves one expression. `fields` in the order of FieldIndex; the operator
  // index is 0 "+", 1 "-", 2 "\cdot", 3 ":" (others are taken as 0).
  // Precondition: the step output has been emptied.
  CalculateResult calculate(const std::array<FieldInput, kFieldCount>& fields, int kind,
                            int operatorIndex, const std::vector<std::string>& requiredFieldIds);

  // The task's LaTeX template; "%0" ... "%5" stand for the fields.
  static std::string expressionTemplate(int kind, int operatorIndex);

  void solveSingleTerm();
  void solvePowerOfPower();
  void solvePowerOfProduct();
  // Kind 3 (also kind 4 with equal bases); operator index 0 to 3.
  void solveSameBase(int operatorIndex);
  // Kind 4; operator index 0 to 3.
  void solveDifferentBases(int operatorIndex);

  // base^exponent as LaTeX (with a leading blank); a negative exponent turns
  // positive and inverts the base, in place.
  std::string termLatex(Digit& base, Digit& exponent);

  // When the exponent is negative: shows the power, turns the exponent
  // positive and inverts the base (in place), shows the result.
  void appendHighlightedStep(Digit& exponent, std::string& exponentLatex,
                             std::string& exponentNumeratorText, Digit& base,
                             std::string& baseLatex, const std::string& stepTemplate);
  // base^exponent inside `stepTemplate` (where "§" stands for the power).
  PowerValue evaluatePower(Digit& base, Digit& exponent, const std::string& stepTemplate);
  // coefficient·base^exponent inside `stepTemplate`.
  PowerValue appendEvaluationSteps(const Digit& coefficient, Digit& base, Digit& exponent,
                                   const std::string& stepTemplate);

  QuexMathOperation& operation;
  QuexStringOutput& output;
  std::optional<std::vector<DigitRef>> allInputs;

 private:
  // Refuses terms that a kind would compute wrongly: see QuexPellor.cpp.
  std::optional<std::pair<std::string, std::string>> checkSolvable(
      int kind, int operatorIndex, const std::array<std::string, kFieldCount>& texts,
      const std::vector<std::string>& ids) const;
  const std::string& taskLatex() const;
  // base^exponent; infinity or no value to the power 0 has no value once the
  // working has divided by zero.
  double raise(double base, double exponent) const;
  bool mergingKeepsValue(int operatorIndex);
  bool equalExponentsKeepValue(int operatorIndex);
  void solveUnlikeSum(int operatorIndex);
  void solveEqualExponents(int operatorIndex);
  void solveByEvaluation(int operatorIndex);
  void divideWithOneSymbolic(bool firstIsNumeric, const std::string& U, const std::string& V,
                             double numericValue, Digit& symbolicBase, Digit& symbolicExponent);
  void divideBothSymbolic();
  void addNumbered(const std::string& titleKey, std::string latex);
  void addPlain(const std::string& title, std::string latex);

  // Set once this calculation's working has divided by zero (a zero base to
  // a negative power, a quotient by 0): from then on nothing infinite or
  // without a value becomes a number again.
  bool dividedByZero = false;
};

}  // namespace engine
