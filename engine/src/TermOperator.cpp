/*
 * Converts raw operator indexes and looks up their texts; only the conversion checks the range 0
 * to 3, the table lookups do not.
 */
#include "engine/TermOperator.h"

namespace engine {

std::optional<TermOperator> termOperatorFromRaw(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<TermOperator>(raw);
}

const std::string& latex(TermOperator op) { return operatorLatexSymbols[static_cast<size_t>(op)]; }
const std::string& title(TermOperator op) { return operatorTitles[static_cast<size_t>(op)]; }

}  // namespace engine
