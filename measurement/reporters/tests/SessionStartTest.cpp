#include "ReporterServicesFixture.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMMeasurementSessions.h"
#include "measurement/reporters/APMSessionReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Events = std::vector<std::string>;

// A measurement controller of this test with the reporter services, whose
// worker-queue events are recorded.
class SessionStartTest : public ReporterServicesFixture {
 protected:
  SessionStartTest() {
    screens.setParameters({{"_si", RawValue(APMValue::initWithInt64(12))},
                           {"_sn", RawValue(std::string("Home"))}});
  }

  // A controller over the engine's defaults whose sessions' internal
  // events are recorded with their times.
  std::shared_ptr<APMMeasurement> makeController() {
    MeasurementReporterServices::Environment reporting = reportingEnvironment();
    reporting.sessions.handleInternalEventOnWorkerQueue = [this](APMMeasurement&,
                                                                 const APMEvent& event) {
      RawParameters parameters = rawParameters(event.parameters());
      parameters.erase("_o");
      record(eventText(event.origin(), event.name(), parameters) + "@" +
             std::to_string(static_cast<std::int64_t>(event.timestamp())));
    };
    return ReporterServicesFixture::makeController(std::move(reporting),
                                                    MeasurementServices::defaults(testEndpoints()));
  }

  std::optional<std::int64_t> storedProperty(APMMeasurement& controller, std::string_view name) {
    std::optional<std::int64_t> value;
    onWorkerQueue(controller, [&] {
      if (auto attribute = controller.database()->userAttributeWithName(name, nullptr))
        value = attribute->value().int64Value();
    });
    return value;
  }
};

TEST_F(SessionStartTest, ABackgroundEventAfterTheTimeoutStartsASession) {
  struct Row {
    const char* inBackgroundParameter;
    bool appInBackground;
    std::string parameters;
  };
  for (const Row& row : {Row{"1", true, "_aib=1,_sid=%,_sno=%"},
                         Row{"0", true, "_si=12,_sid=%,_sn=Home,_sno=%"},
                         Row{"1", false, "_si=12,_sid=%,_sn=Home,_sno=%"}}) {
    SCOPED_TRACE(row.parameters);
    setSetting("measurement.lifecycle.app_in_background_parameter", row.inBackgroundParameter);
    persistedConfig->set(settings::sessionNumber, 2);
    persistedConfig->set(settings::lastSessionActivityClockTime, clock.now());
    auto controller = makeController();
    ASSERT_TRUE(controller);
    takeEvents();  // the first open's, whose session goes on
    auto services = controller->services().reporters;
    clock.advance(1801);
    const double at = clock.now();
    onWorkerQueue(*controller, [&] { services->reportSessionStart(*controller, at, row.appInBackground); });

    std::string expected = row.parameters;
    const std::string sid = std::to_string(static_cast<std::int64_t>(at));
    expected.replace(expected.find("_sid=%") + 5, 1, sid);
    expected.replace(expected.find("_sno=%") + 5, 1, "3");
    EXPECT_EQ(takeEvents(), Events{"auto:_s(" + expected + ")@" + sid});
    EXPECT_EQ(storedProperty(*controller, "_sid"), static_cast<std::int64_t>(at));
    EXPECT_EQ(storedProperty(*controller, "_sno"), 3);

    // The session now goes on: a second start does nothing.
    onWorkerQueue(*controller, [&] { services->reportSessionStart(*controller, at, true); });
    EXPECT_EQ(takeEvents(), Events{});
    APMMeasurement::resetSharedInstanceForTesting();
  }
}

TEST_F(SessionStartTest, TheLaunchSessionOnlyWhenTheLastOneExpired) {
  // A relaunch within the timeout continues the session.
  persistedConfig->set(settings::sessionNumber, 5);
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 1000);
  auto controller = makeController();
  takeEvents();  // the first open's
  reportSessionStart(*controller, environment());
  settle(*controller);
  EXPECT_EQ(takeEvents(), Events{});

  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 1801);
  ReporterEnvironment environment = this->environment();
  environment.handleInternalEventOnWorkerQueue = [this](APMMeasurement&, const APMEvent& event) {
    record(event.name() + "@" + std::to_string(static_cast<std::int64_t>(event.timestamp())));
  };
  reportSessionStart(*controller, environment);
  settle(*controller);
  // At the component's load time, not now.
  EXPECT_EQ(takeEvents(),
            Events{"_s@" + std::to_string(static_cast<std::int64_t>(controller->initTimestamp()))});
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 6);
}

TEST_F(SessionStartTest, APrewarmedLaunchWaitsForTheFirstScene) {
  auto controller = makeController();
  takeEvents();  // the first open's session
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 5000);
  ReporterEnvironment environment = this->environment();
  environment.handleInternalEventOnWorkerQueue = [this](APMMeasurement&, const APMEvent& event) {
    record(event.name());
  };
  onWorkerQueue(*controller,
                [&] { reportSessionStartWhenSceneWillConnectOnWorkerQueue(*controller, environment); });
  settle(*controller);
  EXPECT_EQ(takeEvents(), Events{});
  notifications.post(platform::ui::kSceneWillConnectNotification);
  notifications.post(platform::ui::kSceneWillConnectNotification);
  settle(*controller);
  EXPECT_EQ(takeEvents(), Events{"_s"});

  // Systems without scenes: nothing is observed.
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 5000);
  processInfo.setSystemVersion("12.4");
  onWorkerQueue(*controller,
                [&] { reportSessionStartWhenSceneWillConnectOnWorkerQueue(*controller, environment); });
  notifications.post(platform::ui::kSceneWillConnectNotification);
  settle(*controller);
  EXPECT_EQ(takeEvents(), Events{});
}

// The session of a first open always has its "_s": a new session, unless
// one with a number goes on (a process killed before its first open was
// committed counted it), which keeps its number.
TEST_F(SessionStartTest, AFirstOpenStartsASessionOrLogsTheOneGoingOn) {
  auto controller = makeController();
  takeEvents();
  ReporterEnvironment environment = this->environment();
  environment.handleInternalEventOnWorkerQueue = [this](APMMeasurement&, const APMEvent& event) {
    const APMValue* number = nullptr;
    if (auto found = event.parameters().find("_sno"); found != event.parameters().end()) number = &found->second;
    record(event.name() + " " + (number ? number->description() : "-"));
  };
  struct Row {
    std::int64_t number;
    double idleSeconds;  // since the last activity
    std::int64_t logged;
  };
  for (const Row& row : {Row{0, 1e9, 1}, Row{0, 10, 1}, Row{2, 10, 2}, Row{2, 1801, 3}}) {
    SCOPED_TRACE(std::to_string(row.number) + " after " + std::to_string(row.idleSeconds));
    persistedConfig->set(settings::sessionNumber, row.number);
    persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - row.idleSeconds);
    onWorkerQueue(*controller,
                  [&] { reportFirstOpenSessionStartOnWorkerQueue(*controller, clock.now(), environment); });
    EXPECT_EQ(takeEvents(), Events{"_s " + std::to_string(row.logged)});
    EXPECT_EQ(persistedConfig->get(settings::sessionNumber), row.logged);
    EXPECT_EQ(persistedConfig->get(settings::lastSessionActivityClockTime), clock.now()) << "it goes on from now";
  }
}

TEST_F(SessionStartTest, BackfillTakesTheLifetimeCountOnlyForNoNumber) {
  {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->updateEventAggregates(*APMEventAggregates::initWithName("_s", 41, 0, 0, 0),
                                                nullptr));
  }
  persistedConfig->set(settings::sessionNumber, 3);
  auto controller = makeController();
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 4)
      << "3 kept by the set-up's backfill, then the launch's session";

  persistedConfig->set(settings::sessionNumber, 0);
  onWorkerQueue(*controller, [&] { backfillSessionNumber(*controller); });
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 41);
}

TEST_F(SessionStartTest, TheControllerMakesAndSwitchesTheReporters) {
  auto controller = makeController();
  auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(controller->sessionReporter());
  ASSERT_TRUE(reporter);
  EXPECT_TRUE(reporter->isReportingEnabled());
  EXPECT_TRUE(adExposure.isReportingEnabled());
  controller->setEnabled(false);
  settle(*controller);
  EXPECT_FALSE(reporter->isReportingEnabled());
  EXPECT_FALSE(adExposure.isReportingEnabled());
  controller->setSessionTimeoutInterval(60);
  settle(*controller);
  EXPECT_EQ(reporter->timeoutSessionInterval(), 60);
}

}  // namespace
}  // namespace measurement::testing
