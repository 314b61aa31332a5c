#pragma once

#include "SessionsFixture.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMSessionReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMUserAttribute.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// A controller of this test over the reporter services, every request it
// sends answered by a scripted network; the services reach this test's
// collaborators, never the process's. The package is version 1.0.1 without
// a receipt.
class ReporterServicesFixture : public SessionsFixture {
 protected:
  ReporterServicesFixture() { bundle = makePackage("1.0.1", {}, "receipt", false); }
  // The controllers reach the sessions' collaborators and the ad exposure
  // here: they end first.
  ~ReporterServicesFixture() override {
    controller.reset();
    APMMeasurement::resetSharedInstanceForTesting();
    services.reporters.reset();
    reporters.reset();
  }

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

  // `controllerServices` with reporter services made from `reporting`
  // (kept as `reporters`) become the test's services.
  void useServices(MeasurementReporterServices::Environment reporting,
                   MeasurementServices controllerServices) {
    reporters = std::make_shared<MeasurementReporterServices>(std::move(reporting));
    services = std::move(controllerServices);
    services.reporters = reporters;
  }

  // A controller, settled, over reporter services made from `reporting`
  // and over `controllerServices`; with `shared` the process's shared
  // instance.
  std::shared_ptr<APMMeasurement> makeController(MeasurementReporterServices::Environment reporting,
                                                 MeasurementServices controllerServices,
                                                 bool shared = false) {
    useServices(std::move(reporting), std::move(controllerServices));
    return ControllerFixture::makeController(shared);
  }

  // First opened an hour ago, the first open stored and its session going
  // on: a controller started now is a later start that logs nothing to
  // upload.
  void firstOpenedAnHourAgo() {
    const double now = clock.now();
    const std::int64_t nowMillis = millisecondsFromSeconds(now);
    persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis - 3'600'000);
    persistedConfig->set(settings::lastSessionActivityClockTime, now);
    auto database = openDatabase();
    EXPECT_TRUE(database && database->updateUserAttribute(
                                *APMUserAttribute::initWithOrigin(
                                    "auto", "_fot", APMValue::initWithInt64(nowMillis), now),
                                nullptr));
  }

  using ControllerFixture::onWorkerQueue;
  using ControllerFixture::settle;
  void settle() { ControllerFixture::settle(*controller); }
  void onWorkerQueue(const std::function<void()>& block) {
    ControllerFixture::onWorkerQueue(*controller, block);
  }

  // The network's answers: a status with a body (and headers), a transport
  // failure, a request that never started.
  static FakeNetwork::Answer reply(int status, Bytes body = {}, HTTPHeaders headers = {}) {
    FakeNetwork::Answer answer;
    answer.statusCode = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
  }
  static FakeNetwork::Answer reply(int status, std::string_view body) { return reply(status, bytesOf(body)); }
  static FakeNetwork::Answer transportError() {
    FakeNetwork::Answer answer;
    answer.transportError = Error("NSURLErrorDomain", -1001);
    return answer;
  }
  static FakeNetwork::Answer notStarted() {
    FakeNetwork::Answer answer;
    answer.notStarted = true;
    return answer;
  }

  // The requests sent to `path` so far, in order.
  std::vector<FakeNetwork::Request> requestsTo(std::string_view path) {
    std::vector<FakeNetwork::Request> found;
    for (auto& request : network->requests()) {
      if (pathOfURL(request.url) == path) found.push_back(std::move(request));
    }
    return found;
  }

  std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
  APMAdExposureReporter adExposure{environment()};
  std::shared_ptr<MeasurementReporterServices> reporters;
  std::shared_ptr<APMMeasurement> controller;
};

}  // namespace measurement::testing
