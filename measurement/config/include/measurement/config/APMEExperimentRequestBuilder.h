#pragma once

#include "measurement/config/ExperimentService.h"

#include "measurement/wire/APMPBMessages.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class Bundle;
class ProcessInfo;
}  // namespace platform

namespace measurement {

// The property's part of an experiment request: its name, "<diversion
// key>-<name>" with its own diversion key or else `identityDiversionKey`'s,
// its version, app ID and custom properties (its delegate's added to its
// own, the delegate's winning on a shared key). Nothing without a diversion
// key (logged, 860001).
std::optional<APMPBClientProperty> sdkPropertyProto(
    const APMESDKProperty& property,
    const std::function<std::optional<std::string>()>& identityDiversionKey);

// The app's facts for the request; null members stand for the process's own.
struct APMERequestEnvironment {
  const platform::ProcessInfo* processInfo = nullptr;
  std::shared_ptr<const platform::Bundle> bundle;
  std::function<bool()> isFromAppStore;
  // The measurement identity's diversion key.
  std::function<std::optional<std::string>()> diversionKey;
};

// Builds the experiment request from the app's facts and the properties of
// the registered client libraries. Thread-safe.
class APMEExperimentRequestBuilder {
 public:
  using Environment = APMERequestEnvironment;

  explicit APMEExperimentRequestBuilder(Environment environment = {});
  static std::shared_ptr<APMEExperimentRequestBuilder> sharedInstance();

  // Keyed by name: a property of a name added before replaces it. An empty
  // name is refused (logged, 880000).
  void addSDKProperty(const APMESDKProperty& property);
  APMPBAppProperty appPropertyProto() const;
  // The app property and the client property of each added property that
  // yields one, in name order.
  APMPBExperimentRequest request() const;

 private:
  const Environment environment_;
  mutable std::mutex mutex_;
  std::map<std::string, APMESDKProperty, std::less<>> properties_;
};

}  // namespace measurement
