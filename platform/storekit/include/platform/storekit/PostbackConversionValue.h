#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class ClassRegistry;
}

namespace platform::storekit {

// How much an install is worth to the ad network, in three steps.
enum class CoarseConversionValue { Low, Medium, High };

// What the ad network answers an update with when it did not take it as
// asked.
struct AdNetworkError {
  std::string domain;
  std::int64_t code = 0;

  bool operator==(const AdNetworkError&) const = default;
};

// The domain of the ad network's own errors.
inline constexpr std::string_view kAdNetworkErrorDomain = "SKANErrorDomain";

// The store ad network's update of the install's postback conversion value.
// A platform service found by class name: a system without it registers
// nothing, and callers then leave the value alone.
class PostbackConversionValueUpdater {
 public:
  // Runs once, later, on a thread of the service's own; no error means the
  // value was taken.
  using Completion = std::function<void(const std::optional<AdNetworkError>& error)>;

  virtual ~PostbackConversionValueUpdater() = default;

  // `fineValue` 0 to 63; `lockWindow` closes the current postback window
  // with this value. Thread-safe.
  virtual void updatePostbackConversionValue(std::int32_t fineValue,
                                             CoarseConversionValue coarseValue, bool lockWindow,
                                             Completion completion) = 0;
};

// The name the service is registered under, its shared instance offered as
// std::shared_ptr<PostbackConversionValueUpdater>.
inline constexpr std::string_view kPostbackConversionValueUpdaterClass =
    "SKAdNetworkPostbackConversionValue";

// The registered service, or null when `classes` has none.
std::shared_ptr<PostbackConversionValueUpdater> postbackConversionValueUpdater(
    const ClassRegistry& classes);

}  // namespace platform::storekit
