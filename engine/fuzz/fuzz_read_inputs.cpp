// Feeds arbitrary field texts to the input reader. The first byte picks the
// reading flags; the rest is split at '\n' into up to six fields.
#include "engine/QuexInputManager.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  // A lone flag byte leaves this text empty, and the loop below still makes one empty field from
  // it.
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  engine::ReadInputsArguments args;
  size_t start = 0;
  // Text after the sixth field is dropped. A trailing newline yields one more empty field: "a\n"
  // gives "a" and "", because substr at exactly the text's length is valid.
  while (args.allTextFieldTexts.size() < 6) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) {
      args.allTextFieldTexts.push_back(rest.substr(start));
      break;
    }
    args.allTextFieldTexts.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  // One identifier per text keeps the two lists the same length.
  for (size_t i = 0; i < args.allTextFieldTexts.size(); ++i) {
    args.allTextFieldIds.push_back("f" + std::to_string(i));
  }
  if (flags & 1) args.tags = {1, 2, 3};
  args.inputFormat = {"%0 %1 %2 %3 %4 %5"};
  args.withTaskStep = flags & 2;
  args.isAllFractionIfOccuredOnce = flags & 4;
  args.isDecimalEliminationForced = flags & 8;
  args.isEveryFieldRequired = flags & 16;
  // Bits 5 and 6 give 0 to 3; a first byte of 0x60 gives 3.
  args.requiredAmount = (flags >> 5) & 3;
  // The field "f0" exists for each input, since the loop pushes at least one text.
  if (flags & 128) args.requiredFieldIds = {"f0"};

  engine::QuexStringOutput output;
  engine::QuexMathOperation operation(output);
  engine::QuexInputManager manager(output, operation);
  engine::InputReadResult result = manager.readInputs(args);
  if (result.inputs) {
    for (const auto& term : *result.inputs) (void)term->value();
  }
  return 0;
}
