#pragma once

#include <string>
#include <vector>

// Calculations whose solution steps stand for all the calculator shows: the
// example and one task of each kind, as `pellor calculate` arguments.
inline const std::vector<std::vector<std::string>>& stepLatexTasks() {
  static const std::vector<std::vector<std::string>> tasks = {
      {"--example"},
      {"--kind", "0", "--a", "2", "--c1", "2", "--x", "3"},
      {"--kind", "1", "--a", "2", "--b=-1", "--x", "3"},
      {"--kind", "2", "--a", "1/2", "--b", "2", "--c1", "4", "--x", "9"},
      {"--kind", "3", "--a", "2", "--b", "3", "--c1", "2", "--c2", "3", "--x", "5", "--operator", "2"},
      {"--kind", "4", "--a", "2", "--b", "2/3", "--c1=-1", "--c2", "3", "--y", "3", "--operator", "3"},
  };
  return tasks;
}
