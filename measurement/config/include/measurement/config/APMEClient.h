#pragma once

#include "measurement/wire/NANOObject.h"

#include <optional>
#include <string_view>

namespace measurement {

// The measurement component's registration with its experiment service:
// the flags the server switches for it. Thread-safe.
class APMEClient {
 public:
  virtual ~APMEClient() = default;

  // The flag's value in force (an int64 or double number, a string or a
  // bool number); nothing when the service knows no value for it.
  virtual std::optional<NANOObject> valueForFlag(std::string_view name) = 0;
};

// A flag value read as a switch: a number by its truth, a string by the
// platform's reading of text as yes/no, anything else as NO.
bool flagBoolValue(const NANOObject& value);

}  // namespace measurement
