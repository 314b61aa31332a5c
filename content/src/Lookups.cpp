/*
 * Looks up codes for calculators and languages, and opens links. The language is read afresh from
 * the process locale at each call and narrowed to a supported code; raw numbers out of range and
 * link texts that do not parse are turned away.
 */
#include "content/Lookups.h"

#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Url.h"

namespace shell {

namespace {

// Indexed by the raw value of CalculatorType.
constexpr std::array<std::string_view, kCalculatorTypeCount> kShortCodes = {
    "LIN",  "FQ",   "ACM", "PQF", "PYT",  "ROP",   "PCT", "BINF", "SFC", "RDF",  "FX",  "UC",
    "SCT",  "RTR",  "IST", "ART", "SPH",  "CON",   "PLR", "PYR",  "FCON", "FPYR", "PLF", "LOG",
    "LGID", "EXG",  "BCO", "BER", "BEX",  "BDI",   "HYP", "COMB", "STO", "FOR",
};

}  // namespace

std::optional<CalculatorType> fromRaw(int raw) {
  if (raw < 0 || raw >= kCalculatorTypeCount) return std::nullopt;
  return static_cast<CalculatorType>(raw);
}

std::string_view calculatorShortCode(CalculatorType type) { return kShortCodes.at(static_cast<std::size_t>(type)); }

std::optional<std::string> localeLanguageCode() {
  const std::string locale = platform::ProcessInfo::shared().localeIdentifier();
  // Cuts at the first separator: "en_US" gives "en", and without one find_first_of answers npos,
  // so the whole text stays. "_US" leaves nothing and counts as no language.
  std::string language = locale.substr(0, locale.find_first_of("_-@."));
  if (language.empty()) return std::nullopt;
  return language;
}

std::string languageCode() {
  const std::optional<std::string> language = localeLanguageCode();
  for (std::string_view supported : kSupportedLanguages) {
    // An absent language equals no supported code, so the dereference is reached only with a
    // value.
    if (language == supported) return *language;
  }
  return std::string(kFallbackLanguage);
}

void openLinkString(std::string_view text) {
  std::optional<platform::ui::Url> url = platform::ui::Url::parse(std::string(text));
  if (!url) return;
  // The closure owns the parsed URL, since `text` may be gone when the main queue runs it.
  platform::ui::mainQueue().async([url = std::move(*url)] { platform::ui::Application::shared().open(url); });
}

}  // namespace shell
