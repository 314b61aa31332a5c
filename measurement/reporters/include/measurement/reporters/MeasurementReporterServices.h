#pragma once

#include "measurement/engine/ReporterServices.h"

#include <functional>
#include <memory>

namespace platform {
class Clock;
}

namespace measurement {

class RemoteConfig;

struct MeasurementReporterServicesEnvironment {
  // The configuration whose lifetime-value limit applies; empty: the shared
  // controller's (APMMeasurement::remoteConfig()).
  std::function<std::shared_ptr<RemoteConfig>()> configuration;
  // Stamps lifetime values; null: the process's clock. Must outlive the
  // services.
  platform::Clock* clock = nullptr;
  // Whether the receipt's original version is the running one; empty:
  // cachedOriginalVersionMatch().
  std::function<bool()> originalVersionMatch;
};

// The reporters as far as this module implements them: lifetime value of
// purchases and the store receipt's original version. The rest keeps the
// engine's defaults. Start-up installs it as the measurement services'
// `reporters`. Thread-safe as the interface says.
class MeasurementReporterServices : public DefaultReporterServices {
 public:
  using Environment = MeasurementReporterServicesEnvironment;

  explicit MeasurementReporterServices(Environment environment = {});

  bool isPurchaseEvent(const APMEvent& event) override;
  bool recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event) override;
  bool isVersionSameAsOriginalVersion() override;

 private:
  const Environment environment_;
};

}  // namespace measurement
