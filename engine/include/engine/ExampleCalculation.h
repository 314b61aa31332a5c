#pragma once

#include <map>
#include <string>

namespace engine {

// The calculation the history is seeded with on the first start: two terms
// with different bases joined by division.
inline const std::map<std::string, std::string>& exampleInputParameters() {
  static const std::map<std::string, std::string> kParameters = {
      {"aTextField", "2"}, {"bTextField", "2/3"}, {"c1TextField", "-1"},
      {"c2TextField", "3"}, {"xTextField", ""},    {"yTextField", "3"},
  };
  return kParameters;
}

inline constexpr const char* kExampleTaskLatex = "(-1 \\cdot x^{2}) : (3 \\cdot 3^{\\frac{2}{3}})";
inline constexpr int kExampleKind = 4;
inline constexpr int kExampleOperator = 3;

}  // namespace engine
