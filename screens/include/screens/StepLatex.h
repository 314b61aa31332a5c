#pragma once

#include <string>
#include <string_view>

namespace screens {

// Tidies a step's LaTeX for display: collapses doubled blanks, makes
// parentheses grow with their content, drops ".0" endings and a coefficient
// 1 or 0 before x, folds doubled signs, writes "*" as a centred dot, gives
// case labels such as "II)" back their plain parenthesis, and puts a thin
// space before every colour command. The rules are applied in passes until
// a pass changes nothing (at most kMaxPrettifyPasses).
std::string prettifyStepLatex(std::string_view latex);

// No known input needs more than a few passes; the cap only bounds the loop.
inline constexpr int kMaxPrettifyPasses = 100;

}  // namespace screens
