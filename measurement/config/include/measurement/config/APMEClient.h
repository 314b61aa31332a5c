#pragma once

#include "measurement/config/ExperimentService.h"

#include "measurement/wire/APMPBMessages.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

class APMEManager;

// One client library registered with APMEManager. Lookups go to the
// manager, which it holds weakly: a client whose manager has gone knows no
// flag. Thread-safe.
class APMEClient final : public ExperimentClient {
 public:
  APMEClient(APMESDKProperty property, std::vector<APMPBFlag> defaultFlags,
             std::weak_ptr<APMEManager> manager);

  // Nothing for an empty name (logged, 830002).
  std::optional<NANOObject> valueForFlag(std::string_view name) override;
  std::optional<NANOObject> objectForKeyedSubscript(std::string_view name) {
    return valueForFlag(name);
  }
  bool activateLatestSnapshot(Error* error) override;
  void setDelegate(std::weak_ptr<APMEClientDelegate> delegate) override;
  std::shared_ptr<APMEClientDelegate> delegate() const;
  // The activated snapshot is more than three days old.
  bool hasStaleSnapshot();
  void resetToDefaults();

  const std::string& SDKName() const { return property_.name; }
  const APMESDKProperty& SDKProperty() const { return property_; }
  const std::vector<APMPBFlag>& defaultFlags() const { return defaultFlags_; }

 private:
  const APMESDKProperty property_;
  const std::vector<APMPBFlag> defaultFlags_;
  const std::weak_ptr<APMEManager> manager_;
  mutable std::mutex mutex_;
  std::weak_ptr<APMEClientDelegate> delegate_;
};

}  // namespace measurement
