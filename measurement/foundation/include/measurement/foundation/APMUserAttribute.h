#pragma once

#include "measurement/foundation/APMValue.h"

#include "measurement/wire/APMPBMessages.h"

#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// One user property: who set it, its internal name, its value (double,
// integer or string) and when it was last set (seconds since 1970).
class APMUserAttribute {
 public:
  // Nothing when the name is not a valid internal user-property name or the
  // value not a valid value for it (the validator has logged why).
  static std::optional<APMUserAttribute> initWithOrigin(std::string_view origin, std::string_view name,
                                                        const APMValue& value, double lastSetTimestamp);

  const std::string& origin() const { return origin_; }
  const std::string& name() const { return name_; }
  const APMValue& value() const { return value_; }
  double lastSetTimestamp() const { return lastSetTimestamp_; }
  // A non-empty name not starting with "_".
  bool isPublic() const;

  // The wire form: set time in whole milliseconds, name and value; the
  // origin is not part of it.
  APMPBUserAttribute protoUserAttribute() const;

  bool operator==(const APMUserAttribute&) const = default;

 private:
  APMUserAttribute(std::string origin, std::string name, APMValue value, double lastSetTimestamp)
      : origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)),
        lastSetTimestamp_(lastSetTimestamp) {}

  std::string origin_;
  std::string name_;
  APMValue value_;
  double lastSetTimestamp_;
};

// The older class name of the user property; it adds nothing.
class ZIDIUserAttribute : public APMUserAttribute {
 public:
  explicit ZIDIUserAttribute(APMUserAttribute attribute) : APMUserAttribute(std::move(attribute)) {}
};

}  // namespace measurement
