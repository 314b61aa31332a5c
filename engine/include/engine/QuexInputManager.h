#pragma once

#include "engine/Digit.h"
#include "engine/QuexFormulaSymbol.h"
#include "engine/QuexStringOutput.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class QuexMathOperation;
class QuexFormulaUnit;

// How the input format is read: one LaTeX template for all fields, or one
// "symbol = %0" entry per field.
enum class FormatMode { formula = 0, variables = 1 };

// What readInputs is asked to do.
struct ReadInputsArguments {
  std::vector<std::string> allTextFieldTexts;
  std::vector<int> tags;  // when given, they identify the fields instead of the ids
  std::vector<std::string> allTextFieldIds;
  std::vector<std::string> inputFormat;
  bool withTaskStep = true;
  bool isAllFractionIfOccuredOnce = true;
  bool isDecimalEliminationForced = false;
  FormatMode inputFormatMode = FormatMode::formula;
  std::string subcategory;
  std::string topic;
  int requiredAmount = 0;
  bool isEveryFieldRequired = false;
  std::vector<std::string> requiredFieldIds;
  // Fields whose term stands as the base of a power in the formula: the task
  // lines show them in parentheses when negative, a fraction or a product.
  std::vector<size_t> powerBaseFields;
};

// The outcome of readInputs: the terms and steps on success, the error key
// and the offending fields on refusal.
struct InputReadResult {
  std::optional<std::vector<DigitRef>> inputs;
  std::optional<std::string> errorKey;
  std::optional<std::vector<int>> errorTags;
  std::optional<std::vector<std::string>> errorFieldIds;
  bool isWithFraction = false;
  std::optional<std::vector<SolutionStep>> solutionSteps;
};

struct CompletenessResult {
  std::optional<std::string> errorKey;
  std::optional<std::vector<int>> missingTags;
  std::optional<std::vector<std::string>> missingFieldIds;
};

struct FieldParseResult {
  bool isValid = true;
  std::optional<std::string> errorKey;
  std::optional<int> errorTag;
  std::optional<std::string> errorFieldId;
};

struct TermPartResult {
  std::optional<double> value;
  std::optional<std::vector<NaturalConstant>> constants;
  std::optional<std::string> variable;
  std::optional<double> powerOfVariable;
  std::optional<std::string> errorKey;
};

// Reads the typed field texts of one calculation into terms, refuses what
// the engine cannot compute with, and writes the input steps (the task, the
// decimals expanded, the fractions cancelled, the task again when changed).
// One calculation at a time, on one thread.
class QuexInputManager {
 public:
  // `output` receives the steps; `operation` gets `withFraction` set when a
  // field holds a fraction and cancels terms down. Both must outlive this
  // manager.
  QuexInputManager(QuexStringOutput& output, QuexMathOperation& operation);

  // A process-wide manager bound to the shared step output and arithmetic,
  // made on first use. The solver does not use it: it makes its own for
  // each calculation.
  static QuexInputManager& shared();

  // The symbol catalogue and the unit catalogue (asked for on first use) of
  // the variables mode; the shared ones unless replaced.
  void setCatalogues(QuexFormulaSymbol& symbols, std::function<QuexFormulaUnit&()> units);

  InputReadResult readInputs(const ReadInputsArguments& arguments);

  CompletenessResult checkCompleteness(int requiredAmount, bool isEveryFieldRequired,
                                       const std::vector<std::string>& requiredFieldIds) const;
  FieldParseResult parseFields();
  // One numerator or denominator text: an optional "-", a number, an
  // optional variable, an optional natural constant last.
  TermPartResult parseTermPart(std::string_view text) const;
  void collectInputSymbols();

  void buildInputStep(bool isFirst);
  void buildFractionOutput();
  void writeChangedInputSteps();
  void normalizeSigns();

  QuexStringOutput& outputHelper;
  bool isTagUsed = false;
  std::vector<std::string> allTextFieldIds;
  std::vector<DigitRef> allInputs;
  std::vector<std::string> inputFormat;
  std::vector<size_t> powerBaseFields;
  // Variables mode: the symbol of each field, absent where the catalogue has none.
  std::vector<std::optional<Symbol>> inputSymbols;
  std::vector<std::string> allTextFieldTexts;
  std::string subcategory;
  std::string topic;
  FormatMode inputFormatMode = FormatMode::formula;
  bool isAllFractionIfOccuredOnce = true;
  bool isDecimalEliminationForced = false;
  bool isWithFraction = false;
  bool isAnyNumberChanged = false;

 private:
  TermPartResult parsePart(std::u32string text) const;
  std::string fieldId(size_t index) const;
  std::string termLatexForStep(const Digit& digit, bool keepsSigns) const;
  std::string unitText(size_t index);

  QuexMathOperation& operation_;
  QuexFormulaSymbol* symbols_;
  std::function<QuexFormulaUnit&()> units_;
};

// The number of decimal places needed to turn a decimal into a fraction,
// from the "%g" texts of its numerator and denominator.
class QuexDigitAnalyser {
 public:
  double analyseDigits(std::string_view numeratorText, std::string_view denominatorText) const;
};

}  // namespace engine
