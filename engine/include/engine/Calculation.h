#pragma once

#include "engine/QuexStringOutput.h"

#include "platform/foundation/Plist.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// The record of one finished calculation, stored in the history in its
// dictionary form (keys "inputParameters", "latexString", "solutionSteps",
// "setupParameter").
struct Calculation {
  // Field identifier → typed text.
  std::map<std::string, std::string> inputParameters;
  // The task as typed: the LaTeX of the first solution step.
  std::string latexString;
  // Steps in dictionary form ("title", "latexString").
  std::vector<platform::plist::Dictionary> solutionSteps;
  // "inputCalculationSelection" (kind), "inputCalculationSelection2"
  // (operator), "appKey" ("PLR").
  platform::plist::Dictionary setupParameter;

  // Never fails: each field whose key is missing or holds another type (an
  // "inputParameters" with any non-text value included) is left empty.
  static Calculation initFromDictionary(const platform::plist::Dictionary& dictionary);

  // Strict reading: nothing unless `value` is a dictionary holding all four
  // keys, each with exactly its field's type.
  static std::optional<Calculation> fromValue(const platform::plist::Value& value);

  platform::plist::Dictionary toDictionary() const;

  bool operator==(const Calculation&) const = default;
};

// Steps in their dictionary form.
std::vector<platform::plist::Dictionary> stepDictionaries(const std::vector<SolutionStep>& steps);

// The setup dictionary of a calculation of `kind` with `operatorIndex`.
platform::plist::Dictionary setupParameter(int kind, int operatorIndex);

// The example calculation the history is seeded with.
Calculation exampleCalculation();

}  // namespace engine
