/*
 * Builds a user attribute only when its name and then its value pass the validator; a failure of
 * either gives no attribute.
 */
#include "measurement/foundation/APMUserAttribute.h"

#include "measurement/foundation/APMDataTypeValidator.h"

namespace measurement {

std::optional<APMUserAttribute> APMUserAttribute::initWithOrigin(std::string_view origin, std::string_view name,
                                                                 const APMValue& value, double lastSetTimestamp) {
  if (!APMDataTypeValidator::isValidInternalUserAttributeName(name)) return std::nullopt;
  if (!APMDataTypeValidator::isValidInternalUserAttributeValue(value, name)) return std::nullopt;
  return APMUserAttribute(std::string(origin), std::string(name), value, lastSetTimestamp);
}

// An empty name counts as not public, and testing for it first keeps name_[0] from being read.
bool APMUserAttribute::isPublic() const { return !name_.empty() && name_[0] != '_'; }

}  // namespace measurement
