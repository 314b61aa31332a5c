#pragma once

#include "engine/Solve.h"

#include <iosfwd>

namespace app {

using engine::CalculateTask;

// How a term is written, field by field, as the input reading and the
// solver take it; for calculate --help. Each example in parentheses is
// taken by the fields of its row, in every kind that has them (the
// coefficient's variable in the kinds it names).
inline constexpr const char* kTermsHelp =
    "A TERM is written as on the keypad: a number, whole or with a point, or a fraction of two (one\n"
    "slash); \u03C0 is written \u03C0 (the letter; pi is not read) and e is e. What each field takes:\n"
    "  --a, --b    exponents: a number (3, -2, 0.5, 3/4, -3/4)\n"
    "  --c1, --c2  coefficients: a number, which may end in \u03C0 or e (3, -3/4, 2\u03C0, -\u03C0, \u03C0/2, 3e, 1/2\u03C0);\n"
    "              a variable x, y or z after the number and before \u03C0 or e only where the term's base\n"
    "              is a variable, and not in kind 2 or with --operator 3 (kinds 0, 1, 3, 4 with the\n"
    "              bases x and y: 2x, x/2, 2.5x\u03C0)\n"
    "  --x, --y    bases: a number as a coefficient is (3, 0.5, 2\u03C0), or a variable alone (x, 1/x)\n"
    "Left out, a coefficient is 1 and the bases are x and y. A negative term follows its option as\n"
    "any other does: --a -2, or --a=-2.\n";

// Runs one task the way the calculate screen does and prints it: steps for a
// person (refusals on `err`), or one JSON object on `out`. Answers 0 on
// success and 1 on a refused input.
int runCalculate(const CalculateTask& task, bool json, std::ostream& out, std::ostream& err);

// Reads one JSON task per line from `in` and writes one JSON result per
// line; a malformed line gets {"error": ...}. Answers 0; 1 once `out`
// fails, which ends the reading.
int runCalculateBatch(std::istream& in, std::ostream& out);

}  // namespace app
