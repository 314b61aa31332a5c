#pragma once

#include <cstdint>
#include <mutex>

namespace platform::storekit {

// The store's registration of the app for ad-network install attribution.
// There is no store on this platform: the stand-in keeps count of the
// registrations asked for, so callers can tell that they asked. Thread-safe.
class AdNetworkRegistration {
 public:
  AdNetworkRegistration() = default;
  AdNetworkRegistration(const AdNetworkRegistration&) = delete;
  AdNetworkRegistration& operator=(const AdNetworkRegistration&) = delete;

  // The process's; lives for the whole run.
  static AdNetworkRegistration& shared();

  void registerAppForAdNetworkAttribution();
  std::int64_t registrationCount() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t registrations_ = 0;
};

}  // namespace platform::storekit
