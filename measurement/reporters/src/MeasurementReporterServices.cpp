#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/reporters/APMLifetimeValueRecorder.h"
#include "measurement/reporters/APMReceipt.h"

#include "platform/foundation/Clock.h"

#include <utility>

namespace measurement {

MeasurementReporterServices::MeasurementReporterServices(Environment environment)
    : environment_(std::move(environment)) {}

bool MeasurementReporterServices::isPurchaseEvent(const APMEvent& event) {
  return APMLifetimeValueRecorder::isPurchaseEvent(event);
}

bool MeasurementReporterServices::recordLifetimeValueToDatabase(APMDatabase& database,
                                                                const APMEvent& event) {
  auto configuration = environment_.configuration ? environment_.configuration() : nullptr;
  if (!configuration) configuration = APMMeasurement::remoteConfig();
  platform::Clock& clock =
      environment_.clock ? *environment_.clock : platform::SystemClock::shared();
  return APMLifetimeValueRecorder::recordLifetimeValueToDatabase(database, event, *configuration,
                                                                 clock.now());
}

bool MeasurementReporterServices::isVersionSameAsOriginalVersion() {
  return environment_.originalVersionMatch ? environment_.originalVersionMatch()
                                           : cachedOriginalVersionMatch();
}

}  // namespace measurement
