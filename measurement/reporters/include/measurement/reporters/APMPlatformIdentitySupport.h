#pragma once

#include "measurement/foundation/APMIdentitySupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class ClassRegistry;
}

namespace platform::attribution {
class ASIdentifierManager;
class ATTrackingManager;
}  // namespace platform::attribution

namespace measurement {

// The bridge to the device's tracking-authorisation and advertising
// services, found by class name when it is made; where one is missing its
// answers say so (-1, no, nothing). Immutable after construction, so any
// thread may ask.
class APMPlatformIdentitySupport final : public APMIdentitySupport {
 public:
  // Looks the services up in `classes`, which must outlive the object.
  explicit APMPlatformIdentitySupport(const platform::ClassRegistry& classes);
  // Over the process's registry; made once, at the first call.
  static std::shared_ptr<APMPlatformIdentitySupport> sharedInstance();

  // Registers the bridge in `registry` under the name the measurement
  // foundation looks for, offering as its shared instance one made over
  // `registry` at the first request (the process's shared instance for the
  // process's registry). The program does this at start-up, before anything
  // asks for identity.
  static void registerClass(platform::ClassRegistry& registry);

  bool hasAppDataConsentStatus() override { return hasTrackingManagerClass_; }
  std::int64_t appDataConsentStatus() override;
  bool hasLimitedAdTracking() override { return identifierManager_ != nullptr; }
  bool limitedAdTracking() override;
  std::optional<std::string> resettableDeviceID() override;

 private:
  bool hasTrackingManagerClass_ = false;
  // Null when the class is missing or does not tell the status.
  std::shared_ptr<platform::attribution::ATTrackingManager> trackingManager_;
  std::shared_ptr<platform::attribution::ASIdentifierManager> identifierManager_;
};

}  // namespace measurement
