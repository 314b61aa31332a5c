// Feeds arbitrary bytes to the name and value rules and to parameter
// sanitizing; checks that what they accept is well-formed and within its
// limits.
#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/APMValue.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using measurement::APMDataTypeValidator;
using measurement::APMValue;
using measurement::RawParameters;
using measurement::RawValue;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

// The output span is empty: only whether the conversion gives a result matters, not the bytes.
bool wellFormed(std::string_view text) {
  std::uint8_t buffer[4];
  return measurement::apm_getUTF32Bytes(text, std::span(buffer, 0)).has_value();
}

// The public rules must be at least as strict as the internal ones, so each public acceptance has
// to imply the internal one; the reverse is not required.
void checkNames(std::string_view name) {
  const bool publicEvent = APMDataTypeValidator::isValidPublicEventName(name);
  const bool internalEvent = APMDataTypeValidator::isValidInternalEventName(name);
  check(!publicEvent || internalEvent);
  if (internalEvent) {
    check(wellFormed(name));
    check(!name.empty() && measurement::apm_UTF32Length(name) <= 40);
  }
  const bool publicParameter = APMDataTypeValidator::isValidPublicEventParameterName(name);
  check(!publicParameter || APMDataTypeValidator::isValidInternalEventParameterName(name));
  const bool publicProperty = APMDataTypeValidator::isValidPublicUserAttributeName(name);
  check(!publicProperty || APMDataTypeValidator::isValidInternalUserAttributeName(name));
  if (APMDataTypeValidator::isValidForwardedEventOrigin(name)) check(wellFormed(name));
  // No property is checked here; the call only has to survive the input.
  APMDataTypeValidator::isValidScreenParameterValue(std::string(name));
}

// A value must exist exactly when the text is well-formed, and the public rule must then accept
// exactly up to 500 scalar values: 500 passes, 501 does not, and empty text passes.
void checkValues(std::string_view text) {
  const auto value = APMValue::valueFromObject(std::string(text));
  check(value.has_value() == wellFormed(text));
  if (!value) return;
  const bool valid = APMDataTypeValidator::isValidPublicEventParameterValue(*value);
  check(valid == (measurement::apm_UTF32Length(text) <= 500));
  APMDataTypeValidator::isValidCurrencyCode(*value);
  APMDataTypeValidator::isValidInternalUserAttributeValue(*value, "_id");
}

// Splits the bytes at "=" and ";" into parameters and sanitizes them.
void checkSanitizing(std::string_view text, bool isPublic) {
  RawParameters parameters;
  std::size_t start = 0;
  // With "<=", empty input or a trailing ";" still yields a last, empty piece: "a;" gives the
  // names "a" and "".
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    const std::string name(piece.substr(0, equals));
    if (equals == std::string_view::npos) {
      // A piece without "=" becomes an integer, its own length, so numbers are sanitized as well
      // as strings: "a=1;bcd" gives a = "1" and bcd = 3.
      parameters.insert_or_assign(name, RawValue(static_cast<std::int64_t>(piece.size())));
    } else {
      // Only the first "=" splits, so later ones stay in the value; a repeated name keeps its last
      // value.
      parameters.insert_or_assign(name, RawValue(std::string(piece.substr(equals + 1))));
    }
    start = end + 1;
  }
  const auto sanitized = measurement::sanitizeEventParameters(parameters, "purchase", isPublic, false);
  if (!sanitized) return;
  for (const auto& [name, value] : *sanitized) {
    check(wellFormed(name));
    if (const std::string* string = value.stringValue()) check(wellFormed(*string));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The monitor made on first use keeps its preferences in a container of
  // its own; console lines are dropped.
  const auto root = std::filesystem::temp_directory_path() / "measurement_value_rules_fuzz";
  std::filesystem::create_directories(root);
  // Has to be set before anything uses the monitor; libFuzzer runs this function once, ahead of
  // the first input.
  setenv(std::string(platform::kContainerVariable).c_str(), root.c_str(), 1);
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte picks the target and the rest is the text. For sanitizing, its top bit also
  // selects the public rules: 0x02 runs it as internal, 0x80 (128, remainder 2) as public.
  switch (data[0] % 3) {
    case 0:
      checkNames(text);
      break;
    case 1:
      checkValues(text);
      break;
    default:
      checkSanitizing(text, data[0] & 0x80);
      break;
  }
  return 0;
}
