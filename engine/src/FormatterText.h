#pragma once

#include <string>

namespace engine::detail {

// The decimal formatter's text, without the whole-number short cut of
// plainDecimalText (tests compare the two).
std::string formatterText(double value, int maximumFractionDigits);

}  // namespace engine::detail
