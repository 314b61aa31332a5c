#pragma once

#include "engine/Solve.h"

#include <iosfwd>

namespace app {

using engine::CalculateTask;

// How a term is written, as the input reading takes it; for calculate --help.
inline constexpr const char* kTermsHelp =
    "A TERM is written as on the keypad: a number, whole or with a point (3, -2, 0.5), or a fraction\n"
    "of two (3/4, -3/4, 1/2\u03C0; one slash). \u03C0 is written \u03C0 and e is e, each last in its number (2\u03C0,\n"
    "-\u03C0, \u03C0/2, 3e); a variable x, y or z comes after the number and before them (2x, x/2, 2.5x\u03C0).\n"
    "Exponents are numbers; a base with a variable is the variable alone (x, 1/x). A negative term\n"
    "follows its option as any other does: --a -2, or --a=-2.\n";

// Runs one task the way the calculate screen does and prints it: steps for a
// person (refusals on `err`), or one JSON object on `out`. Answers 0 on
// success and 1 on a refused input.
int runCalculate(const CalculateTask& task, bool json, std::ostream& out, std::ostream& err);

// Reads one JSON task per line from `in` and writes one JSON result per
// line; a malformed line gets {"error": ...}. Answers 0.
int runCalculateBatch(std::istream& in, std::ostream& out);

}  // namespace app
