/*
 * Converts a calculation to and from property list dictionaries. The two readers share the same
 * helpers, which return none for a missing or mistyped value and leave the consequence to the
 * caller: initFromDictionary puts an empty value in place of each such part, while fromValue
 * refuses the whole calculation. toDictionary writes the same four keys that both readers look up.
 */
#include "engine/Calculation.h"

#include "engine/ExampleCalculation.h"
#include "engine/Keys.h"

namespace engine {

namespace plist = platform::plist;

namespace {

std::optional<std::map<std::string, std::string>> asInputParameters(const plist::Value* value) {
  if (!value || !value->dictionary()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, item] : *value->dictionary()) {
    const std::string* text = item.string();
    // One item that is not a string discards the whole map, so a caller never works with only part
    // of the inputs.
    if (!text) return std::nullopt;
    // In key order already: each goes in at the end without a search.
    out.emplace_hint(out.end(), key, *text);
  }
  return out;
}

std::optional<std::vector<plist::Dictionary>> asSteps(const plist::Value* value) {
  if (!value || !value->array()) return std::nullopt;
  std::vector<plist::Dictionary> out;
  for (const auto& item : *value->array()) {
    // As with the inputs, one wrong item rejects the entire list; leaving it out would silently
    // drop a step from the solution.
    if (!item.dictionary()) return std::nullopt;
    out.push_back(*item.dictionary());
  }
  return out;
}

std::optional<std::string> asString(const plist::Value* value) {
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

std::optional<plist::Dictionary> asDictionary(const plist::Value* value) {
  if (!value || !value->dictionary()) return std::nullopt;
  return *value->dictionary();
}

// The result points into the dictionary and is valid only while that entry exists. Null stands for
// a missing key, which the helpers above accept.
const plist::Value* member(const plist::Dictionary& dictionary, const char* key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace

Calculation Calculation::initFromDictionary(const plist::Dictionary& d) {
  Calculation c;
  // Each part falls back on its own, so unreadable steps do not cost the inputs or the LaTeX text.
  c.inputParameters = asInputParameters(member(d, keys::kInputParameters)).value_or(
      std::map<std::string, std::string>{});
  c.latexString = asString(member(d, keys::kLatexString)).value_or("");
  c.solutionSteps = asSteps(member(d, keys::kSolutionSteps)).value_or(
      std::vector<plist::Dictionary>{});
  c.setupParameter = asDictionary(member(d, keys::kSetupParameter)).value_or(plist::Dictionary{});
  return c;
}

std::optional<Calculation> Calculation::fromValue(const plist::Value& value) {
  const plist::Dictionary* d = value.dictionary();
  if (!d) return std::nullopt;
  auto inputs = asInputParameters(member(*d, keys::kInputParameters));
  auto latex = asString(member(*d, keys::kLatexString));
  auto steps = asSteps(member(*d, keys::kSolutionSteps));
  auto setup = asDictionary(member(*d, keys::kSetupParameter));
  // Present but empty parts pass; only a missing or mistyped one fails.
  if (!inputs || !latex || !steps || !setup) return std::nullopt;
  // Aggregate initialization: the order here must stay that of the members in the struct.
  return Calculation{std::move(*inputs), std::move(*latex), std::move(*steps), std::move(*setup)};
}

plist::Dictionary Calculation::toDictionary() const {
  plist::Dictionary inputs;
  for (const auto& [key, text] : inputParameters) inputs.emplace(key, plist::Value(text));
  plist::Array steps;
  for (const auto& step : solutionSteps) steps.emplace_back(step);
  plist::Dictionary d;
  d.emplace(keys::kInputParameters, std::move(inputs));
  d.emplace(keys::kLatexString, latexString);
  d.emplace(keys::kSolutionSteps, std::move(steps));
  d.emplace(keys::kSetupParameter, setupParameter);
  return d;
}

std::vector<plist::Dictionary> stepDictionaries(const std::vector<SolutionStep>& steps) {
  std::vector<plist::Dictionary> out;
  out.reserve(steps.size());
  for (const auto& step : steps) {
    out.push_back({{keys::kStepTitle, step.title}, {keys::kStepLatexString, step.latexString}});
  }
  return out;
}

plist::Dictionary setupParameter(int kind, int operatorIndex) {
  return {{keys::kInputCalculationSelection, kind},
          {keys::kInputCalculationSelection2, operatorIndex},
          {keys::kAppKey, keys::kAppCode}};
}

Calculation exampleCalculation() {
  return {exampleInputParameters(), kExampleTaskLatex, {},
          setupParameter(kExampleKind, kExampleOperator)};
}

}  // namespace engine
