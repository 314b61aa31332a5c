#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>

namespace app {

// One task for the calculate command: the expression kind, the operator
// index and the six typed fields (a, b, c1, c2, x, y); an absent field was
// not typed.
struct CalculateTask {
  int kind = 0;
  int operatorIndex = 0;
  std::array<std::optional<std::string>, 6> fields;
};

// Runs one task the way the calculate screen does and prints it: steps for a
// person (refusals on `err`), or one JSON object on `out`. Answers 0 on
// success and 1 on a refused input.
int runCalculate(const CalculateTask& task, bool json, std::ostream& out, std::ostream& err);

// Reads one JSON task per line from `in` and writes one JSON result per
// line; a malformed line gets {"error": ...}. Answers 0.
int runCalculateBatch(std::istream& in, std::ostream& out);

}  // namespace app
