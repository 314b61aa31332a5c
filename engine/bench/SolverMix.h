#pragma once

// The fixed mix of tasks of all five kinds that the solver benchmark and the
// batch command's benchmark both work through.
#include "engine/Solve.h"

#include <array>
#include <string>
#include <vector>

namespace bench {

struct MixTask {
  int kind;
  int operatorIndex;
  std::array<const char*, 6> texts;  // a, b, c1, c2, x, y
};

inline const MixTask kMix[] = {
    {0, 0, {"2", "", "2", "", "3", ""}},
    {0, 0, {"-2", "", "3/4", "", "5", ""}},
    {0, 0, {"1/3", "", "1", "", "8", ""}},
    {0, 0, {"0.5", "", "2.5", "", "4", ""}},
    {0, 0, {"-2", "", "3", "", "", ""}},
    {1, 0, {"2", "-1", "2", "", "3", ""}},
    {1, 0, {"1/2", "4", "", "", "4/9", ""}},
    {2, 0, {"2", "3", "2", "", "", ""}},
    {2, 0, {"1", "-2", "2/3", "", "3", ""}},
    {3, 0, {"3", "3", "2", "3", "", ""}},
    {3, 0, {"-1", "2", "", "", "2", ""}},
    {3, 2, {"3", "5", "2", "4", "", ""}},
    {3, 3, {"3", "-2", "6", "3", "", ""}},
    {4, 2, {"2", "2", "2", "4", "3", "5"}},
    {4, 3, {"2", "2/3", "-1", "3", "", "3"}},
    {4, 1, {"2", "3", "1.5", "0.25", "3", "2"}},
    {4, 3, {"1", "-2", "3", "2", "2", "y"}},
    {4, 0, {"1/2", "x", "1", "1", "2", "3"}},  // refused: a variable exponent
};

// The mix as the solver's tasks.
inline std::vector<engine::CalculateTask> solverMix() {
  std::vector<engine::CalculateTask> tasks;
  for (const MixTask& task : kMix) {
    engine::CalculateTask t{task.kind, task.operatorIndex, {}};
    for (size_t i = 0; i < t.fields.size(); ++i) t.fields[i] = std::string(task.texts[i]);
    tasks.push_back(std::move(t));
  }
  return tasks;
}

}  // namespace bench
