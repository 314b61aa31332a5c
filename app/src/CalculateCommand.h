#pragma once

#include "engine/Solve.h"

#include <iosfwd>

namespace app {

using engine::CalculateTask;

// Runs one task the way the calculate screen does and prints it: steps for a
// person (refusals on `err`), or one JSON object on `out`. Answers 0 on
// success and 1 on a refused input.
int runCalculate(const CalculateTask& task, bool json, std::ostream& out, std::ostream& err);

// Reads one JSON task per line from `in` and writes one JSON result per
// line; a malformed line gets {"error": ...}. Answers 0.
int runCalculateBatch(std::istream& in, std::ostream& out);

}  // namespace app
