/*
 * Supplies remote configurations: the process's default instance, or a new one for an app ID and
 * database. A new one also receives the environment held here and an experiment service, either
 * the one given at construction or the shared manager.
 */
#include "measurement/config/RemoteConfigServices.h"

#include "measurement/config/APMEManager.h"

#include <cassert>
#include <utility>

namespace measurement {

RemoteConfigServices::RemoteConfigServices(std::shared_ptr<ConfigurationServices> base,
                                           std::shared_ptr<ExperimentService> experimentManager,
                                           APMRemoteConfig::Environment environment)
    : base_(std::move(base)),
      experimentManager_(std::move(experimentManager)),
      environment_(std::move(environment)) {
  assert(base_);
}

std::shared_ptr<RemoteConfig> RemoteConfigServices::defaultRemoteConfig() {
  return APMRemoteConfig::defaultInstance();
}

std::shared_ptr<RemoteConfig> RemoteConfigServices::makeRemoteConfig(std::string_view appID,
                                                                     std::shared_ptr<APMDatabase> database) {
  // The process's manager is made only when a controller needs it.
  std::shared_ptr<ExperimentService> manager = experimentManager_;
  // The fallback is kept in a local and not in the member, so each call without a given manager
  // asks for the shared one again.
  if (!manager) manager = APMEManager::sharedInstance();
  return APMRemoteConfig::make(appID, std::move(database), std::move(manager), environment_);
}

}  // namespace measurement
