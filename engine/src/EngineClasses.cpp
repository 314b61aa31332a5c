/*
 * Builds a fixed table from class name to a factory for that class, and serves two needs from it:
 * making an object by name and announcing the names to a ClassRegistry. engineClasses() builds the
 * table on first use and hands out the same one afterwards, so a class added to the list there
 * becomes known to both.
 */
#include "engine/EngineClasses.h"

#include "engine/CalculatorFamily.h"
#include "engine/QuexCalculation.h"

#include "platform/foundation/ClassRegistry.h"

#include <string>

namespace engine {

namespace {

template <class... Classes>
std::map<std::string_view, EngineObjectFactory, std::less<>> tableOf() {
  // The keys are views of kClassName, whose text must outlive the table. Two classes with the same
  // kClassName would end up sharing one entry.
  return {{Classes::kClassName,
           []() -> std::unique_ptr<EngineObject> { return std::make_unique<Classes>(); }}...};
}

}  // namespace

const std::map<std::string_view, EngineObjectFactory, std::less<>>& engineClasses() {
  static const auto table =
      tableOf<QuexCalculation, QuexPowerAndLogarithmicFunction, QuexSimpleLogarithm,
              QuexSimplePowerCalculator, QuexExponentialGrowthAndDecay, QuexLogarithmicIdentities,
              QuexBinomialCoefficient, QuexBernoulliFormula, QuexBernoulliExperiment,
              QuexHypothesisTestTypeIError, QuexBinomialDistribution, QuexCombinatorics,
              QuexFormulaCalculation, QuexSineCosineTangent, QuexIsoscelesTriangle,
              QuexRightTriangle, QuexSphereCalculator, QuexCircularCone, QuexPyramid,
              QuexFrustumOfACone, QuexFrustumOfAPyramid, QuexArbitraryTriangle,
              QuexQuickStochastics, QuexLinearEquation, QuexFactorizeQuadratics, QuexACMethod,
              QuexPQFormula, QuexPythagoras, QuexRuleOfProportion, QuexPercentageCalculator,
              QuexBinomialFormula, QuexSimpleFractionCalculator, QuexReduceFraction, QuexFindX,
              QuexUnitCircle, QuexFormulaCheck>();
  return table;
}

std::unique_ptr<EngineObject> makeEngineObject(std::string_view className) {
  const auto& table = engineClasses();
  auto it = table.find(className);
  // An unknown name gives null, so callers check before use.
  return it == table.end() ? nullptr : it->second();
}

void registerEngineClasses(platform::ClassRegistry& registry) {
  for (const auto& [name, factory] : engineClasses()) registry.registerClass(std::string(name));
}

}  // namespace engine
