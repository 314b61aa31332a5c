/*
 * Checks how solution steps are collected, numbered and extended with a unit. Steps are added to
 * an output object in order, and the tests then read its step list and counter directly.
 */
#include "engine/QuexStringOutput.h"

#include "engine/LocalizedString.h"
#include "engine/QuexFormulaSymbol.h"
#include "engine/QuexFormulaUnit.h"

#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace engine {
namespace {

TEST(QuexStringOutput, NumberedTitlesCountOnlyNumberedSteps) {
  // The lookup belongs to the class, not to an object, so it is set before any title is built.
  LocalizedString::setLookup(nullptr);
  QuexStringOutput output;
  output.addStep(output.numberedTitle("Sort"), "a");
  output.addStep("", "b");
  // The percent sign must come through unchanged, as it would not if the title were used as a
  // format string.
  output.addStep(output.numberedTitle("100% sure"), "c");
  output.addStep("", "");
  ASSERT_EQ(output.solutionSteps.size(), 4u);
  EXPECT_EQ(output.solutionSteps[0].title, "Step 1    Sort");
  EXPECT_EQ(output.solutionSteps[2].title, "Step 2    100% sure");
  EXPECT_EQ(output.solutionSteps[3], (SolutionStep{"", ""}));
  EXPECT_EQ(output.solutionStepCounter, 2);

  output.clear();
  EXPECT_TRUE(output.solutionSteps.empty());
  EXPECT_EQ(output.numberedTitle("Result"), "Step 1    Result");
}

TEST(QuexStringOutput, AppendUnitToMatchingStepsOnly) {
  std::ostringstream log;
  const platform::TemporaryDirectory empty;
  QuexFormulaUnit units(empty.path() / "no-such-package", log);
  units.targetUnit = Unit{"cm", "\\text{cm}", "Centimetre", 0.01};
  Symbol symbol{"c", "s", "t", "v", "v", "speed", "m/s", std::nullopt};

  QuexStringOutput output;
  output.addStep("Your Input", "s=2\nt=3");
  output.addStep("", "v=4");
  output.appendUnitToSteps("x=", " = 5", symbol, units);
  EXPECT_EQ(output.solutionSteps[0].latexString, "s=2\nt=3");

  output.appendUnitToSteps("s=", " = 5", symbol, units);
  // The line break inside the step turns into " = ", then the result and the unit follow.
  EXPECT_EQ(output.solutionSteps[0].latexString, "s=2 = t=3 = 5 \\text{cm}/s");
  EXPECT_EQ(output.solutionSteps[0].title, "Your Input");
  EXPECT_EQ(output.solutionSteps[1].latexString, "v=4");
}

}  // namespace
}  // namespace engine
