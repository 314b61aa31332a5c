#pragma once

#include <array>
#include <optional>
#include <string>

namespace engine {

// The operators that join the two terms of the two-term kinds.
enum class TermOperator { addition = 0, subtraction = 1, multiplication = 2, division = 3 };

// Button titles, indexed by the raw value (the dot operator is U+22C5).
inline const std::array<std::string, 4> operatorTitles = {"+", "-", "\u22C5", ":"};
// LaTeX symbols, indexed by the raw value.
inline const std::array<std::string, 4> operatorLatexSymbols = {"+", "-", "\\cdot", ":"};

// The operator of a raw value 0...3; none for any other value.
std::optional<TermOperator> termOperatorFromRaw(int raw);

const std::string& latex(TermOperator op);
const std::string& title(TermOperator op);

}  // namespace engine
