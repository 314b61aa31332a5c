#pragma once

#include "measurement/engine/ConfigurationServices.h"

#include <cassert>
#include <memory>
#include <string_view>
#include <utility>

namespace measurement {

// A configuration layer that answers every piece from `base`; a layer that
// replaces one piece derives from it and overrides only that one.
class ForwardingConfigurationServices : public ConfigurationServices {
 public:
  // `base` must not be null.
  explicit ForwardingConfigurationServices(std::shared_ptr<ConfigurationServices> base)
      : base_(std::move(base)) {
    assert(base_);
  }

  std::shared_ptr<RemoteConfig> defaultRemoteConfig() override { return base_->defaultRemoteConfig(); }
  std::shared_ptr<RemoteConfig> makeRemoteConfig(std::string_view appID,
                                                 std::shared_ptr<APMDatabase> database) override {
    return base_->makeRemoteConfig(appID, std::move(database));
  }
  std::shared_ptr<Audience> makeAudience(std::shared_ptr<APMDatabase> database) override {
    return base_->makeAudience(std::move(database));
  }
  std::shared_ptr<TCFClient> makeTCFClient() override { return base_->makeTCFClient(); }
  ConsentState& consent() override { return base_->consent(); }
  ConditionalUserProperties& conditionalUserProperties() override { return base_->conditionalUserProperties(); }

  ConfigurationServices& base() { return *base_; }

 private:
  const std::shared_ptr<ConfigurationServices> base_;
};

}  // namespace measurement
