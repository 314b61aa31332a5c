/*
 * Maps consent type and status numbers, both counted from 1, to their names, with no value for
 * other numbers.
 */
#include "measurement/config/ConsentNames.h"

namespace measurement {

std::optional<std::string_view> consentTypeName(std::int32_t number) {
  if (number < 1 || number > static_cast<std::int32_t>(kConsentTypes.size())) return std::nullopt;
  // Number 1 is the first entry of kConsentTypes.
  return kConsentTypes[static_cast<std::size_t>(number - 1)];
}

std::optional<std::string_view> consentStatusName(std::int32_t number) {
  switch (number) {
    case 1:
      return kConsentGranted;
    case 2:
      return kConsentDenied;
    default:
      return std::nullopt;
  }
}

}  // namespace measurement
