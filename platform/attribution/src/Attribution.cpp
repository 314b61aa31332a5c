/*
 * Answers tracking questions from the device's facts and registers one shared manager for each
 * service the facts report as available.
 */
#include "platform/attribution/Attribution.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/TrackingFacts.h"

#include <any>
#include <memory>

namespace platform::attribution {

std::uint64_t FactsTrackingManager::trackingAuthorizationStatus() {
  const int status = facts_.values().trackingAuthorizationStatus;
  // Negative values need this check, since the cast would turn -1 into 18446744073709551615.
  return status < 0 ? kNotDetermined : static_cast<std::uint64_t>(status);
}

bool FactsIdentifierManager::isAdvertisingTrackingEnabled() {
  return facts_.values().advertisingTrackingEnabled;
}

std::string FactsIdentifierManager::advertisingIdentifier() {
  auto identifier = facts_.values().advertisingIdentifier;
  return identifier ? *identifier : std::string(kZeroIdentifier);
}

void registerAttributionClasses(ClassRegistry& registry, const TrackingFacts& facts) {
  // Availability is decided once, from this snapshot; the managers keep a reference to `facts` and
  // see later changes in the other values.
  const TrackingFacts::Values values = facts.values();
  if (values.trackingAuthorizationAvailable) {
    auto manager = std::make_shared<FactsTrackingManager>(facts);
    registry.registerClass(std::string(kTrackingManagerClass), [manager] {
      // std::any_cast needs the exact stored type, so the pointer is converted to the interface
      // before it is wrapped.
      return std::any(std::shared_ptr<ATTrackingManager>(manager));
    });
  }
  if (values.advertisingIdentifierAvailable) {
    auto manager = std::make_shared<FactsIdentifierManager>(facts);
    registry.registerClass(std::string(kIdentifierManagerClass), [manager] {
      return std::any(std::shared_ptr<ASIdentifierManager>(manager));
    });
  }
}

void registerAttributionClasses() {
  registerAttributionClasses(ClassRegistry::shared(), TrackingFacts::shared());
}

}  // namespace platform::attribution
