#pragma once

#include "engine/QuexPellor.h"
#include "platform/foundation/Result.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class QuexMathOperation;
class QuexStringOutput;

inline constexpr int kKindCount = 5;

// One calculation as the calculate page asks for it: the expression kind
// (0 to 4), the operator index (0 "+", 1 "-", 2 "\cdot", 3 ":"; any other is
// taken as 0) and the six typed fields in the solver's order (a, b, c1, c2,
// x, y); an absent or empty field was not typed.
struct CalculateTask {
  int kind = 0;
  int operatorIndex = 0;
  std::array<std::optional<std::string>, kFieldCount> fields;
  // The fields that must be typed; none: requiredFieldIds(kind). The
  // calculate page names the required fields it shows.
  std::optional<std::vector<std::string>> requiredFields = std::nullopt;
};

// The fields a kind cannot do without: the first exponent, and for every
// kind but the single term the second one too.
std::vector<std::string> requiredFieldIds(int kind);

// Works out one task the way a tap on Calculate does: empties the step
// output, runs a new QuexPellor with the field ids and the required fields
// of the kind, clears the arithmetic's fraction flag and empties the output
// again, so that no calculation depends on the one before it. A kind outside
// 0 to 4 is refused with an error (the solver would answer the task alone).
// The first form works on the shared arithmetic and step output.
platform::Result<CalculateResult> solve(const CalculateTask& task);
platform::Result<CalculateResult> solve(const CalculateTask& task, QuexMathOperation& operation,
                                        QuexStringOutput& output);

}  // namespace engine
