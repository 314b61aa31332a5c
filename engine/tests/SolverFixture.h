/*
 * Feeds six typed field texts through solve() and compares the outcome with a stored expectation.
 * calculate() builds the task and unwraps the result, and check() then follows either the error
 * path or the step path of a SolverCase. The math and output objects belong to the fixture, so
 * calculations within one test share them.
 */
#pragma once

#include "engine/LocalizedString.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexPellor.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace engine {

// A null errorKey marks a case that must succeed, and only then are steps compared; otherwise
// errorField must be set too.
struct SolverCase {
  const char* name;
  int kind;
  int operatorIndex;
  std::array<const char*, kFieldCount> texts;
  const char* errorKey;
  const char* errorField;
  std::vector<SolutionStep> steps;
};

// Runs one calculation the way the calculate screen does.
class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override { LocalizedString::setLookup(nullptr); }

  CalculateResult calculate(int kind, int operatorIndex,
                            const std::array<const char*, kFieldCount>& texts) {
    CalculateTask task{kind, operatorIndex, {}};
    for (size_t i = 0; i < kFieldCount; ++i) task.fields[i] = texts[i];
    auto result = solve(task, operation_, output_);
    EXPECT_TRUE(result) << result.error().message;
    return result ? result.value() : CalculateResult{};
  }

  void check(const SolverCase& c) {
    SCOPED_TRACE(c.name);
    CalculateResult r = calculate(c.kind, c.operatorIndex, c.texts);
    if (c.errorKey) {
      EXPECT_EQ(r.errorKey, c.errorKey);
      EXPECT_EQ(r.errorFieldIds, std::vector<std::string>{c.errorField});
      EXPECT_FALSE(r.solutionSteps);
      EXPECT_FALSE(r.latexString);
      return;
    }
    // The dereference is evaluated only when the expectation fails, which is when errorKey holds a
    // value.
    EXPECT_FALSE(r.errorKey) << *r.errorKey;
    ASSERT_TRUE(r.solutionSteps);
    EXPECT_EQ(*r.solutionSteps, c.steps);
    for (size_t i = 0; i < std::min(r.solutionSteps->size(), c.steps.size()); ++i) {
      EXPECT_EQ((*r.solutionSteps)[i], c.steps[i]) << "step " << i;
    }
    ASSERT_FALSE(c.steps.empty());
    EXPECT_EQ(r.latexString, c.steps.front().latexString);
  }

  // Must stay declared before operation_, which is constructed from it; members initialise in
  // declaration order.
  QuexStringOutput output_;
  QuexMathOperation operation_{output_};
};

}  // namespace engine
