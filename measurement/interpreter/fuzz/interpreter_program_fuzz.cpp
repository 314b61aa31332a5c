// Feeds arbitrary bytes to the program path of the configuration: decoded
// as a wire program, adapted, loaded into a fresh host with fixed
// configuration modules, run on events carrying every kind of parameter;
// what comes out goes back through the event conversions and the wire form.
#include "StandInModules.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/interpreter/APMPEventEditing.h"
#include "measurement/interpreter/RuntimeProgramAdapter.h"
#include "measurement/wire/WireLog.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace measurement::interpreter;

// Programs that spin end at this budget, so each input stays fast; the
// budget's own bound is the tests' and the benchmark's matter.
constexpr std::int64_t kFuzzBudget = 20'000;

void check(bool condition) {
  if (!condition) std::abort();
}

void convertBack(const measurement::APMEditEvent& edited) {
  if (auto event = measurement::APMEvent::eventFromEditEvent(edited))
    (void)event->protoEvent().protoBuffer();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The monitor made on first use keeps its preferences in a container of
  // its own; console lines are dropped.
  const auto root = std::filesystem::temp_directory_path() / "interpreter_program_fuzz";
  std::filesystem::create_directories(root);
  setenv(std::string(platform::kContainerVariable).c_str(), root.c_str(), 1);
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  // Most inputs do not decode; the decoder's lines would drown the output.
  measurement::setWireLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto proto = measurement::APMPBProgram::initWithBuffer(std::span(data, size));
  if (!proto) return 0;
  const RuntimeProgram program = runtimeProgramFromProto(*proto);

  APMPEventEditing editing;
  editing.runtime().state()->setInstructionBudget(kFuzzBudget);
  testing::installStandInModules(editing);
  APMPError error;
  const bool loaded = editing.loadProgram(program, error);
  check(loaded != error.isSet());
  if (!loaded) return 0;

  const auto events = testing::sampleEditEvents();
  for (const measurement::APMEditEvent& event : {events[0], events[1]}) {
    APMPError runError;
    const bool changed = editing.handleEvent(APMPEvent(event), runError);
    check(!(changed && runError.isSet()));
    check(editing.runtime().state()->evaluationDepth() == 0);
    if (!changed) continue;
    if (editing.hasEdits()) convertBack(editing.eventContext().outputEvent().editEvent());
    for (const APMPEvent& created : editing.eventContext().eventsToLog())
      convertBack(created.editEvent());
  }
  return 0;
}
