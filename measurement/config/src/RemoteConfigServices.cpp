#include "measurement/config/RemoteConfigServices.h"

#include <cassert>
#include <utility>

namespace measurement {

RemoteConfigServices::RemoteConfigServices(std::shared_ptr<ConfigurationServices> base,
                                           std::shared_ptr<APMEManager> experimentManager,
                                           APMRemoteConfig::Environment environment)
    : base_(std::move(base)),
      experimentManager_(experimentManager ? std::move(experimentManager) : std::make_shared<APMENullManager>()),
      environment_(std::move(environment)) {
  assert(base_);
}

std::shared_ptr<RemoteConfig> RemoteConfigServices::defaultRemoteConfig() {
  return APMRemoteConfig::defaultInstance();
}

std::shared_ptr<RemoteConfig> RemoteConfigServices::makeRemoteConfig(std::string_view appID,
                                                                     std::shared_ptr<APMDatabase> database) {
  return APMRemoteConfig::make(appID, std::move(database), experimentManager_, environment_);
}

}  // namespace measurement
