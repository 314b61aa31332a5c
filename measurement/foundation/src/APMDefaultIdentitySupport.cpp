/*
 * Wraps an identity bridge looked up once, at construction, in a class registry, and gives fixed
 * answers when no bridge is found. Consent and tracking queries go straight to the bridge, while
 * the device identifier is fetched on a serial queue with a bounded wait. The last identifier
 * fetched is kept under a mutex, so a slow bridge delays a caller for a limited time and leaves it
 * with the stored value.
 */
#include "measurement/foundation/APMDefaultIdentitySupport.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ClassRegistry.h"

#include <chrono>
#include <future>

namespace measurement {

namespace {
constexpr std::string_view kQueueLabel = "APMDefaultIdentitySupport";
}  // namespace

bool isAbsentIdentifier(const std::optional<std::string>& identifier) {
  return !identifier || identifier->empty() || *identifier == kZeroIdentifier;
}

APMDefaultIdentitySupport::APMDefaultIdentitySupport(const platform::ClassRegistry* classes, bool iOS14OrAbove)
    : iOS14OrAbove_(iOS14OrAbove), queue_(std::make_unique<platform::SerialQueue>(std::string(kQueueLabel))) {
  const platform::ClassRegistry& registry = classes ? *classes : platform::ClassRegistry::shared();
  bridge_ = registry.sharedInstance<APMIdentitySupport>(kPlatformIdentitySupportClass);
  auto monitor = currentMonitor();
  if (!bridge_) {
    monitor->logWithLevel(4, 44003,
                          "DuderoMeasurementIdentitySupport dependency is not currently linked. IDFA will not be "
                          "accessible.");
    return;
  }
  monitor->logWithLevel(7, 44000, "DuderoMeasurementIdentitySupport dependency is linked.");
  if (bridge_->hasLimitedAdTracking()) {
    monitor->logWithLevel(7, 44001, "The AdSupport Framework is linked.");
  } else {
    monitor->logWithLevel(4, 44002,
                          "The AdSupport Framework is not currently linked. Some features will not function "
                          "properly. Learn more at " +
                              std::string(kDocumentationLink));
  }
}

APMDefaultIdentitySupport::~APMDefaultIdentitySupport() = default;

std::shared_ptr<APMDefaultIdentitySupport> APMDefaultIdentitySupport::sharedInstance() {
  // The heap-held pointer is never deleted, so the instance stays usable for work that still runs
  // during static destruction.
  static auto* shared = new std::shared_ptr<APMDefaultIdentitySupport>(std::make_shared<APMDefaultIdentitySupport>());
  return *shared;
}

bool APMDefaultIdentitySupport::hasAppDataConsentStatus() { return bridge_ && bridge_->hasAppDataConsentStatus(); }

std::int64_t APMDefaultIdentitySupport::appDataConsentStatus() {
  return bridge_ ? bridge_->appDataConsentStatus() : -1;
}

bool APMDefaultIdentitySupport::hasLimitedAdTracking() { return bridge_ && bridge_->hasLimitedAdTracking(); }

bool APMDefaultIdentitySupport::limitedAdTracking() {
  // An absent identifier counts as limited tracking here, so without a bridge this branch returns
  // true while the older branch returns false.
  if (iOS14OrAbove_) return isAbsentIdentifier(resettableDeviceID());
  return bridge_ && bridge_->limitedAdTracking();
}

std::optional<std::string> APMDefaultIdentitySupport::resettableDeviceID() {
  if (!bridge_) return std::nullopt;
  // The task shares ownership of the promise because the caller may time out and return before the
  // task runs.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> answered = done->get_future();
  queue_->async([this, done] {
    auto identifier = bridge_->resettableDeviceID();
    {
      // The bridge has already answered before the lock is taken, so readers are not held up by a
      // slow call.
      std::lock_guard lock(mutex_);
      resettableDeviceID_ = std::move(identifier);
    }
    done->set_value();
  });
  // After a timeout the previously stored value is returned; the late task still stores its result
  // for later calls.
  answered.wait_for(bridgeWait_.load());
  std::lock_guard lock(mutex_);
  return resettableDeviceID_;
}

}  // namespace measurement
