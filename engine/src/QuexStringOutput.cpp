/*
 * Collects the titled LaTeX steps of a calculation together with the counter that numbers them.
 * Drawing a numbered title raises the counter at once, whether or not a step is then added, and
 * addStep stores its title as given. List and counter grow until clear resets both, so a
 * calculation that should begin at step 1 needs a cleared output.
 */
#include "engine/QuexStringOutput.h"

#include "engine/LatexFormat.h"
#include "engine/LocalizedString.h"
#include "engine/QuexFormulaSymbol.h"
#include "engine/QuexFormulaUnit.h"

namespace engine {

QuexStringOutput& QuexStringOutput::shared() {
  static QuexStringOutput output;
  return output;
}

std::string QuexStringOutput::numberedTitle(std::string_view title) {
  ++solutionStepCounter;
  // Concatenated, never used as a format: a "%" in a title prints as itself.
  std::string text = LocalizedString::step();
  text += ' ';
  text += std::to_string(solutionStepCounter);
  text += "    ";
  text += title;
  return text;
}

void QuexStringOutput::addStep(std::string title, std::string latexString) {
  solutionSteps.push_back({std::move(title), std::move(latexString)});
}

void QuexStringOutput::appendUnitToSteps(std::string_view prefix, std::string_view text,
                                         const Symbol& symbol, const QuexFormulaUnit& units) {
  for (auto& step : solutionSteps) {
    // Steps with another beginning stay as they are. In a match, line breaks become " = " first,
    // so "a\nb" with the text "5" ends up as "a = b5 " followed by the unit.
    if (!step.latexString.starts_with(prefix)) continue;
    std::string latex = replaceAll(step.latexString, "\n", " = ");
    latex += text;
    latex += ' ';
    latex += units.convertUnitText(symbol.unit, false);
    step.latexString = std::move(latex);
  }
}

void QuexStringOutput::clear() {
  solutionSteps.clear();
  solutionStepCounter = 0;
}

}  // namespace engine
