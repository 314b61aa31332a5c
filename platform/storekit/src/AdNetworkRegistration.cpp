/*
 * Counts registrations under a mutex, so concurrent calls lose none; the shared instance is made
 * on first use, and separately built instances keep their own counts.
 */
#include "platform/storekit/AdNetworkRegistration.h"

namespace platform::storekit {

AdNetworkRegistration& AdNetworkRegistration::shared() {
  static AdNetworkRegistration* registration = new AdNetworkRegistration;  // never destroyed
  return *registration;
}

void AdNetworkRegistration::registerAppForAdNetworkAttribution() {
  std::lock_guard lock(mutex_);
  ++registrations_;
}

std::int64_t AdNetworkRegistration::registrationCount() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

}  // namespace platform::storekit
