#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"

namespace platform::math {

// TeX's atom classes; they decide the spacing between neighbours.
enum class AtomType { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

struct MathNode;
using MathList = std::vector<MathNode>;

// One element of a parsed formula.
struct MathNode {
  enum class Kind {
    Symbol,     // one or more characters of one class (a digit run, a letter, an operator)
    Text,       // upright text (\text{...})
    Group,      // {...}
    Fraction,   // body over second
    Radical,    // body under the root sign, second the index (may be empty)
    LeftRight,  // body between two delimiters that grow with it
    Color,      // body in a colour
    Space,      // explicit space of `space` mu (negative allowed)
  };
  Kind kind = Kind::Symbol;
  AtomType type = AtomType::Ord;
  std::u32string text;   // Symbol and Text characters
  bool italic = false;   // Symbol: set in the math italic alphabet
  MathList body;
  MathList second;
  std::optional<MathList> superscript;
  std::optional<MathList> subscript;
  char32_t left = 0;     // LeftRight delimiters; 0 is the null delimiter
  char32_t right = 0;
  ui::Rgba color;        // Color
  double space = 0;      // Space, in mu (1/18 em)
};

}  // namespace platform::math
