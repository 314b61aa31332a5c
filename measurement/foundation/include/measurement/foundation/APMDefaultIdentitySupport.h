#pragma once

#include "measurement/foundation/APMIdentitySupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class ClassRegistry;
class SerialQueue;
}  // namespace platform

namespace measurement {

// Reaches the platform identity bridge, a class registered by name
// ("APMPlatformIdentitySupport") by the component that links the platform's
// advertising services; without it nothing is available. Thread-safe.
class APMDefaultIdentitySupport final : public APMIdentitySupport {
 public:
  // Looks the bridge up in `classes` (the process registry when null) and
  // logs whether it was found. `iOS14OrAbove`: the platform has tracking
  // authorisation.
  explicit APMDefaultIdentitySupport(const platform::ClassRegistry* classes = nullptr, bool iOS14OrAbove = true);
  ~APMDefaultIdentitySupport() override;

  static std::shared_ptr<APMDefaultIdentitySupport> sharedInstance();

  bool hasAppDataConsentStatus() override;
  std::int64_t appDataConsentStatus() override;
  bool hasLimitedAdTracking() override;
  // With tracking authorisation: whether the identifier is absent or zero.
  bool limitedAdTracking() override;
  // Asks the bridge on the support's own queue and waits at most 10 ms; a
  // bridge that answers later leaves the previous identifier in use.
  std::optional<std::string> resettableDeviceID() override;

  bool hasBridge() const { return bridge_ != nullptr; }

  // How long resettableDeviceID() waits for the bridge (10 ms by default).
  // Tests widen or close it so their outcome never depends on the machine's load.
  void setBridgeWait(std::chrono::milliseconds wait) { bridgeWait_ = wait; }

 private:
  std::shared_ptr<APMIdentitySupport> bridge_;
  const bool iOS14OrAbove_;
  std::mutex mutex_;
  std::optional<std::string> resettableDeviceID_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::atomic<std::chrono::milliseconds> bridgeWait_{std::chrono::milliseconds(10)};
};

// True for nothing, the empty string and the all-zero UUID.
bool isAbsentIdentifier(const std::optional<std::string>& identifier);

}  // namespace measurement
