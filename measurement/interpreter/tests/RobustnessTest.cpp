/*
 * Feeds generated programs through event editing and checks rules that must hold for any program,
 * as the right result of a random one is unknown. runProgram() loads a program, handles the sample
 * events on the same host and returns the first broken rule as text; the test prints that text
 * with the program in notation form.
 */
#include "EntityNotation.h"
#include "ProgramGenerator.h"
#include "StandInModules.h"

#include "measurement/interpreter/APMPEventEditing.h"

#include "platform/foundation/Utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace measurement::interpreter::testing {
namespace {

constexpr int kPrograms = 10'000;
// Most programs get a small budget, so the run stays cheap under the
// sanitizers; every kFullBudgetEvery-th spends the whole one.
constexpr std::int64_t kLoweredBudget = 1'000;
// With 10,000 programs this picks numbers 0, 2,500, 5,000 and 7,500, so four programs run on the
// full budget.
constexpr int kFullBudgetEvery = 2'500;
// What a load and three runs can keep alive: each run's creation budget
// pays for every object it makes.
constexpr std::size_t kMaxTracked = 4 * RuntimeLimits::kCellBudget / RuntimeLimits::kCellsPerObject;

// Runs one program as the pipeline would and answers what went wrong, or
// nothing.
std::string runProgram(const RuntimeProgram& program, bool fullBudget) {
  // Weak references, declared outside the block below, so they can be checked after the host is
  // gone without keeping anything alive themselves.
  std::vector<std::weak_ptr<APMPMarkable>> built;
  {
    APMPEventEditing editing;
    installStandInModules(editing);
    if (!fullBudget) editing.runtime().state()->setInstructionBudget(kLoweredBudget);
    APMPError error;
    const bool loaded = editing.loadProgram(program, error);
    // Success and error must exclude each other, so equal flags are the failure: loaded with an
    // error set, or refused without one.
    if (loaded == error.isSet())
      return "the load answered " + std::to_string(loaded) + " with error " +
             std::to_string(error.code());
    // The events are handled even when the load failed, so a host in that state must keep the same
    // rules.
    for (const APMEditEvent& event : sampleEditEvents()) {
      APMPError runError;
      const bool changed = editing.handleEvent(APMPEvent(event), runError);
      if (runError && changed) return "a failed run answered YES";
      // The answer must be true exactly when the run left edits or created events.
      if (!runError && changed != (editing.hasEdits() || editing.hasCreatedEvents()))
        return "the run's answer disagrees with its edits";
      const APMEditEvent& output = editing.eventContext().outputEvent().editEvent();
      if (!platform::utf8::isValid(output.name)) return "the output event's name is not UTF-8";
      for (const APMPEvent& created : editing.eventContext().eventsToLog())
        if (!platform::utf8::isValid(created.name())) return "a created event's name is not UTF-8";
      // Checked after failed runs too: an error path that skips its decrement would eat into the
      // depth left for later runs.
      if (editing.runtime().state()->evaluationDepth() != 0)
        return "the evaluation depth was left behind";
      const std::size_t tracked = editing.runtime().objectManager().trackedObjects().size();
      if (tracked > kMaxTracked) return std::to_string(tracked) + " objects tracked";
    }
    // Must be the last step in the block, since the editing object and its tracked list end with
    // it. Reference cycles among script objects would show up below as objects that never expire.
    for (const auto& object : editing.runtime().objectManager().trackedObjects())
      built.push_back(object);
  }
  for (const auto& object : built)
    if (!object.expired()) return "an object outlived its host";
  return {};
}

TEST(RobustnessTest, RandomProgramsEndWithAValueOrAnErrorAndLeaveNothingBehind) {
  ProgramGenerator generator(0x5EED'0095);
  int failures = 0;
  // Stops after three failures to keep the output readable. One generator serves the whole loop,
  // so a failing program depends on the draws made for those before it; the printed notation
  // spares replaying them.
  for (int n = 0; n < kPrograms && failures < 3; ++n) {
    const RuntimeProgram program = generator.program();
    const std::string failure = runProgram(program, n % kFullBudgetEvery == 0);
    if (failure.empty()) continue;
    ++failures;
    std::string activities;
    for (const RuntimeActivity& activity : program.activities)
      activities +=
          "\n  activity \"" + activity.name + "\": " + EntityNotation::printAll(activity.data);
    ADD_FAILURE() << "program " << n << ": " << failure << "\n  "
                  << EntityNotation::printAll(program.instructions) << activities;
  }
}

}  // namespace
}  // namespace measurement::interpreter::testing
