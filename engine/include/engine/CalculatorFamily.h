/*
 * Declares the topic calculators as types that differ mainly in their registered name and in the
 * state they hold; no calculation is defined here. Small templates stack up that state: first the
 * shared arithmetic and step output, then a list of inputs, then a rounding setting. Calculators
 * with the same state are aliases of one template with different name literals, which still makes
 * them distinct types. The terms and flags belong to each object, while the referenced helpers are
 * common to all calculators, so steps written through one calculator's output land in the same
 * object that the others use.
 */
#pragma once

#include "engine/ChartData.h"
#include "engine/Digit.h"
#include "engine/EngineObject.h"
#include "engine/NumberFormatter.h"
#include "engine/QuexInputManager.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The calculators for the other school topics. They keep their working state
// only: a new object starts every field at its initial value, and the
// arithmetic, step output and input manager they hold are the process-wide
// shared ones (which live as long as the process, so a reference suffices).

namespace engine {

namespace family {

// The numerator starts out absent, so the term's value() is absent until one is set; the
// denominator of 1 leaves a later numerator unchanged. Each call makes a separate term, so two
// fields initialised this way never alias each other.
inline DigitRef newDigit() {
  return Digit::make(std::nullopt, 1.0);
}

// A step in dictionary form ("title", "latexString").
using StepDictionary = std::map<std::string, std::string>;

// The solver shape: the shared arithmetic and step output first.
template <ClassNameLiteral Name>
class SolverCalculator : public NamedEngineObject<Name> {
 public:
  // Being a reference, this binds once at construction and can't be pointed at another object
  // later. It also removes copy assignment from each class built on this shape; to reset a
  // calculator, make a new one.
  QuexMathOperation& operation = QuexMathOperation::shared();
  QuexStringOutput& output = QuexStringOutput::shared();
};

// Here the input list itself may be absent, which keeps "nothing read yet" apart from "read, but
// empty". Test the optional before going through the list.
template <ClassNameLiteral Name>
class SolverWithOptionalInputs : public SolverCalculator<Name> {
 public:
  std::optional<std::vector<DigitRef>> allInputs;
};

// The list is present from the start and merely empty, so it can be looped over without a test,
// but an empty list does not tell whether inputs were ever read.
template <ClassNameLiteral Name>
class SolverWithInputs : public SolverCalculator<Name> {
 public:
  std::vector<DigitRef> allInputs;
};

// Adds a rounding setting that belongs to the single object: changing it on one calculator leaves
// the others at 5.
template <ClassNameLiteral Name>
class RoundingSolverWithInputs : public SolverWithInputs<Name> {
 public:
  int decimalPlaces = 5;
};

// The geometry shape.
template <ClassNameLiteral Name>
class GeometryCalculator : public SolverCalculator<Name> {
 public:
  // Held by value, unlike the shared helpers, so settings changed on this formatter stay within
  // this calculator.
  NumberFormatter numberFormatter;
  int solutionStepCounter = 0;
  // Starts false with each new object; reusing an object for another calculation means resetting
  // this and the step counter by hand, since nothing here does so.
  bool someThingCalculated = false;
  // Null where a value is absent.
  std::map<std::string, DigitRef> inputParameters;
};

// Two calculators with the same results, kept as separate types.
struct QuadraticResult {
  // All six numbers start at zero, so a fresh record looks the same as one whose results are all
  // zero. The calculators below wrap the record in an optional where absence has to be visible.
  double A1 = 0.0;
  double A2 = 0.0;
  double B = 0.0;
  double C1 = 0.0;
  double C2 = 0.0;
  double D = 0.0;
};

}  // namespace family

using QuexPowerAndLogarithmicFunction =
    family::SolverWithOptionalInputs<"QuexPowerAndLogarithmicFunction">;
using QuexSimpleLogarithm = family::SolverWithOptionalInputs<"QuexSimpleLogarithm">;
using QuexSimplePowerCalculator = family::SolverWithOptionalInputs<"QuexSimplePowerCalculator">;
using QuexExponentialGrowthAndDecay =
    family::SolverWithOptionalInputs<"QuexExponentialGrowthAndDecay">;
using QuexLogarithmicIdentities = family::SolverWithOptionalInputs<"QuexLogarithmicIdentities">;
using QuexBinomialCoefficient = family::SolverWithOptionalInputs<"QuexBinomialCoefficient">;

using QuexBernoulliFormula = family::SolverWithInputs<"QuexBernoulliFormula">;
using QuexBernoulliExperiment = family::SolverWithInputs<"QuexBernoulliExperiment">;

using QuexHypothesisTestTypeIError =
    family::RoundingSolverWithInputs<"QuexHypothesisTestTypeIError">;
using QuexBinomialDistribution = family::RoundingSolverWithInputs<"QuexBinomialDistribution">;
using QuexCombinatorics = family::RoundingSolverWithInputs<"QuexCombinatorics">;

// Does not use the rounding shape, because it holds no input list and starts at 12 places instead
// of 5.
class QuexFormulaCalculation final : public family::SolverCalculator<"QuexFormulaCalculation"> {
 public:
  int decimalPlaces = 12;
};

// Holds four named terms as well as an optional list of terms. The entries are shared pointers: if
// the list is given these same terms, a change through the list shows in the named field too,
// whereas new terms in the list leave the named ones untouched.
class QuexSineCosineTangent final : public family::SolverCalculator<"QuexSineCosineTangent"> {
 public:
  DigitRef a = family::newDigit();
  DigitRef b = family::newDigit();
  DigitRef k = family::newDigit();
  DigitRef x = family::newDigit();
  std::optional<std::vector<DigitRef>> allInputs;
};

using QuexIsoscelesTriangle = family::GeometryCalculator<"QuexIsoscelesTriangle">;
using QuexRightTriangle = family::GeometryCalculator<"QuexRightTriangle">;
using QuexSphereCalculator = family::GeometryCalculator<"QuexSphereCalculator">;
using QuexCircularCone = family::GeometryCalculator<"QuexCircularCone">;
using QuexPyramid = family::GeometryCalculator<"QuexPyramid">;
using QuexFrustumOfACone = family::GeometryCalculator<"QuexFrustumOfACone">;
using QuexFrustumOfAPyramid = family::GeometryCalculator<"QuexFrustumOfAPyramid">;
using QuexArbitraryTriangle = family::GeometryCalculator<"QuexArbitraryTriangle">;

// Keeps its inputs by key like the geometry shape, but has a rounding setting in place of the step
// counter and the calculated flag.
class QuexQuickStochastics final : public family::SolverCalculator<"QuexQuickStochastics"> {
 public:
  NumberFormatter numberFormatter;
  // Null where a value is absent.
  std::map<std::string, DigitRef> inputParameters;
  int decimalPlaces = 5;
};

// Keeps each of the six quantities as a text, a tag and a fraction, with a change flag for each
// quantity beside the broader ones. The fields are independent: setting a text updates neither its
// fraction nor its flag.
class QuexLinearEquation final : public NamedEngineObject<"QuexLinearEquation"> {
 public:
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  // An absent text is different from an empty one, so test for presence before looking at the
  // content.
  std::optional<std::string> inputM;
  std::optional<std::string> inputN;
  std::optional<std::string> inputX1;
  std::optional<std::string> inputX2;
  std::optional<std::string> inputY1;
  std::optional<std::string> inputY2;
  // Absence marks a tag that was not set, which leaves 0 usable as a real tag.
  std::optional<int> tagM;
  std::optional<int> tagN;
  std::optional<int> tagX1;
  std::optional<int> tagX2;
  std::optional<int> tagY1;
  std::optional<int> tagY2;
  // Fractions are held by value and not as shared terms, so copying one gives an independent pair.
  // Each starts with no numerator and a denominator of 1.
  Fraction x1;
  Fraction x2;
  Fraction y1;
  Fraction y2;
  Fraction m;
  Fraction n;
  bool withFraction = false;
  // Starts at 1, the neutral divisor, and so needs no presence test, unlike the optional divisors
  // of the calculators further down.
  double divisor = 1.0;
  bool isMOrNChanged = false;
  bool isAnyPointChanged = false;
  bool isInputChanged = false;
  bool isMChanged = false;
  bool isNChanged = false;
  bool isX1Changed = false;
  bool isY1Changed = false;
  bool isX2Changed = false;
  bool isY2Changed = false;
};

class QuexFactorizeQuadratics final : public NamedEngineObject<"QuexFactorizeQuadratics"> {
 public:
  // An own type derived from the common record, so its lists can't be mixed up with those of
  // QuexACMethod although the six numbers are the same.
  struct resultContainer : family::QuadraticResult {};

  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  bool withFraction = false;
  std::string inputAText;
  std::string inputBText;
  std::string inputCText;
  int inputATag = 0;
  int inputBTag = 0;
  int inputCTag = 0;
  // The coefficients are absent until set, which keeps a real 0 apart from a missing value; the
  // texts above start as empty strings instead.
  std::optional<double> a;
  std::optional<double> b;
  std::optional<double> c;
  // Three states are possible: no list, an empty list and a filled one. The chosen example below
  // is a separate copy of a record, so later edits to a list entry don't reach it.
  std::optional<std::vector<resultContainer>> allTmps;
  std::optional<std::vector<resultContainer>> allResults;
  std::optional<resultContainer> choosenExample;
  bool isA1Example = true;
  bool negativeSqrt = false;
  std::optional<double> divisor;
  bool isAnyNumberChanged = false;
};

// Holds the same kinds of state as QuexFactorizeQuadratics, except for the divisor and the
// negative root flag.
class QuexACMethod final : public NamedEngineObject<"QuexACMethod"> {
 public:
  struct resultContainer : family::QuadraticResult {};

  std::string inputAText;
  std::string inputBText;
  std::string inputCText;
  int inputATag = 0;
  int inputBTag = 0;
  int inputCTag = 0;
  std::optional<double> a;
  std::optional<double> b;
  std::optional<double> c;
  bool isA1Example = true;
  bool isAnyNumberChanged = false;
  std::optional<std::vector<resultContainer>> allTmps;
  std::optional<std::vector<resultContainer>> allResults;
  std::optional<resultContainer> choosenExample;
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  bool withFraction = false;
};

// Works on plain fractions held by value but also refers to the shared arithmetic, and it collects
// its steps in a list of its own beside the shared step output.
class QuexPQFormula final : public NamedEngineObject<"QuexPQFormula"> {
 public:
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  QuexMathOperation& operation = QuexMathOperation::shared();
  bool withFraction = false;
  std::string inputPText;
  std::string inputQText;
  int inputPTag = 0;
  int inputQTag = 0;
  Fraction p;
  Fraction q;
  bool negativeSqrt = false;
  std::optional<double> divisor;
  bool isAnyNumberChanged = false;
  bool cancelDownDone = false;
  std::vector<family::StepDictionary> solutionSteps;
  // Absent until set, unlike the counters of the geometry shape that start at 0; incrementing it
  // requires giving it a value first.
  std::optional<int> solutionStepCounter;
};

// Has tags and fractions for its three quantities but no text fields, so the typed text is not
// kept here.
class QuexPythagoras final : public NamedEngineObject<"QuexPythagoras"> {
 public:
  std::optional<int> tagA;
  std::optional<int> tagB;
  std::optional<int> tagC;
  Fraction a;
  Fraction b;
  Fraction c;
  bool negativeSqrt = false;
  std::optional<double> divisor;
  bool isAnyNumberChanged = false;
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  bool withFraction = false;
};

// Pairs four shared terms with four texts and four tags, and also refers to the shared input
// manager, which the solver shape does not hold.
class QuexRuleOfProportion final : public NamedEngineObject<"QuexRuleOfProportion"> {
 public:
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  QuexInputManager& inputManager = QuexInputManager::shared();
  QuexMathOperation& mathOperation = QuexMathOperation::shared();
  bool withFraction = false;
  DigitRef a = family::newDigit();
  DigitRef b = family::newDigit();
  DigitRef c = family::newDigit();
  DigitRef d = family::newDigit();
  std::string inputAText;
  std::string inputBText;
  std::string inputCText;
  std::string inputDText;
  int inputATag = 0;
  int inputBTag = 0;
  int inputCTag = 0;
  int inputDTag = 0;
  // A plain number, so its starting value of 0 can't be told apart from a 0 that was set.
  int missingInput = 0;
};

class QuexPercentageCalculator final : public NamedEngineObject<"QuexPercentageCalculator"> {
 public:
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  QuexInputManager& inputManager = QuexInputManager::shared();
  QuexMathOperation& mathOperation = QuexMathOperation::shared();
  bool withFraction = false;
  std::string inputFormat;
  int missingInput = 0;
  // There are four terms but only three texts and three tags: d has no typed input of its own in
  // this object.
  DigitRef a = family::newDigit();
  DigitRef b = family::newDigit();
  DigitRef c = family::newDigit();
  DigitRef d = family::newDigit();
  std::string inputAText;
  std::string inputBText;
  std::string inputCText;
  int inputATag = 0;
  int inputBTag = 0;
  int inputCTag = 0;
};

class QuexBinomialFormula final : public NamedEngineObject<"QuexBinomialFormula"> {
 public:
  DigitRef a = family::newDigit();
  DigitRef b = family::newDigit();
  // These are terms separate from a and b. Terms are changed in place, so keeping an earlier state
  // needs copy() or assign(); copying only the pointer would make both names follow each later
  // change.
  DigitRef aHistory = family::newDigit();
  DigitRef bHistory = family::newDigit();
  std::string inputAText;
  std::string inputBText;
  int inputATag = 0;
  int inputBTag = 0;
  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  bool withFraction = false;
  std::optional<float> divisor;
  bool isAnyNumberChanged = false;
  bool cancelDownDone = false;
  std::vector<family::StepDictionary> solutionSteps;
  std::optional<int> solutionStepCounter;
  int choosenFormula = 0;
};

// Six terms for four typed texts: ab and cd are terms of their own and do not change when a, b, c
// or d do.
class QuexSimpleFractionCalculator final
    : public family::SolverCalculator<"QuexSimpleFractionCalculator"> {
 public:
  std::string inputStringA;
  std::string inputStringB;
  std::string inputStringC;
  std::string inputStringD;
  NumberFormatter numberFormatter;
  int solutionStepCounter = 0;
  bool withFraction = false;
  DigitRef a = family::newDigit();
  DigitRef b = family::newDigit();
  DigitRef c = family::newDigit();
  DigitRef d = family::newDigit();
  DigitRef ab = family::newDigit();
  DigitRef cd = family::newDigit();
};

// Refers to none of the shared helpers; the formatter, texts and counter are all held by the
// object itself.
class QuexReduceFraction final : public NamedEngineObject<"QuexReduceFraction"> {
 public:
  bool withFraction = false;
  std::optional<double> divisor;
  int maximumFractionDigits = 10;
  std::optional<std::string> inputString;
  std::string inputStringA;
  std::string inputStringB;
  NumberFormatter numberFormatter;
  int solutionStepCounter = 0;
};

class QuexFindX final : public NamedEngineObject<"QuexFindX"> {
 public:
  // One number of the equation as the parser keeps it (not the engine's term).
  struct Digit {
    // The sign has its own flag beside the value, whereas the engine's term carries signs inside
    // its numerator and denominator. Within this class the plain name Digit means this record, so
    // the engine's term has to be written engine::Digit; DigitRef still points to the engine's.
    double value = 0.0;
    std::optional<int> index;
    int mathOperator = 0;
    bool isNegative = false;
    std::optional<int> instanceIndex;
    bool isRight = false;
    int powerOfVariable = 0;
    bool isDenominator = false;
    std::optional<int> fractionIndex;
  };

  // One bracketed part of the equation.
  struct Instance {
    int index = 0;
    int level = 0;
    // Optional so that 0 remains a valid index to refer to; the two partner indexes below follow
    // the same pattern, one for a bracketed part and one for a number.
    std::optional<int> surroundingInstanceIndex;
    int leftOperation = 0;
    bool isNegative = false;
    std::optional<int> operationInstancePartnerIndex;
    std::optional<int> operationDigitPartnerIndex;
    bool hasRightOperation = false;
    bool isRight = false;
    bool isProcessed = false;
  };

  QuexStringOutput& outputHelper = QuexStringOutput::shared();
  QuexInputManager& inputManager = QuexInputManager::shared();
  QuexMathOperation& mathOperation = QuexMathOperation::shared();
  bool withFraction = false;
  // Keyed by index, so entries iterate in rising index order and erasing one doesn't renumber the
  // rest, which keeps stored indexes valid. Look up with find: the [] operator would insert a
  // default entry for a missing key.
  std::map<int, Digit> allDigits;
  int firstDigitIndexForRight = 0;
  std::map<int, Instance> allInstances;
  int firstInstanceIndexForRight = 0;
  std::string inputLeftText;
  std::string inputRightText;
  int inputLeftTag = 0;
  int inputRightTag = 0;
  std::string leftTerm;
  std::string rightTerm;
  std::string lastShownTerm;
  std::optional<float> divisor;
  int fractionIndexCounter = 0;
  // Has three states. Testing the optional by itself asks only whether a value is present, and is
  // true even when it holds false.
  std::optional<bool> isDotInDigitAlready;
  bool isOpeningBrackingAppeared = false;
  // At the start an x is allowed while a plus operator is not.
  bool isXAllowed = true;
  bool isPlusOperatorAllowed = false;
  // Unset until given a value, which differs from a count of 0; the same holds for the operator
  // counter.
  std::optional<int> bracketCounter;
  std::optional<int> operatorCounter;
  bool isError = false;
  bool isFinished = false;
};

class QuexUnitCircle final : public family::SolverCalculator<"QuexUnitCircle"> {
 public:
  std::string inputStringAlpha;
  std::string inputStringB;
  NumberFormatter numberFormatter;
  int solutionStepCounter = 0;
  bool withFraction = false;
  DigitRef alpha = family::newDigit();
  DigitRef b = family::newDigit();
  // The chart record starts with each value present, at 0 and the first quadrant, although its
  // type allows absent ones. Whoever is handed this pointer sees later changes in place; to leave
  // a record already handed out untouched, replace the pointer with a new record.
  std::shared_ptr<UnitCircleChartData> unitCircleChartData =
      std::make_shared<UnitCircleChartData>(0.0, 0.0, 0.0, 0, Quadrant::first);
};

// Holds no state at all; it adds only a type with its registered name.
class QuexFormulaCheck final : public NamedEngineObject<"QuexFormulaCheck"> {};

}  // namespace engine
