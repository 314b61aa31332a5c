/*
 * Answers questions about tracking consent, limited ad tracking and the advertising identifier
 * from two platform managers, looked up in a class registry once, at construction. A manager the
 * registry cannot supply leaves a null pointer, and each of the three queries then returns a
 * fallback. Registration puts a factory in the registry, so callers can obtain the object through
 * its interface by class name.
 */
#include "measurement/reporters/APMPlatformIdentitySupport.h"

#include "measurement/foundation/Constants.h"

#include "platform/attribution/Attribution.h"
#include "platform/foundation/ClassRegistry.h"

#include <any>
#include <mutex>

namespace measurement {

namespace attribution = platform::attribution;

APMPlatformIdentitySupport::APMPlatformIdentitySupport(const platform::ClassRegistry& classes)
    : hasTrackingManagerClass_(classes.classExists(attribution::kTrackingManagerClass)),
      trackingManager_(
          classes.sharedInstance<attribution::ATTrackingManager>(attribution::kTrackingManagerClass)),
      identifierManager_(classes.sharedInstance<attribution::ASIdentifierManager>(
          attribution::kIdentifierManagerClass)) {}

std::shared_ptr<APMPlatformIdentitySupport> APMPlatformIdentitySupport::sharedInstance() {
  static auto* shared = new std::shared_ptr<APMPlatformIdentitySupport>(
      std::make_shared<APMPlatformIdentitySupport>(platform::ClassRegistry::shared()));
  return *shared;
}

// For the process-wide registry the factory hands out sharedInstance, so both ways lead to one
// object. Another registry gets its own instance, built from that registry on the first request;
// the closure refers to the registry, which therefore has to outlive it.
void APMPlatformIdentitySupport::registerClass(platform::ClassRegistry& registry) {
  if (&registry == &platform::ClassRegistry::shared()) {
    registry.registerClass(std::string(kPlatformIdentitySupportClass), [] {
      // The any holds a pointer to the interface type, since any_cast matches the exact type and
      // does not convert from the derived one.
      return std::any(std::shared_ptr<APMIdentitySupport>(sharedInstance()));
    });
    return;
  }
  struct Once {
    std::once_flag flag;
    std::shared_ptr<APMIdentitySupport> instance;
  };
  auto once = std::make_shared<Once>();
  registry.registerClass(std::string(kPlatformIdentitySupportClass), [once, &registry] {
    std::call_once(once->flag, [&] {
      once->instance = std::make_shared<APMPlatformIdentitySupport>(registry);
    });
    return std::any(once->instance);
  });
}

std::int64_t APMPlatformIdentitySupport::appDataConsentStatus() {
  // All bits set: the platform's "unknown" status.
  if (!trackingManager_) return -1;
  return static_cast<std::int64_t>(trackingManager_->trackingAuthorizationStatus());
}

bool APMPlatformIdentitySupport::limitedAdTracking() {
  return identifierManager_ && !identifierManager_->isAdvertisingTrackingEnabled();
}

std::optional<std::string> APMPlatformIdentitySupport::resettableDeviceID() {
  if (!identifierManager_) return std::nullopt;
  return identifierManager_->advertisingIdentifier();
}

}  // namespace measurement
