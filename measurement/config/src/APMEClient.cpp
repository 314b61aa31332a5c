/*
 * Passes the calls of one SDK on to the shared manager, with the property's name as the key. The
 * manager is held weakly: once it is gone, lookups give nullopt, activation and the staleness
 * check give false, and a reset does nothing. The mutex guards the delegate pointer, which is set
 * and read through it.
 */
#include "measurement/config/APMEClient.h"

#include "measurement/config/APMEManager.h"

#include <utility>

namespace measurement {

APMEClient::APMEClient(APMESDKProperty property, std::vector<APMPBFlag> defaultFlags,
                       std::weak_ptr<APMEManager> manager)
    : property_(std::move(property)),
      defaultFlags_(std::move(defaultFlags)),
      manager_(std::move(manager)) {}

std::optional<NANOObject> APMEClient::valueForFlag(std::string_view name) {
  if (name.empty()) {
    APMEManager::monitor().logWithLevel(0, 830002, "Cannot get value for empty flag name");
    return std::nullopt;
  }
  auto manager = manager_.lock();
  if (!manager) return std::nullopt;
  return manager->flagValueForFlagName(name, property_.name);
}

bool APMEClient::activateLatestSnapshot(Error* error) {
  auto manager = manager_.lock();
  return manager && manager->activateSnapshotOfSDK(property_.name, error);
}

void APMEClient::setDelegate(std::weak_ptr<APMEClientDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<APMEClientDelegate> APMEClient::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

// Status 1 alone counts as stale. The negative codes for an unknown SDK or a missing snapshot
// answer false, as 0 does.
bool APMEClient::hasStaleSnapshot() {
  auto manager = manager_.lock();
  return manager && manager->activatedSnapshotStatusOfSDKName(property_.name) == 1;
}

void APMEClient::resetToDefaults() {
  if (auto manager = manager_.lock()) manager->resetToDefaultsOfSDKName(property_.name);
}

}  // namespace measurement
