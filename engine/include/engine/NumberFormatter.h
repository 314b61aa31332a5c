#pragma once

#include <string>

namespace engine {

// The settings a calculator keeps for its number formatter. A new one holds
// the formatter's defaults: no style (whole numbers), the current locale, no
// fraction digits, no grouping, halves rounded to even. The solver's own
// decimal texts do not go through it (see LatexFormat.h).
struct NumberFormatter {
  enum class Style { none, decimal };
  enum class RoundingMode { ceiling, floor, down, up, halfEven, halfDown, halfUp };

  Style numberStyle = Style::none;
  std::string locale;  // empty: the current locale
  int minimumFractionDigits = 0;
  int maximumFractionDigits = 0;
  bool usesGroupingSeparator = false;
  RoundingMode roundingMode = RoundingMode::halfEven;

  bool operator==(const NumberFormatter&) const = default;
};

}  // namespace engine
