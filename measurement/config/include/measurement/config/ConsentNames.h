#pragma once

#include "measurement/foundation/APMNameTables.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace measurement {

// The wire numbers of types (1 to 4, in the order of kConsentTypes) and
// statuses (1 granted, 2 denied); nothing for any other number.
std::optional<std::string_view> consentTypeName(std::int32_t number);
std::optional<std::string_view> consentStatusName(std::int32_t number);

}  // namespace measurement
