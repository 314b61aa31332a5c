#pragma once

#include "ControllerFixture.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace measurement::testing {

// A controller of this test over the reporter services, every request it
// sends answered by a scripted network; the services reach this test's
// collaborators, never the process's.
class ReporterServicesFixture : public ControllerFixture {
 protected:
  // The reporter services' environment over this test's configuration,
  // clock, registry, sessions' collaborators and ad exposure.
  MeasurementReporterServices::Environment reportingEnvironment() {
    MeasurementReporterServices::Environment reporting;
    reporting.configuration = [this] { return configuration.defaultRemoteConfig(); };
    reporting.clock = &clock;
    reporting.classes = &classes;
    reporting.sessions = environment();
    reporting.adExposureReporter = &adExposure;
    return reporting;
  }

  // The engine's defaults at the named test addresses, every request going
  // to `network`.
  MeasurementServices networkServices() {
    MeasurementServices services =
        MeasurementServices::defaults(measurement::testing::testEndpoints());
    services.makeNetwork = [this](std::string_view) { return network; };
    return services;
  }

  // A controller, settled, over reporter services made from `reporting`
  // (kept as `reporters`) and over `services`; with `shared` the process's
  // shared instance.
  std::shared_ptr<APMMeasurement> makeController(MeasurementReporterServices::Environment reporting,
                                                 MeasurementServices services,
                                                 bool shared = false) {
    reporters = std::make_shared<MeasurementReporterServices>(std::move(reporting));
    return ControllerFixture::makeController(reporters, std::move(services), shared);
  }

  using ControllerFixture::onWorkerQueue;
  using ControllerFixture::settle;
  void settle() { ControllerFixture::settle(*controller); }
  void onWorkerQueue(const std::function<void()>& block) {
    ControllerFixture::onWorkerQueue(*controller, block);
  }

  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  APMAdExposureReporter adExposure{environment()};
  std::shared_ptr<MeasurementReporterServices> reporters;
  std::shared_ptr<APMMeasurement> controller;
};

}  // namespace measurement::testing
