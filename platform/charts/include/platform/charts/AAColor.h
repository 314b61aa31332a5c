#pragma once

#include <optional>
#include <string_view>

#include "platform/ui/Color.h"

namespace platform::charts {

// Reads a colour text of the options: "#rgb", "#rrggbb", "#rrggbbaa" (hex
// digits in either case) or one of the names "black", "white", "red", "green",
// "blue", "gray"/"grey", "transparent". Anything else gives none.
std::optional<ui::Color> aa_colorFromString(std::string_view text);

}  // namespace platform::charts
