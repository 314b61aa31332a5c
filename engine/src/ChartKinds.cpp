/*
 * Converts quadrants to and from Roman numerals through one table, whose order must match the
 * enumerators because the index is cast to Quadrant.
 */
#include "engine/ChartKinds.h"

#include <array>

namespace engine {

namespace {
constexpr std::array<std::string_view, 4> kQuadrantRaw = {"I", "II", "III", "IV"};
}

std::optional<Quadrant> quadrantFromRaw(std::string_view raw) {
  for (size_t i = 0; i < kQuadrantRaw.size(); ++i) {
    if (kQuadrantRaw[i] == raw) return static_cast<Quadrant>(i);
  }
  return std::nullopt;
}

std::string_view rawValue(Quadrant quadrant) { return kQuadrantRaw[static_cast<size_t>(quadrant)]; }

}  // namespace engine
