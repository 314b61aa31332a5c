#pragma once

#include <string>
#include <variant>

#include "platform/math/MathList.h"

namespace platform::math {

struct ParseError {
  std::string message;
  std::size_t offset = 0;  // byte offset in the input where it was found
};

// The LaTeX math this system writes: groups, ^ and _, \frac, \sqrt and
// \sqrt[n], \left/\right, \color{#rrggbb}{...}, spacing commands, Greek
// letters, relations and operators, digits, letters and \text. Anything else
// (an unknown command, unbalanced braces, a bad colour, input longer than
// kMaxInputLength or nested deeper than kMaxDepth) is a ParseError; parsing
// never throws and runs in time linear in the input.
class LatexParser {
 public:
  static constexpr std::size_t kMaxInputLength = 20000;
  static constexpr int kMaxDepth = 64;
  static std::variant<MathList, ParseError> parse(const std::string& latex);
};

}  // namespace platform::math
