// How long one run can hold the worker queue: programs that spend their
// whole instruction budget, from the cheapest step (a literal) to the
// slowest hostile ones found (long text searches, slow patterns). Each
// iteration is one full budget.

#include "EntityNotation.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntime.h"

#include <benchmark/benchmark.h>

namespace measurement::interpreter {
namespace {

using testing::EntityNotation;

// (spin body): evaluates its argument until an error ends it.
class SpinCommand : public APMPCommandEvaluator {
 public:
  APMPRuntimeValue evaluateCommand(const Text&, const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const override {
    while (!error) APMPEvaluator::evaluateStatement(arguments[0], scope, error);
    return {};
  }
  std::vector<Text> allSupportedCommands() const override { return {u"spin"}; }
};

// Runs `setup` once, then `program` with a fresh budget per iteration; the
// program must end by using up the budget.
void runFullBudget(benchmark::State& state, const APMPCommandRegistrar* registrar,
                   const char* setup, const char* program) {
  APMPRuntime runtime(registrar);
  APMPError error;
  runtime.executeStatements(EntityNotation::parseAll(setup), error);
  if (error) state.SkipWithError("the set-up failed");
  const std::vector<RuntimeEntity> entities = EntityNotation::parseAll(program);
  for (auto _ : state) {
    runtime.resetInstructionCount();
    error.clear();
    runtime.executeStatements(entities, error);
    if (!error.is(kAPMPErrorBudgetExhausted))
      state.SkipWithError("the program did not use up its budget");
  }
}

void BM_FullBudgetOfLiterals(benchmark::State& state) {
  static APMPCommandRegistrar registrar;
  static bool registered = (registrar.registerEvaluator(std::make_shared<SpinCommand>()), true);
  (void)registered;
  runFullBudget(state, &registrar, "", "(spin 1)");
}
BENCHMARK(BM_FullBudgetOfLiterals)->Unit(benchmark::kMillisecond);

// i = 0; while (true) { i = i + 1 }
void BM_FullBudgetOfCountingLoop(benchmark::State& state) {
  runFullBudget(state, nullptr, "(41 \"i\") (3 \"i\" 0)",
                "(42 true (44) false (46 (3 \"i\" (0 (15 \"i\") 1))))");
}
BENCHMARK(BM_FullBudgetOfCountingLoop)->Unit(benchmark::kMillisecond);

// indexOf of a 500,000-unit needle that never matches in 1,048,576 units.
void BM_FullBudgetOfLongTextSearches(benchmark::State& state) {
  runFullBudget(state, nullptr,
                "(41 \"hay\" \"needle\" \"i\") (3 \"hay\" \"a\") (3 \"i\" 0)"
                " (42 (23 (15 \"i\") 20) (3 \"i\" (0 (15 \"i\") 1)) false"
                "     (46 (3 \"hay\" (0 (15 \"hay\") (15 \"hay\")))))"
                " (3 \"needle\" (0 \"b\" (2 (15 \"hay\") \"slice\" (7 0 500000))))",
                "(42 true (44) false (46 (2 (15 \"hay\") \"indexOf\" (7 (15 \"needle\")))))");
}
BENCHMARK(BM_FullBudgetOfLongTextSearches)->Unit(benchmark::kMillisecond);

// A pattern that backtracks exponentially, each search below ICU's time
// limit.
void BM_FullBudgetOfSlowPatterns(benchmark::State& state) {
  runFullBudget(state, nullptr, "",
                "(42 true (44) false (46 (2 \"aaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))))");
}
BENCHMARK(BM_FullBudgetOfSlowPatterns)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace measurement::interpreter

BENCHMARK_MAIN();
