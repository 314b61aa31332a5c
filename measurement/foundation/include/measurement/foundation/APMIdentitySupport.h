#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace measurement {

// The platform's advertising and tracking-authorisation services, as the
// platform identity bridge offers them. Implementations are thread-safe.
class APMIdentitySupport {
 public:
  virtual ~APMIdentitySupport() = default;

  // Whether the tracking-authorisation service exists.
  virtual bool hasAppDataConsentStatus() = 0;
  // 0 not determined, 1 restricted, 2 denied, 3 authorised; -1 unavailable.
  virtual std::int64_t appDataConsentStatus() = 0;
  // Whether the advertising-identifier service exists.
  virtual bool hasLimitedAdTracking() = 0;
  virtual bool limitedAdTracking() = 0;
  // The advertising identifier as UUID text, or nothing.
  virtual std::optional<std::string> resettableDeviceID() = 0;
};

}  // namespace measurement
