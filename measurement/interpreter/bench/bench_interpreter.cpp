// How long one run can hold the worker queue: a program that spends its
// whole instruction budget. The baseline is the same number of evaluations
// of a literal, the cheapest step there is.

#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntime.h"
#include "measurement/interpreter/RuntimeEntity.h"

#include <benchmark/benchmark.h>

namespace measurement::interpreter {
namespace {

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

RuntimeEntity statement(const char* name, std::vector<RuntimeEntity> arguments) {
  RuntimeEntity entity;
  entity.type = RuntimeEntity::kStatement;
  entity.commandName = name;
  entity.arguments = std::move(arguments);
  return entity;
}

RuntimeEntity number(double value) {
  RuntimeEntity entity;
  entity.type = RuntimeEntity::kNumber;
  entity.doubleValue = value;
  return entity;
}

void runFullBudget(benchmark::State& state, const APMPCommandRegistrar* registrar, RuntimeEntity program) {
  APMPRuntime runtime(registrar);
  const std::vector<RuntimeEntity> entities{std::move(program)};
  for (auto _ : state) {
    runtime.resetInstructionCount();
    APMPError error;
    runtime.executeStatements(entities, error);
    if (!error.is(kAPMPErrorBudgetExhausted)) state.SkipWithError("the program did not use up its budget");
  }
  state.counters["evaluations"] = static_cast<double>(RuntimeLimits::kInstructionBudget);
}

void BM_FullBudgetOfLiterals(benchmark::State& state) {
  static APMPCommandRegistrar registrar;
  static bool registered = (registrar.registerEvaluator(std::make_shared<SpinCommand>()), true);
  (void)registered;
  runFullBudget(state, &registrar, statement("spin", {number(1)}));
}
BENCHMARK(BM_FullBudgetOfLiterals)->Unit(benchmark::kMillisecond);

RuntimeEntity text(const char* value) {
  RuntimeEntity entity;
  entity.type = RuntimeEntity::kString;
  entity.stringValue = value;
  return entity;
}

RuntimeEntity boolean(bool value) {
  RuntimeEntity entity;
  entity.type = RuntimeEntity::kBoolean;
  entity.boolValue = value;
  return entity;
}

// An endless loop counting in a variable:
// i = 0; while (true) { i = i + 1 }
void BM_FullBudgetOfCountingLoop(benchmark::State& state) {
  RuntimeEntity program = statement(
      "53", {statement("41", {text("i")}), statement("3", {text("i"), number(0)}),
             statement("42", {boolean(true), statement("44", {}), boolean(false),
                              statement("46", {statement("3", {text("i"), statement("0", {statement("15", {text("i")}),
                                                                                           number(1)})})})})});
  runFullBudget(state, nullptr, std::move(program));
}
BENCHMARK(BM_FullBudgetOfCountingLoop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace measurement::interpreter

BENCHMARK_MAIN();
