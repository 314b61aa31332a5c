#pragma once

#include "platform/foundation/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class ClassRegistry;
class TrackingFacts;
}  // namespace platform

namespace platform::attribution {

// The install-attribution and tracking services of the device, reached only
// by class name through a ClassRegistry, so their users work (with less)
// where a service is missing. A registered class may offer no shared
// instance: the class exists, but does not answer the calls below.
inline constexpr std::string_view kAttributionClass = "AAAttribution";
inline constexpr std::string_view kTrackingManagerClass = "ATTrackingManager";
inline constexpr std::string_view kIdentifierManagerClass = "ASIdentifierManager";

// Hands out the token by which the store's attribution service recognises
// this install. Thread-safe.
class AAAttribution {
 public:
  virtual ~AAAttribution() = default;
  virtual Result<std::string> attributionToken() = 0;
};

// The user's answer to the tracking-authorisation request. Thread-safe.
class ATTrackingManager {
 public:
  static constexpr std::uint64_t kNotDetermined = 0;
  static constexpr std::uint64_t kRestricted = 1;
  static constexpr std::uint64_t kDenied = 2;
  static constexpr std::uint64_t kAuthorized = 3;

  virtual ~ATTrackingManager() = default;
  virtual std::uint64_t trackingAuthorizationStatus() = 0;
};

// The advertising identifier. Thread-safe.
class ASIdentifierManager {
 public:
  // What the identifier reads as when the user has not allowed tracking.
  static constexpr std::string_view kZeroIdentifier = "00000000-0000-0000-0000-000000000000";

  virtual ~ASIdentifierManager() = default;
  virtual bool isAdvertisingTrackingEnabled() = 0;
  // Upper-case UUID text.
  virtual std::string advertisingIdentifier() = 0;
};

// The managers over the device's tracking facts, read afresh at each call.
// The facts must outlive them.
class FactsTrackingManager final : public ATTrackingManager {
 public:
  explicit FactsTrackingManager(const TrackingFacts& facts) : facts_(facts) {}
  std::uint64_t trackingAuthorizationStatus() override;

 private:
  const TrackingFacts& facts_;
};

class FactsIdentifierManager final : public ASIdentifierManager {
 public:
  explicit FactsIdentifierManager(const TrackingFacts& facts) : facts_(facts) {}
  bool isAdvertisingTrackingEnabled() override;
  std::string advertisingIdentifier() override;

 private:
  const TrackingFacts& facts_;
};

// Registers in `registry` the managers of the services `facts` says the
// device has (as it says at the time of the call). No token source is ever
// registered: this platform has no store attribution service. `facts` must
// outlive the registrations.
void registerAttributionClasses(ClassRegistry& registry, const TrackingFacts& facts);
// The same for the process's registry and facts.
void registerAttributionClasses();

}  // namespace platform::attribution
