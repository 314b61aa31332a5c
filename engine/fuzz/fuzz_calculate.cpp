// Runs whole calculations on arbitrary field texts. The first byte picks the
// kind (0-4, or outside, which is refused) and the operator; the rest is
// split at '\n' into the six fields a, b, c1, c2, x, y.
#include "engine/CalculateResultJson.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kind = data[0] % 6;
  const int operatorIndex = (data[0] >> 3) % 5;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  engine::CalculateTask task{kind, operatorIndex, {}};
  size_t start = 0;
  for (auto& field : task.fields) {
    if (start > rest.size()) break;
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    field = rest.substr(start, end - start);
    start = end + 1;
  }
  engine::QuexStringOutput output;
  engine::QuexMathOperation operation(output);
  auto result = engine::solve(task, operation, output);
  if (!result) return 0;
  (void)engine::calculateResultJson(result.value());
  return 0;
}
