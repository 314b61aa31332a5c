#pragma once

#include <compare>
#include <string>

namespace platform::ui {

// A row (or item) in a section.
struct IndexPath {
  int section = 0;
  int row = 0;
  int item() const { return row; }
  auto operator<=>(const IndexPath&) const = default;
  std::string describe() const { return "[" + std::to_string(section) + "," + std::to_string(row) + "]"; }
};

}  // namespace platform::ui
