/*
 * Turns the texts of a form's fields into Digit terms and writes the opening steps of a solution.
 * readInputs() drives it in a fixed order: check that enough fields are filled, parse, show the
 * input, expand decimals, cancel fractions, move signs to the numerator, and show the input again
 * if it changed. The stages pass their work on through members, above all allInputs, which holds
 * one term per field in field order. An error in the first two stages ends the run with an error
 * key and the fields concerned.
 */
#include "engine/QuexInputManager.h"

#include "engine/Keys.h"
#include "engine/LatexFormat.h"
#include "engine/LocalizedString.h"
#include "engine/QuexFormulaUnit.h"
#include "engine/QuexMathOperation.h"
#include "platform/foundation/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace engine {

namespace {

constexpr char32_t kPi = U'\u03C0';
// Tags the entries buildFractionOutput() has expanded; it is stripped again before the text is
// shown.
constexpr const char* kChangedMarker = " changed";
constexpr const char* kUnknownTerm = " ? ";

std::u32string removed(const std::u32string& text, char32_t c) {
  std::u32string out;
  for (char32_t x : text) {
    if (x != c) out.push_back(x);
  }
  return out;
}

size_t countOf(const std::u32string& text, std::u32string_view set) {
  size_t count = 0;
  for (char32_t c : text) {
    if (set.find(c) != std::u32string_view::npos) ++count;
  }
  return count;
}

// The lone factor written as the symbol itself ("x", "-π") reads as 1 or -1
// times it; otherwise the symbol is dropped from the number text.
std::u32string withoutFactor(const std::u32string& text, char32_t symbol) {
  if (text == std::u32string(1, symbol)) return U"1";
  if (text == std::u32string{U'-', symbol}) return U"-1";
  // "2π" becomes "2". A lone "+x" leaves "+", which toNumber() refuses.
  return removed(text, symbol);
}

// The C conversion of a whole text to a double, refusing what does not
// name a finite number in plain decimal notation.
std::optional<double> toNumber(const std::u32string& text) {
  std::string ascii;
  for (char32_t c : text) {
    // Narrowing is lossless for ASCII alone, so other characters end the reading here.
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  std::string_view digits = ascii;
  // std::from_chars takes no leading plus, so one is dropped. "+-3" keeps its plus and is refused.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::general);
  // The whole text has to be used up, so "2a" fails. The finite check turns away "inf" and "nan",
  // which std::from_chars would accept.
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::u32string> splitDroppingEmpty(const std::u32string& text, char32_t separator) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  for (char32_t c : text) {
    if (c == separator) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified content, so it is cleared before the next piece is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A whole number within the 64-bit range, with an optional sign.
bool isWholeNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

InputReadResult errorResult(std::string key, std::vector<std::string> ids,
                            std::optional<std::vector<int>> tags, bool isWithFraction) {
  InputReadResult result;
  result.errorKey = std::move(key);
  result.errorFieldIds = std::move(ids);
  result.errorTags = std::move(tags);
  result.isWithFraction = isWithFraction;
  return result;
}

int tagOf(const std::string& id) {
  int value = 0;
  // The ids were written from integer tags, so they read back exactly; a text without leading
  // digits would give 0.
  std::from_chars(id.data(), id.data() + id.size(), value);
  return value;
}

}  // namespace

// Gives the larger count of digits after the decimal point, which is the power of ten that makes
// both texts whole. "2.5" and "0.25" give 2. A text in exponent form such as "1.5e-05" counts as
// 0, because "5e-05" is not a whole number.
double QuexDigitAnalyser::analyseDigits(std::string_view numeratorText,
                                        std::string_view denominatorText) const {
  auto weight = [](std::string_view text) -> size_t {
    if (text.find('.') == std::string_view::npos) return 0;
    auto pieces = splitDroppingEmpty(text, '.');
    if (pieces.empty() || !isWholeNumber(pieces.back())) return 0;
    return pieces.back().size();
  };
  return static_cast<double>(std::max(weight(numeratorText), weight(denominatorText)));
}

// The unit catalogue is reached through a function, so it is fetched when a unit is needed and not
// while the manager is built.
QuexInputManager::QuexInputManager(QuexStringOutput& output, QuexMathOperation& operation)
    : outputHelper(output),
      operation_(operation),
      symbols_(&QuexFormulaSymbol::shared()),
      units_([]() -> QuexFormulaUnit& { return QuexFormulaUnit::shared(); }) {}

QuexInputManager& QuexInputManager::shared() {
  static QuexInputManager manager(QuexStringOutput::shared(), QuexMathOperation::shared());
  return manager;
}

void QuexInputManager::setCatalogues(QuexFormulaSymbol& symbols,
                                     std::function<QuexFormulaUnit&()> units) {
  // Kept as a pointer, so the catalogue must outlive its use here.
  symbols_ = &symbols;
  units_ = std::move(units);
}

// An index beyond the ids gives an empty id, so there may be more texts than ids.
std::string QuexInputManager::fieldId(size_t index) const {
  return index < allTextFieldIds.size() ? allTextFieldIds[index] : std::string();
}

// Resets the per-run members first, since the same manager serves many runs. The steps in the
// result are a copy of all that outputHelper holds at the end, including any that were there
// before the call.
InputReadResult QuexInputManager::readInputs(const ReadInputsArguments& arguments) {
  isAnyNumberChanged = false;
  isAllFractionIfOccuredOnce = arguments.isAllFractionIfOccuredOnce;
  isDecimalEliminationForced = arguments.isDecimalEliminationForced;
  inputFormatMode = arguments.inputFormatMode;
  isWithFraction = false;
  allTextFieldTexts = arguments.allTextFieldTexts;
  allInputs.clear();
  inputFormat = arguments.inputFormat;
  powerBaseFields = arguments.powerBaseFields;
  inputSymbols.clear();
  subcategory = arguments.subcategory;
  topic = arguments.topic;
  isTagUsed = !arguments.tags.empty();
  // Tags take the place of ids. They are kept as decimal text, so that the rest of the code
  // handles ids alone and tagOf() can recover the number for an error.
  if (isTagUsed) {
    allTextFieldIds.clear();
    for (int tag : arguments.tags) allTextFieldIds.push_back(std::to_string(tag));
  } else {
    allTextFieldIds = arguments.allTextFieldIds;
  }

  CompletenessResult completeness = checkCompleteness(
      arguments.requiredAmount, arguments.isEveryFieldRequired, arguments.requiredFieldIds);
  if (completeness.errorKey) {
    return errorResult(*completeness.errorKey, completeness.missingFieldIds.value_or(
                                                   std::vector<std::string>{}),
                       completeness.missingTags, isWithFraction);
  }
  FieldParseResult parsed = parseFields();
  if (!parsed.isValid) {
    std::optional<std::vector<int>> tags;
    if (parsed.errorTag) tags = std::vector<int>{*parsed.errorTag};
    return errorResult(parsed.errorKey.value_or(keys::kInputParameterError),
                       {parsed.errorFieldId.value_or("")}, tags, isWithFraction);
  }
  // Has to come before the input step, which prints the formats rewritten here and the units of
  // the symbols found.
  if (inputFormatMode == FormatMode::variables) collectInputSymbols();
  // Shown before any term is altered, so the reader sees the input as typed.
  if (arguments.withTaskStep) buildInputStep(true);
  buildFractionOutput();
  writeChangedInputSteps();
  normalizeSigns();
  if (isAnyNumberChanged && inputFormatMode == FormatMode::formula && arguments.withTaskStep) {
    buildInputStep(false);
  }

  InputReadResult result;
  result.inputs = allInputs;
  result.isWithFraction = isWithFraction;
  result.solutionSteps = outputHelper.solutionSteps;
  return result;
}

// With required ids, just those fields are checked and the other arguments are ignored. Otherwise
// the filled fields are counted against the needed amount.
CompletenessResult QuexInputManager::checkCompleteness(
    int requiredAmount, bool isEveryFieldRequired,
    const std::vector<std::string>& requiredFieldIds) const {
  std::vector<std::string> missingIds;
  std::vector<int> missingTags;
  auto noteMissing = [&](size_t i) {
    missingIds.push_back(fieldId(i));
    if (isTagUsed) missingTags.push_back(tagOf(fieldId(i)));
  };
  auto missingResult = [&] {
    CompletenessResult result;
    result.errorKey = keys::kNotEnoughInputValues;
    result.missingFieldIds = missingIds;
    if (isTagUsed) result.missingTags = missingTags;
    return result;
  };

  if (!requiredFieldIds.empty()) {
    for (size_t i = 0; i < allTextFieldTexts.size(); ++i) {
      const std::string id = fieldId(i);
      bool required = false;
      for (const auto& r : requiredFieldIds) required = required || r == id;
      if (required && allTextFieldTexts[i].empty()) noteMissing(i);
    }
    return missingIds.empty() ? CompletenessResult{} : missingResult();
  }

  const int needed =
      isEveryFieldRequired ? static_cast<int>(allTextFieldTexts.size()) : requiredAmount;
  int filled = 0;
  for (size_t i = 0; i < allTextFieldTexts.size(); ++i) {
    if (allTextFieldTexts[i].empty()) {
      noteMissing(i);
    } else {
      ++filled;
    }
    // Stops as soon as enough are filled. With 3 needed and the texts "1", "", "2", "", the loop
    // ends at 2 filled and reports both empty fields. A form without fields never gets here and is
    // reported as incomplete.
    if (filled >= needed) return {};
  }
  return missingResult();
}

// Adds one term per field, empty ones included, so that indexes in allInputs match those of the
// texts. The first failure ends the reading, and terms already added stay in allInputs.
FieldParseResult QuexInputManager::parseFields() {
  auto failure = [&](size_t i, const std::string& key) {
    FieldParseResult result;
    result.isValid = false;
    result.errorKey = key;
    result.errorFieldId = fieldId(i);
    if (isTagUsed) result.errorTag = tagOf(fieldId(i));
    return result;
  };

  // Every slash is counted before any term is read, so a slash error in a
  // later field wins over a term error in an earlier one.
  for (size_t i = 0; i < allTextFieldTexts.size(); ++i) {
    const std::string& text = allTextFieldTexts[i];
    const auto slashes = std::count(text.begin(), text.end(), '/');
    if (slashes > 0) {
      isWithFraction = true;
      // The operation object is told as well, because it does the cancelling later.
      operation_.withFraction = true;
    }
    if (slashes >= 2) return failure(i, keys::kInputParameterError);
  }

  for (size_t i = 0; i < allTextFieldTexts.size(); ++i) {
    // An empty field keeps this term: no numerator and a denominator of 1. Later stages recognise
    // it by the missing z.
    DigitRef term = Digit::make(std::nullopt, 1);
    std::optional<std::u32string> decoded = platform::utf8::decode(allTextFieldTexts[i]);
    if (!decoded) return failure(i, keys::kInputParameterError);
    // Parentheses are dropped without being matched, so "(2)/(3)" reads as 2/3.
    std::u32string text = removed(removed(*decoded, U'('), U')');
    const bool hasSlash = text.find(U'/') != std::u32string::npos;
    // One slash anywhere can make all filled fields fractions; those without a slash then get the
    // denominator "1".
    const bool fractionReading = hasSlash || (isWithFraction && isAllFractionIfOccuredOnce);

    if (fractionReading && !text.empty()) {
      std::u32string numeratorText, denominatorText = U"1";
      if (hasSlash) {
        auto pieces = splitDroppingEmpty(text, U'/');
        // Empty pieces are dropped, so both "3/" and "/3" leave a single piece.
        if (pieces.size() < 2) return failure(i, keys::kFractionIncomplete);
        numeratorText = pieces.front();
        denominatorText = pieces.back();
      } else {
        numeratorText = text;
      }
      TermPartResult numerator = parsePart(numeratorText);
      if (numerator.errorKey) return failure(i, *numerator.errorKey);
      TermPartResult denominator = parsePart(denominatorText);
      if (denominator.errorKey) return failure(i, *denominator.errorKey);
      // Checked on the number in front of any constant or variable, so "1/0x" is refused too.
      if (denominator.value.value_or(0) == 0) return failure(i, keys::kInputZeroInDenominator);
      term->z = numerator.value;
      term->zConstants = numerator.constants.value_or(std::vector<NaturalConstant>{});
      term->n = *denominator.value;
      term->nConstants = denominator.constants.value_or(std::vector<NaturalConstant>{});
      term->zVariable = numerator.variable.value_or("");
      term->powerOfZVariable = numerator.powerOfVariable.value_or(0);
      term->nVariable = denominator.variable.value_or("");
      term->powerOfNVariable = denominator.powerOfVariable.value_or(0);
    } else if (!fractionReading && !text.empty()) {
      TermPartResult part = parsePart(text);
      if (part.errorKey) return failure(i, *part.errorKey);
      term->z = part.value;
      term->zConstants = part.constants.value_or(std::vector<NaturalConstant>{});
      term->zVariable = part.variable.value_or("");
      term->powerOfZVariable = part.powerOfVariable.value_or(0);
    }
    allInputs.push_back(term);
  }
  return {};
}

TermPartResult QuexInputManager::parseTermPart(std::string_view text) const {
  std::optional<std::u32string> decoded = platform::utf8::decode(text);
  if (!decoded) {
    TermPartResult result;
    result.errorKey = keys::kInputParameterError;
    return result;
  }
  return parsePart(std::move(*decoded));
}

// Peels the text from the right: first the constant, then the variable, and what remains must be a
// number. "2xπ" gives the value 2 with π and x to the power 1, while "2πx" fails because the
// constant is not last.
TermPartResult QuexInputManager::parsePart(std::u32string text) const {
  TermPartResult result;
  if (text.empty()) {
    result.errorKey = keys::kInputParameterError;
    return result;
  }

  // Natural constants: at most one, and last.
  const size_t constantCount = countOf(text, U"\u03C0e");
  if (constantCount > 1) {
    result.errorKey = keys::kTooManyNaturalConstants;
    return result;
  }
  std::vector<NaturalConstant> constants;
  if (constantCount == 1) {
    // This also refuses "1e5", whose e counts as the constant and stands in the middle.
    if (text.back() != kPi && text.back() != U'e') {
      result.errorKey = keys::kNaturalConstantInWrongPosition;
      return result;
    }
    if (text.find(kPi) != std::u32string::npos) {
      constants.push_back(piConstant());
      text = withoutFactor(text, kPi);
    }
    if (text.find(U'e') != std::u32string::npos) {
      constants.push_back(eulerConstant());
      text = withoutFactor(text, U'e');
    }
  }

  // Variables: at most one, and last once the constant is gone.
  const size_t variableCount = countOf(text, U"xyz");
  if (variableCount > 1) {
    result.errorKey = keys::kTooManyVariables;
    return result;
  }
  std::string variable;
  if (variableCount == 1) {
    const char32_t last = text.back();
    if (last != U'x' && last != U'y' && last != U'z') {
      result.errorKey = keys::kNaturalConstantInWrongPosition;
      return result;
    }
    variable = std::string(1, static_cast<char>(last));
    text = withoutFactor(text, last);
  }

  std::optional<double> value = toNumber(text);
  if (!value) {
    result.errorKey = keys::kInputParameterError;
    return result;
  }
  result.value = *value;
  result.constants = std::move(constants);
  result.variable = variable;
  // Power 0 goes with an empty variable name, 1 with a variable that was typed.
  result.powerOfVariable = variable.empty() ? 0.0 : 1.0;
  return result;
}

// Takes the text before "=" in each format, without its spaces, as the key and looks for it within
// the current subcategory and topic. The first match wins, and its LaTeX name replaces the key
// throughout the format.
void QuexInputManager::collectInputSymbols() {
  for (auto& entry : inputFormat) {
    std::optional<Symbol> found;
    auto pieces = splitDroppingEmpty(entry, '=');
    if (!pieces.empty()) {
      std::string key;
      for (char c : pieces.front()) {
        if (c != ' ') key.push_back(c);
      }
      for (const auto& symbol : symbols_->symbols) {
        if (symbol.subcategory == subcategory && symbol.topic == topic && symbol.key == key) {
          found = symbol;
          break;
        }
      }
      if (found && !key.empty()) entry = replaceAll(entry, key, found->latex);
    }
    // Pushed even when nothing was found, which keeps the symbols at the same index as the
    // formats.
    inputSymbols.push_back(std::move(found));
  }
}

// With keepsSigns, 3 over -4 shows the minus in the denominator, as typed; without it, the minus
// stands before the fraction.
std::string QuexInputManager::termLatexForStep(const Digit& digit, bool keepsSigns) const {
  if (!digit.z) return kUnknownTerm;
  return engine::digitLatex(digit, "", Parentheses::no, false, keepsSigns, kFractionDigits);
}

std::string QuexInputManager::unitText(size_t index) {
  if (index >= inputSymbols.size() || !inputSymbols[index]) return "";
  return units_().convertUnitText(inputSymbols[index]->unit, false);
}

// Writes all terms as one step in formula mode, or as one line per term in variables mode. The
// first call keeps signs where they were typed; the title follows isAnyNumberChanged, not isFirst.
void QuexInputManager::buildInputStep(bool isFirst) {
  std::vector<std::string> latex;
  for (const auto& term : allInputs) latex.push_back(termLatexForStep(*term, isFirst));
  // These terms have an exponent after them in the format, so a base such as -2 needs parentheses
  // for the power to cover its sign.
  for (size_t i : powerBaseFields) {
    if (i < latex.size() && allInputs[i]->z) latex[i] = powerBaseLatex(*allInputs[i], std::move(latex[i]));
  }
  const std::string& title =
      isAnyNumberChanged ? LocalizedString::modifiedInput() : LocalizedString::yourInput();

  if (inputFormatMode == FormatMode::formula) {
    std::string text = inputFormat.empty() ? std::string() : inputFormat.front();
    // Highest index first, so "%1" never eats the start of "%10".
    for (size_t i = latex.size(); i-- > 0;) {
      text = replaceAll(text, "%" + std::to_string(i), latex[i]);
    }
    outputHelper.addStep(title, std::move(text));
    return;
  }
  for (size_t i = 0; i < latex.size(); ++i) {
    // In this mode each format has its own "%0", unlike the numbered places of the formula. A term
    // without a format prints an empty line with its unit, if it has one.
    std::string line = i < inputFormat.size() ? replaceAll(inputFormat[i], "%0", latex[i]) : "";
    outputHelper.addStep(i == 0 ? title : std::string(), line + " " + unitText(i) + "\n");
  }
}

// Expands decimals to whole numbers. A forced 0.25 over 1 has two places, so the factor is 100 and
// the term becomes 25 over 100. Each field adds one entry, changed or not, which lets the end of
// the method find entries by field index.
void QuexInputManager::buildFractionOutput() {
  const QuexDigitAnalyser analyser;
  std::vector<std::string> entries;
  std::vector<size_t> changed;
  for (size_t i = 0; i < allTextFieldTexts.size() && i < allInputs.size(); ++i) {
    Digit& term = *allInputs[i];
    if (allTextFieldTexts[i].empty() || !term.z) {
      entries.push_back(kUnknownTerm);
      continue;
    }
    // Taken now because the term itself is overwritten further down.
    std::string before = termLatexForStep(term, false);
    const std::string zText = printfG(*term.z);
    const std::string nText = printfG(term.n);
    const double places = analyser.analyseDigits(zText, nText);
    // A plain decimal stays as it is unless fractions are in play for all fields or elimination is
    // forced; a term that already has a denominator is expanded in any case.
    const bool wanted = (isWithFraction && isAllFractionIfOccuredOnce) ||
                        isDecimalEliminationForced || term.n != 1;
    if (places <= 0 || !wanted) {
      entries.push_back(std::move(before));
      continue;
    }
    const double factor = std::pow(10.0, places);
    const std::string fText = significantLatex(factor);
    std::string expansion = "\\frac{" + significantLatex(*term.z) + " \\cdot " + fText + "}{" +
                            significantLatex(term.n) + " \\cdot " + fText + "}";
    // The value is taken to the six significant digits of "%g".
    term.z = std::round(std::strtod(zText.c_str(), nullptr) * factor);
    // Rounding removes the binary residue: 0.29 times 100 comes to 28.999999999999996 and has to
    // be stored as 29.
    term.n = std::round(std::strtod(nText.c_str(), nullptr) * factor);
    std::string after = termLatexForStep(term, false);
    if (inputFormatMode == FormatMode::formula) {
      entries.push_back(before + " = " + expansion + " = " + after + kChangedMarker);
    } else {
      entries.push_back(expansion + " = " + after);
    }
    changed.push_back(i);
    isAnyNumberChanged = true;
    // Set within the loop, so with isAllFractionIfOccuredOnce the decimals in later fields are
    // expanded as well.
    isWithFraction = true;
  }
  if (changed.empty()) return;

  if (inputFormatMode == FormatMode::formula) {
    bool first = true;
    for (const auto& entry : entries) {
      // Unchanged entries carry no marker and get no step.
      if (!entry.ends_with("changed")) continue;
      outputHelper.addStep(first ? LocalizedString::expand() : std::string(),
                           replaceAll(entry, kChangedMarker, ""));
      first = false;
    }
    return;
  }
  for (size_t k : changed) {
    // Without a format and a symbol there is no name or unit to print, so the expansion is applied
    // but not shown.
    if (k >= inputFormat.size() || k >= inputSymbols.size() || !inputSymbols[k]) continue;
    outputHelper.appendUnitToSteps(replaceAll(inputFormat[k], "%0", ""), entries[k],
                                   *inputSymbols[k], units_());
  }
}

// Offers each term to cancelDown(), including the fractions that buildFractionOutput() has just
// made. A result without a term means there was nothing to cancel.
void QuexInputManager::writeChangedInputSteps() {
  std::string title = LocalizedString::cancelMath();
  for (auto& term : allInputs) {
    CancelResult cancelled = operation_.cancelDown(*term);
    if (!cancelled.term) continue;
    // Built from the old term, so it has to come before the replacement on the next line.
    std::string text = termLatexForStep(*term, true) + "= " + cancelled.step.value_or("");
    term = cancelled.term;
    outputHelper.addStep(title, std::move(text));
    isAnyNumberChanged = true;
    // The title heads the first cancelling step; those after it go without one.
    title.clear();
  }
}

// Moves a minus from the denominator to the numerator, which leaves the value as it was: 3 over -4
// becomes -3 over 4, and -3 over -4 becomes 3 over 4. Afterwards no term with a numerator has a
// negative denominator.
void QuexInputManager::normalizeSigns() {
  for (auto& term : allInputs) {
    if (term->z && term->n < 0) {
      term->z = -*term->z;
      term->n = -term->n;
      // Counts as a change, so formula mode prints the modified input even if nothing was expanded
      // or cancelled.
      isAnyNumberChanged = true;
    }
  }
}

}  // namespace engine
