// Runs whole calculations on arbitrary field texts. The first byte picks the
// kind (0-4, or outside) and the operator; the rest is split at '\n' into
// the six fields a, b, c1, c2, x, y.
#include "engine/CalculateResultJson.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexPellor.h"
#include "engine/QuexStringOutput.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 6;
  const int operatorIndex = (data[0] >> 3) % 5;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  static const char* kIds[] = {"aTextField",  "bTextField", "c1TextField",
                               "c2TextField", "xTextField", "yTextField"};
  std::array<engine::FieldInput, engine::kFieldCount> fields;
  size_t start = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].id = kIds[i];
    if (start > rest.size()) continue;
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    fields[i].text = rest.substr(start, end - start);
    start = end + 1;
  }
  engine::QuexStringOutput output;
  engine::QuexMathOperation operation(output);
  engine::QuexPellor solver(operation, output);
  engine::CalculateResult result =
      solver.calculate(fields, kind, operatorIndex, {"aTextField", "bTextField"});
  (void)engine::calculateResultJson(result);
  return 0;
}
