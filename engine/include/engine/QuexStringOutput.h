#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class QuexFormulaUnit;
struct Symbol;

// One solution step: a heading (possibly empty) and its LaTeX body.
struct SolutionStep {
  std::string title;
  std::string latexString;

  bool operator==(const SolutionStep&) const = default;
};

// {"title", "latex"}, for logs and test failures.
inline std::ostream& operator<<(std::ostream& out, const SolutionStep& step) {
  return out << "{\"" << step.title << "\", \"" << step.latexString << "\"}";
}

// Collects the solution steps of the calculation in progress and numbers
// their titles. Not thread-safe: one calculation at a time, on one thread.
class QuexStringOutput {
 public:
  // The application's collector; tests make their own.
  static QuexStringOutput& shared();

  // Counts one more numbered step and answers the localized step word, a
  // blank, the count, four blanks and `title`.
  std::string numberedTitle(std::string_view title);

  // Appends a step; does not count it.
  void addStep(std::string title, std::string latexString);

  // Every step whose LaTeX begins with `prefix` gets its line feeds replaced
  // by " = " and `text`, a blank and the symbol's unit (converted by `units`)
  // appended.
  void appendUnitToSteps(std::string_view prefix, std::string_view text, const Symbol& symbol,
                         const QuexFormulaUnit& units);

  // Empties the list and resets the count.
  void clear();

  int solutionStepCounter = 0;
  std::vector<SolutionStep> solutionSteps;
};

}  // namespace engine
