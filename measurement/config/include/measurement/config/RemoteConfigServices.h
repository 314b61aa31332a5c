#pragma once

#include "measurement/config/ExperimentService.h"
#include "measurement/config/APMRemoteConfig.h"

#include "measurement/engine/ConfigurationServices.h"

#include <memory>
#include <string_view>
#include <utility>

namespace measurement {

// The configuration layer with this module's measurement configuration: the
// shared default instance while no controller has its own, and a
// configuration over the controller's database made in its one-time set-up,
// registered with `experimentManager`. Every other piece comes from `base`.
class RemoteConfigServices final : public ConfigurationServices {
 public:
  // `base` must not be null; a null manager means the process's shared
  // APMEManager.
  explicit RemoteConfigServices(std::shared_ptr<ConfigurationServices> base,
                                std::shared_ptr<ExperimentService> experimentManager = nullptr,
                                APMRemoteConfig::Environment environment = {});

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override;
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override;
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override {
    return base_->makeAudience(std::move(database));
  }
  std::shared_ptr<TCFClient> makeTCFClient() override { return base_->makeTCFClient(); }
  ConsentState& consent() override { return base_->consent(); }
  ConditionalUserProperties& conditionalUserProperties() override { return base_->conditionalUserProperties(); }

 private:
  const std::shared_ptr<ConfigurationServices> base_;
  const std::shared_ptr<ExperimentService> experimentManager_;
  const APMRemoteConfig::Environment environment_;
};

}  // namespace measurement
