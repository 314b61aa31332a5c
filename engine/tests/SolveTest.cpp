/*
 * Checks how calculation tasks are accepted, refused and kept apart from one another. Each task
 * goes through solve with an operation and an output object, which the fixture reuses between
 * calls. Missing input comes back as a result with an error key, while an unknown kind makes the
 * call itself fail.
 */
#include "engine/Solve.h"

#include "SolverFixture.h"
#include "engine/Keys.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// An empty text leaves its field unset, so it counts as not entered. Every entry must point to a
// string, since its first character is read.
CalculateTask task(int kind, int operatorIndex, std::array<const char*, kFieldCount> texts) {
  CalculateTask t{kind, operatorIndex, {}};
  for (size_t i = 0; i < kFieldCount; ++i) {
    if (*texts[i]) t.fields[i] = texts[i];
  }
  return t;
}

TEST_F(SolverTest, RequiredFieldsFollowTheKind) {
  EXPECT_EQ(requiredFieldIds(0), std::vector<std::string>{keys::kExponent1Field});
  for (int kind = 1; kind < kKindCount; ++kind) {
    EXPECT_EQ(requiredFieldIds(kind), (std::vector<std::string>{keys::kExponent1Field, keys::kExponent2Field}));
  }
  // Kind 2 needs both exponents and only the first is given, so the second alone is named.
  auto missing = solve(task(2, 0, {"2", "", "", "", "", ""}), operation_, output_);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value().errorKey, keys::kNotEnoughInputValues);
  EXPECT_EQ(missing.value().errorFieldIds, std::vector<std::string>{keys::kExponent2Field});

  // A caller naming the required fields is taken at its word.
  CalculateTask named = task(2, 0, {"", "", "", "", "", ""});
  named.requiredFields = std::vector<std::string>{keys::kExponent1Field};
  auto onlyFirst = solve(named, operation_, output_);
  ASSERT_TRUE(onlyFirst);
  EXPECT_EQ(onlyFirst.value().errorFieldIds, std::vector<std::string>{keys::kExponent1Field});
}

TEST_F(SolverTest, KindOutsideTheFiveIsRefusedBeforeAnyStep) {
  // Tries values on both sides of the valid range 0 to 4, including 5, the first one past it.
  for (int kind : {-1, 5, 7}) {
    SCOPED_TRACE(kind);
    auto refused = solve(task(kind, 0, {"1", "2", "", "", "", ""}), operation_, output_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(std::to_string(kind)), std::string::npos);
  }
  // The solver itself, asked directly, answers the task alone.
  std::array<FieldInput, kFieldCount> fields;
  for (size_t i = 0; i < kFieldCount; ++i) fields[i] = {i < 2 ? "1" : "", keys::kFieldIds[i]};
  // The solver is called without solve here, so steps from earlier calls are cleared by hand.
  output_.clear();
  CalculateResult alone = QuexPellor(operation_, output_).calculate(fields, 7, 0, requiredFieldIds(7));
  EXPECT_EQ(alone.solutionSteps, (std::vector<SolutionStep>{{"Your Input", ""}}));
}

TEST_F(SolverTest, AnswerDoesNotDependOnTheCalculationBefore) {
  const CalculateTask kProbes[] = {
      task(0, 0, {"2", "", "3/4", "", "5", ""}),
      task(3, 0, {"1/2", "2", "1/3", "1/6", "", ""}),
      task(4, 3, {"2", "2", "3", "2", "4", "2"}),
      task(1, 0, {"-1", "2", "", "", "3", ""}),
  };
  const CalculateTask kBefore[] = {
      task(0, 0, {"1/2/3", "", "", "", "", ""}),        // refused while reading a fraction
      task(3, 3, {"2", "3", "", "0/5", "", ""}),         // refused by the solver after reading
      task(4, 1, {"1/3", "2/5", "7/2", "1/9", "2", "3"}),  // a fraction task
      task(0, 0, {"2", "", "2", "", "3", ""}),            // a plain success
  };
  for (const CalculateTask& probe : kProbes) {
    // A new output and operation for each probe give an answer that no earlier task can have
    // influenced.
    QuexStringOutput freshOutput;
    QuexMathOperation freshOperation(freshOutput);
    auto alone = solve(probe, freshOperation, freshOutput);
    ASSERT_TRUE(alone);
    ASSERT_TRUE(alone.value().solutionSteps);
    for (const CalculateTask& before : kBefore) {
      // Even the refused tasks return a result, so this holds for all four.
      ASSERT_TRUE(solve(before, operation_, output_));
      auto after = solve(probe, operation_, output_);
      ASSERT_TRUE(after);
      EXPECT_EQ(after.value().solutionSteps, alone.value().solutionSteps);
      EXPECT_EQ(after.value().latexString, alone.value().latexString);
      // After solve the shared objects must be back in their starting state, or the next task
      // would inherit fraction mode or step numbers.
      EXPECT_FALSE(operation_.withFraction);
      EXPECT_TRUE(output_.solutionSteps.empty());
      EXPECT_EQ(output_.solutionStepCounter, 0);
    }
  }
}

}  // namespace
}  // namespace engine
