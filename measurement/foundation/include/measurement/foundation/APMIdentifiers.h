#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Random;
}

namespace measurement {

class APMIdentity;

// The identifiers the interop connector hands to sibling components: from
// the running controller's identity when there is one, else from the shared
// identity. Thread-safe.
class APMIdentifiers {
 public:
  // `sharedIdentity` answers the fallback identity (empty: the process's);
  // `random` seeds the ad event counter and must outlive the object (null:
  // the process's).
  explicit APMIdentifiers(std::function<std::shared_ptr<APMIdentity>()> sharedIdentity = {},
                          platform::Random* random = nullptr);
  static APMIdentifiers& sharedInstance();

  std::optional<std::string> duderoAppID();
  // The VUD app ID, else the DuZod app ID.
  std::optional<std::string> analyticsAppID();
  std::optional<std::string> appInstanceID();
  // A process-wide counter seeded at random; each call answers the next.
  std::string adEventID();
  std::string libraryVersion() const;

  std::string origin() const;
  // An empty origin is refused (logged, 37004).
  void setOrigin(std::string_view origin);

 private:
  std::shared_ptr<APMIdentity> fallbackIdentity() const;
  // The controller's identity's answer, else the fallback identity's; a
  // missing answer is logged with the code of the identity asked.
  std::optional<std::string> fromIdentity(std::optional<std::string> (APMIdentity::*read)(),
                                          std::int64_t controllerCode, std::string_view controllerMessage,
                                          std::int64_t sharedCode, std::string_view sharedMessage) const;

  std::function<std::shared_ptr<APMIdentity>()> sharedIdentity_;
  std::atomic<std::uint64_t> adEventCounter_;
  mutable std::mutex originMutex_;
  std::string origin_;
};

// The older class name of the identifiers; it adds nothing.
class ZIDIIdentifiers : public APMIdentifiers {
 public:
  using APMIdentifiers::APMIdentifiers;
};

}  // namespace measurement
