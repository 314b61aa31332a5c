/*
 * Rewrites the LaTeX of a step into a tidier form by repeating one pass of text replacements until
 * a pass changes nothing or the pass limit is reached. The order within a pass matters, as later
 * rules clean up what earlier ones produce.
 */
#include "screens/StepLatex.h"

#include <array>

#include "TextReplace.h"

namespace screens {

using detail::replaceAll;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void onePass(std::string& text) {
  replaceAll(text, "  ", " ");
  replaceAll(text, "\\quad", "\\quad ");
  replaceAll(text, ". ", " ");
  replaceAll(text, "(", "\\left(");
  replaceAll(text, ")", "\\right)");
  // From the second pass on, the brackets already carry \left and get another; dropping the double
  // lets the text settle.
  replaceAll(text, "\\left\\left", "\\left");
  replaceAll(text, "\\right\\right", "\\right");
  replaceAll(text, " 1x", "x");
  replaceAll(text, " 0x", "");
  replaceAll(text, ".0\\quad", "\\quad");
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  // Only the first ".0" is looked at: a decimal such as 2.05 keeps it.
  if (const std::size_t first = text.find(".0"); first != std::string::npos) {
    const std::size_t after = first + 2;
    if (after >= text.size() || !isDigit(text[after])) text.erase(first, 2);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSigns{{
      {"+-", "-"}, {"-+", "-"}, {"+ -", "-"}, {"- +", "-"}, {"+ +", "+"}, {"++", "+"}, {"--", "+"}, {"- -", "+"}}};
  // The pairs run in order, so "a+--b" first becomes "a--b" and then "a+b".
  for (const auto& [from, to] : kSigns) replaceAll(text, from, to);
  replaceAll(text, "*", "\\cdot ");
  replaceAll(text, "= +", "=");
  replaceAll(text, "=+", "=");
  // The parenthesis rule also caught the ")" of a leading case label.
  static constexpr std::array<std::string_view, 10> kCaseLabels{"I",  "II",  "III",  "IV", "V",
                                                                "VI", "VII", "VIII", "IX", "X"};
  for (std::string_view label : kCaseLabels) {
    const std::string grown = std::string(label) + "\\right)";
    if (text.starts_with(grown)) replaceAll(text, grown, std::string(label) + ")");
  }
}

}  // namespace

std::string prettifyStepLatex(std::string_view latex) {
  std::string text(latex);
  for (int pass = 0; pass < kMaxPrettifyPasses; ++pass) {
    std::string before = text;
    onePass(text);
    if (text == before) break;
  }
  // Kept out of the loop, because every pass would put another \; in front of the same command.
  replaceAll(text, "\\color", "\\;\\color");
  return text;
}

}  // namespace screens
