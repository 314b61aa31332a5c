#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The maker's calculators, one per school topic. The tutorial links of the
// remote configuration are keyed by their short codes.
enum class CalculatorType : std::uint8_t {
  linearEquation,
  factorizeQuadratics,
  acMethod,
  pqFormula,
  pythagoras,
  ruleOfProportion,
  percentage,
  binomialFormula,
  simpleFraction,
  reduceFraction,
  findX,
  unitCircle,
  sineCosineTangent,
  rightTriangle,
  isoscelesTriangle,
  arbitraryTriangle,
  sphere,
  circularCone,
  power,  // this application
  pyramid,
  frustumOfACone,
  frustumOfAPyramid,
  powerAndLogarithmicFunction,
  simpleLogarithm,
  logarithmicIdentities,
  exponentialGrowthAndDecay,
  binomialCoefficient,
  bernoulliFormula,
  bernoulliExperiment,
  binomialDistribution,
  hypothesisTest,
  combinatorics,
  quickStochastics,
  formulaCalculation,
};

inline constexpr int kCalculatorTypeCount = 34;
// This application's own calculator.
inline constexpr CalculatorType kOwnCalculatorType = CalculatorType::power;

// The type of a raw value 0...33; nothing for any other value.
std::optional<CalculatorType> fromRaw(int raw);

// The type's short code: two to five capital letters, distinct per type;
// "PLR" for this application's own.
std::string_view calculatorShortCode(CalculatorType type);

// The languages the content is written in, in the order the maker lists
// them; "en" is the fallback.
inline constexpr std::array<std::string_view, 11> kSupportedLanguages = {"de", "zh", "ja", "en", "es", "ko",
                                                                        "pt", "ru", "fr", "id", "hi"};
inline constexpr std::string_view kFallbackLanguage = "en";

// The language part of the current locale (platform::ProcessInfo) as the
// locale gives it, whatever the language; none when the locale has none.
std::optional<std::string> localeLanguageCode();

// The language part of the current locale when it is one of the supported
// languages, else "en".
std::string languageCode();

// Opens a link through the application, later, on the main queue
// (platform::ui::mainQueue()). Text that does not parse as a URL is ignored
// and nothing is queued; whether the link opened is not reported.
void openLinkString(std::string_view text);

}  // namespace shell
