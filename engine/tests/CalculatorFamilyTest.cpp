/*
 * Checks calculators straight after construction, before any calculation has run. A list of names
 * is held against the engine's class table, the factory and a local registry. Addresses are then
 * compared to tell the parts that calculators share from the parts they own, and the last tests
 * compare starting values. Two objects of one class are often built side by side, because sharing
 * shows up as equal addresses between them. A change to a default, to the list of classes or to
 * what is shared has to be matched here.
 */
#include "engine/CalculatorFamily.h"

#include "engine/EngineClasses.h"
#include "engine/QuexCalculation.h"
#include "engine/QuexPellor.h"

#include "platform/foundation/ClassRegistry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace engine {
namespace {

// A class added to the engine's table needs its name here too, because the first test compares the
// two sizes as well as looking up the names one by one.
constexpr std::string_view kNames[] = {
    "QuexCalculation",
    "QuexPowerAndLogarithmicFunction",
    "QuexSimpleLogarithm",
    "QuexSimplePowerCalculator",
    "QuexExponentialGrowthAndDecay",
    "QuexLogarithmicIdentities",
    "QuexBinomialCoefficient",
    "QuexBernoulliFormula",
    "QuexBernoulliExperiment",
    "QuexHypothesisTestTypeIError",
    "QuexBinomialDistribution",
    "QuexCombinatorics",
    "QuexFormulaCalculation",
    "QuexSineCosineTangent",
    "QuexIsoscelesTriangle",
    "QuexRightTriangle",
    "QuexSphereCalculator",
    "QuexCircularCone",
    "QuexPyramid",
    "QuexFrustumOfACone",
    "QuexFrustumOfAPyramid",
    "QuexArbitraryTriangle",
    "QuexQuickStochastics",
    "QuexLinearEquation",
    "QuexFactorizeQuadratics",
    "QuexACMethod",
    "QuexPQFormula",
    "QuexPythagoras",
    "QuexRuleOfProportion",
    "QuexPercentageCalculator",
    "QuexBinomialFormula",
    "QuexSimpleFractionCalculator",
    "QuexReduceFraction",
    "QuexFindX",
    "QuexUnitCircle",
    "QuexFormulaCheck",
};

TEST(EngineClasses, EveryNameMakesAnObjectAndIsRegistered) {
  platform::ClassRegistry registry;
  registerEngineClasses(registry);
  // Finds a class that is in the table but not in the list, which the loop over the list could not
  // notice.
  EXPECT_EQ(engineClasses().size(), std::size(kNames));
  for (std::string_view name : kNames) {
    SCOPED_TRACE(name);
    auto object = makeEngineObject(name);
    // Guards the dereference on the next line. A failure ends the test, so the names after it are
    // not tried.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->className(), name);
    EXPECT_TRUE(registry.classExists(name));
    // Registered by name only: there is no shared instance to hand out.
    EXPECT_EQ(registry.sharedInstance<EngineObject>(name), nullptr);
  }
}

TEST(EngineClasses, UnknownNamesMakeNothing) {
  platform::ClassRegistry registry;
  registerEngineClasses(registry);
  // Near misses show that the lookup wants the exact name: an empty text, another case, a trailing
  // space and a bare prefix all fail. QuexPellor is a real type, constructed directly in the next
  // test, but it is not made by name.
  for (std::string_view name : {"", "QuexPellor", "quexpyramid", "QuexPyramid ", "Quex"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(makeEngineObject(name), nullptr);
    EXPECT_FALSE(registry.classExists(name));
  }
}

TEST(CalculatorFamily, SolverShapesHoldTheSharedArithmeticAndOutput) {
  const QuexSimpleLogarithm first;
  const QuexSimpleLogarithm second;
  const QuexPellor pellor;
  // Addresses are compared, not values: two separate objects give the same address here only if
  // the member stands for one common object.
  EXPECT_EQ(&first.operation, &second.operation);
  EXPECT_EQ(&first.operation, &pellor.operation);
  EXPECT_EQ(&first.output, &second.output);
  EXPECT_EQ(&first.output, &pellor.output);
  // The helper inside the shared operation is the very output a solver holds, so any state kept
  // there is common to both.
  EXPECT_EQ(&QuexMathOperation::shared().outputHelper, &first.output);
}

TEST(CalculatorFamily, RuleOfProportionHasItsOwnTermsAndTheSharedInputManager) {
  const QuexRuleOfProportion first;
  const QuexRuleOfProportion second;
  // These are copies of the references, so the comparisons below test identity. The eight terms
  // start with equal contents, no z and an n of 1, so a difference can come only from their being
  // separate objects.
  const DigitRef firstTerms[] = {first.a, first.b, first.c, first.d};
  const DigitRef secondTerms[] = {second.a, second.b, second.c, second.d};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(firstTerms[i], nullptr);
    EXPECT_NE(firstTerms[i], secondTerms[i]);
    // Comparing with the earlier terms alone covers each pair once: 0 + 1 + 2 + 3 = 6 pairs for
    // four terms.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(firstTerms[i], firstTerms[j]);
    EXPECT_FALSE(firstTerms[i]->z.has_value());
    EXPECT_EQ(firstTerms[i]->n, 1.0);
  }
  // Changing one object's term leaves the other's alone.
  first.a->z = 3.0;
  // The assignment above compiles although first is const, because constness covers the reference
  // and not the term behind it.
  EXPECT_FALSE(second.a->z.has_value());

  EXPECT_EQ(&first.inputManager, &second.inputManager);
  EXPECT_EQ(&first.inputManager, &QuexInputManager::shared());
  EXPECT_EQ(&first.inputManager.outputHelper, &QuexStringOutput::shared());
  EXPECT_EQ(&first.mathOperation, &QuexMathOperation::shared());
}

// Absent optionals and booleans compared alike: absent stays absent,
// true is 1.
template <class T>
std::optional<double> number(const std::optional<T>& value) {
  // For an optional argument the compiler prefers this overload as the more specialised one.
  // Without it an absent value could not be told from 0.
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}
template <class T>
std::optional<double> number(const T& value) {
  // Booleans, integers and container sizes are widened to double, so one table can hold them
  // together: false becomes 0 and true becomes 1.
  return static_cast<double>(value);
}

TEST(CalculatorFamily, StartingValues) {
  const QuexSimpleLogarithm logarithm;
  const QuexBernoulliFormula bernoulli;
  const QuexBinomialDistribution distribution;
  const QuexFormulaCalculation formula;
  const QuexPyramid pyramid;
  const QuexQuickStochastics quick;
  const QuexLinearEquation linear;
  const QuexFactorizeQuadratics factorize;
  const QuexACMethod acMethod;
  const QuexPQFormula pq;
  const QuexReduceFraction reduce;
  const QuexBinomialFormula binomial;
  const QuexFindX findX;

  struct Case {
    const char* field;
    // Both sides are optional so that absent and 0 stay different: nullopt equals nullopt, but not
    // 0.
    std::optional<double> actual;
    std::optional<double> expected;
  };
  // allInputs appears in two forms. For QuexSimpleLogarithm the 0 comes from has_value(), so the
  // list is absent; for QuexBernoulliFormula it comes from size(), so the list exists and is
  // empty.
  const Case cases[] = {
      {"QuexSimpleLogarithm.allInputs", number(logarithm.allInputs.has_value()), 0},
      {"QuexBernoulliFormula.allInputs", number(bernoulli.allInputs.size()), 0},
      {"QuexBinomialDistribution.decimalPlaces", number(distribution.decimalPlaces), 5},
      {"QuexFormulaCalculation.decimalPlaces", number(formula.decimalPlaces), 12},
      {"QuexPyramid.someThingCalculated", number(pyramid.someThingCalculated), 0},
      {"QuexQuickStochastics.decimalPlaces", number(quick.decimalPlaces), 5},
      {"QuexLinearEquation.divisor", number(linear.divisor), 1.0},
      {"QuexLinearEquation.m.z", number(linear.m.z), std::nullopt},
      {"QuexLinearEquation.m.n", number(linear.m.n), 1.0},
      {"QuexLinearEquation.tagM", number(linear.tagM), std::nullopt},
      {"QuexFactorizeQuadratics.isA1Example", number(factorize.isA1Example), 1},
      {"QuexFactorizeQuadratics.divisor", number(factorize.divisor), std::nullopt},
      {"QuexACMethod.isA1Example", number(acMethod.isA1Example), 1},
      {"QuexPQFormula.solutionStepCounter", number(pq.solutionStepCounter), std::nullopt},
      {"QuexReduceFraction.maximumFractionDigits", number(reduce.maximumFractionDigits), 10},
      {"QuexBinomialFormula.divisor", number(binomial.divisor), std::nullopt},
      {"QuexFindX.isXAllowed", number(findX.isXAllowed), 1},
      {"QuexFindX.isPlusOperatorAllowed", number(findX.isPlusOperatorAllowed), 0},
      {"QuexFindX.isDotInDigitAlready", number(findX.isDotInDigitAlready), std::nullopt},
      {"QuexFindX.bracketCounter", number(findX.bracketCounter), std::nullopt},
      {"QuexFindX.operatorCounter", number(findX.operatorCounter), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(CalculatorFamily, UnitCircleStartsInTheFirstQuadrant) {
  const QuexUnitCircle first;
  const QuexUnitCircle second;
  // The record is dereferenced on the next line, so a null pointer has to end the test here.
  ASSERT_NE(first.unitCircleChartData, nullptr);
  const UnitCircleChartData& record = *first.unitCircleChartData;
  EXPECT_EQ(record.quadrant, Quadrant::first);
  EXPECT_EQ(record.alpha, 0.0);
  EXPECT_EQ(record.b, 0.0);
  EXPECT_EQ(record.angle, 0.0);
  EXPECT_EQ(record.fullCircles, 0);
  EXPECT_EQ(record.frameRatio, 2.0);
  // Each calculator draws its own circle.
  EXPECT_NE(first.unitCircleChartData, second.unitCircleChartData);
  // The calculator's own alpha and b must differ from one another, while the record's fields of
  // the same names both start at 0.
  EXPECT_NE(first.alpha, first.b);
}

}  // namespace
}  // namespace engine
