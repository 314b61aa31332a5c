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
#include "measurement/foundation/APMIdentitySupport.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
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

  // A session numbered `number` last active at `lastActivity`, as every
  // process on the container knows it: in the settings and in the
  // database's record.
  void storeSession(std::int64_t number, double lastActivity) {
    persistedConfig->set(settings::sessionNumber, number);
    persistedConfig->set(settings::lastSessionActivityClockTime, lastActivity);
    auto database = openDatabase();
    APMDecidedValues session;
    session.sessionNumber = number;
    session.sessionStartTimestamp = session.sessionActivityTimestamp = lastActivity;
    session.sessionID = static_cast<std::int64_t>(lastActivity);
    ASSERT_TRUE(database && database->updateDecidedSession(session, nullptr));
  }

  // Another process on this container: settings, identity and controller
  // of its own over the test's services, its settings waiting `lockWait`
  // for another process's lock on them.
  struct Process {
    std::unique_ptr<APMPersistedConfig> settings;
    std::shared_ptr<APMIdentity> identity;
    std::shared_ptr<APMMeasurement> controller;
  };
  void start(Process& process, std::chrono::milliseconds lockWait,
             std::shared_ptr<APMIdentitySupport> support = nullptr) {
    process.settings = openPersistedConfig("org.pellor.measurement.test", sharedPreferences, lockWait);
    APMMeasurement::Environment environment = controllerEnvironment();
    environment.persistedConfig = process.settings.get();
    environment.identity = [this, &process, support] {
      if (!process.identity) {
        auto identityEnvironment = appIdentityEnvironment(&clock, &random, &classes, kAppID);
        if (support) identityEnvironment.identitySupport = support;
        process.identity = APMIdentity::make(process.settings.get(), std::move(identityEnvironment));
      }
      return process.identity;
    };
    process.controller = APMMeasurement::make(kAppID, true, false, {}, environment);
    ASSERT_TRUE(process.controller);
    settle(*process.controller);
    ASSERT_TRUE(process.controller->didInitializeComponents());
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
    storeSession(2, clock.now());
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
  storeSession(5, clock.now() - 1000);
  auto controller = makeController();
  takeEvents();  // the first open's
  reportSessionStart(*controller, environment());
  settle(*controller);
  EXPECT_EQ(takeEvents(), Events{});

  storeSession(5, clock.now() - 1801);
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
  storeSession(1, clock.now() - 5000);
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
  storeSession(2, clock.now() - 5000);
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
    storeSession(row.number, clock.now() - row.idleSeconds);
    onWorkerQueue(*controller,
                  [&] { reportFirstOpenSessionStartOnWorkerQueue(*controller, clock.now(), environment); });
    EXPECT_EQ(takeEvents(), Events{"_s " + std::to_string(row.logged)});
    EXPECT_EQ(persistedConfig->get(settings::sessionNumber), row.logged);
    EXPECT_EQ(persistedConfig->get(settings::lastSessionActivityClockTime), clock.now()) << "it goes on from now";
  }
}

// Processes whose clocks disagree (scripts' clocks, which start with their
// run and jump; one set back) never start a session twice. Another process
// a timeout ahead started session 2 and recorded it at its time: this one
// finds the session expired, as a clock set back counts, and starts one,
// its "_sid" past the other's; when its clock reaches that time, the
// other's goes on rather than a second start there. And a second process
// behind with this one, knowing nothing of that start, finds it going on.
TEST_F(SessionStartTest, ClocksThatDisagreeNeverStartASessionTwice) {
  auto controller = makeController();
  takeEvents();  // the first open's
  auto services = controller->services().reporters;
  auto startAt = [&](double at) {
    onWorkerQueue(*controller, [&] { services->reportSessionStart(*controller, at, false); });
  };
  const double ahead = clock.now() + 1801;
  storeSession(2, ahead);
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 1801);
  startAt(clock.now());
  const std::string now = std::to_string(static_cast<std::int64_t>(clock.now()));
  const auto sid = [&](double at) { return std::to_string(static_cast<std::int64_t>(at) + 1); };
  EXPECT_EQ(takeEvents(), Events{"auto:_s(_si=12,_sid=" + sid(ahead) + ",_sn=Home,_sno=3)@" + now});

  // The other process, with settings of its own that knew only session 2.
  persistedConfig->set(settings::sessionNumber, 2);
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 1801);
  startAt(clock.now());
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 3);

  clock.setNow(ahead);
  startAt(ahead);
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 3);

  // The one ahead started session 4 a timeout later. Back where it began,
  // with its settings expired, this one starts session 5, with a "_sid"
  // past session 4's rather than one it gave before.
  storeSession(4, ahead + 1801);
  clock.setNow(ahead - 1801);
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now() - 1801);
  startAt(clock.now());
  EXPECT_EQ(takeEvents(), Events{"auto:_s(_si=12,_sid=" + sid(ahead + 1801) + ",_sn=Home,_sno=5)@" + now});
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

  // Settings that lost their number (written while another process kept
  // their lock, or not at all) take the one the database recorded; one
  // recorded by none takes the count.
  persistedConfig->set(settings::sessionNumber, 0);
  onWorkerQueue(*controller, [&] { backfillSessionNumber(*controller); });
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 4);
  storeSession(0, clock.now());
  onWorkerQueue(*controller, [&] { backfillSessionNumber(*controller); });
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 41);
}

// Two processes on one container, each with settings, identity and
// controller of its own, start while a third keeps the lock on the settings
// folder past their wait (a program stopped as it wrote them), so neither
// can write or read what the other made: the database they share decides
// for them. One app instance ID, the first open's session counted once, and
// after each timeout one new session, numbered once, in the background as
// in the foreground; the settings hold the last number once the lock is
// free.
TEST_F(SessionStartTest, ProcessesPastTheSettingsLockDecideOnceInTheDatabase) {
  std::mutex mutex;
  std::vector<std::string> sessions;
  MeasurementReporterServices::Environment reporting = reportingEnvironment();
  reporting.sessions.handleInternalEventOnWorkerQueue = [&](APMMeasurement& controller, const APMEvent& event) {
    if (event.name() == "_s") {
      std::lock_guard lock(mutex);
      sessions.push_back("_sid=" + event.parameters().at("_sid").description() +
                         " _sno=" + event.parameters().at("_sno").description());
    }
    APMEvent stored = event;
    controller.handleInternalEventOnWorkerQueue(stored);
  };
  useServices(std::move(reporting), MeasurementServices::defaults(testEndpoints()));
  auto takeSessions = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(sessions, {});
  };

  const std::filesystem::path folder = persistedConfig->store().fileURL().parent_path();
  const int holder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::array<Process, 2> processes;
  for (Process& process : processes) {
    start(process, std::chrono::milliseconds(20));
    if (HasFatalFailure()) return;
  }
  const std::string launch = std::to_string(static_cast<std::int64_t>(processes[0].controller->initTimestamp()));
  EXPECT_EQ(takeSessions(), Events{"_sid=" + launch + " _sno=1"}) << "the first open's, once";

  // Every event either stored carries the one app instance ID.
  const auto appInstanceID = processes[0].identity->appInstanceID();
  ASSERT_TRUE(appInstanceID);
  EXPECT_EQ(processes[1].identity->appInstanceID(), appInstanceID);
  std::vector<std::string> storedUnder;
  onWorkerQueue(*processes[0].controller, [&] {
    auto rows = processes[0].controller->database()->store()->valuesForQuery(
        "SELECT metadata FROM raw_events_metadata", {}, nullptr);
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
      auto metadata = APMPBMeasurementBundle::initWithBuffer(*row[0].data());
      ASSERT_TRUE(metadata);
      storedUnder.push_back(
          apmProtoGetString(*metadata, APMPBMeasurementBundle::kAppInstanceId).value_or("none"));
    }
  });
  EXPECT_FALSE(storedUnder.empty());
  for (const auto& id : storedUnder) EXPECT_EQ(id, *appInstanceID);

  // After the timeout both start a session at the same moment: one does.
  clock.advance(1801);
  const double at = clock.now();
  for (Process& process : processes) {
    onWorkerQueue(*process.controller,
                  [&] { services.reporters->reportSessionStart(*process.controller, at, false); });
  }
  EXPECT_EQ(takeSessions(), Events{"_sid=" + std::to_string(static_cast<std::int64_t>(at)) + " _sno=2"});
  // So do both becoming active after the next timeout.
  clock.advance(1801);
  const double active = clock.now();
  for (Process& process : processes) {
    auto reporter = std::dynamic_pointer_cast<APMSessionReporter>(process.controller->sessionReporter());
    ASSERT_TRUE(reporter);
    onWorkerQueue(*process.controller, [&] {
      reportForegroundSessionStartOnWorkerQueue(*process.controller, active, reporter->environment());
    });
  }
  EXPECT_EQ(takeSessions(), Events{"_sid=" + std::to_string(static_cast<std::int64_t>(active)) + " _sno=3"});

  ::close(holder);
  for (Process& process : processes) {
    onWorkerQueue(*process.controller, [&] { process.controller->finishWorkOnWorkerQueue(); });
  }
  auto after = openPersistedConfig("org.pellor.measurement.test", sharedPreferences);
  EXPECT_EQ(after->get(settings::sessionNumber), 3);
  EXPECT_EQ(after->get(settings::appInstanceID), appInstanceID);
  for (Process& process : processes) process.controller.reset();
}

// A new advertising identifier replaces the app instance ID on purpose: the
// database follows it, so a process that starts later takes the new one
// rather than the one decided before.
TEST_F(SessionStartTest, ALaterProcessTakesTheAppInstanceIDOfANewAdvertisingIdentifier) {
  class AdvertisingFacts final : public APMIdentitySupport {
   public:
    bool hasAppDataConsentStatus() override { return true; }
    std::int64_t appDataConsentStatus() override { return 3; }
    bool hasLimitedAdTracking() override { return true; }
    bool limitedAdTracking() override { return false; }
    std::optional<std::string> resettableDeviceID() override {
      std::lock_guard lock(mutex);
      return identifier;
    }
    std::mutex mutex;
    std::string identifier = "6D92078A-8246-4BA4-AE5B-76104861E7DC";
  };
  auto facts = std::make_shared<AdvertisingFacts>();
  useServices(reportingEnvironment(), MeasurementServices::defaults(testEndpoints()));
  Process first;
  start(first, kFolderLockWait, facts);
  if (HasFatalFailure()) return;
  const auto decided = first.identity->appInstanceID();
  {
    std::lock_guard lock(facts->mutex);
    facts->identifier = "0B5C8F3E-2A71-4D69-9E04-7F1A2B3C4D5E";
  }
  clock.advance(2);
  first.identity->updateIdentifiersAndWait();
  const auto replaced = first.identity->appInstanceID();
  ASSERT_TRUE(replaced);
  ASSERT_NE(replaced, decided);
  first.controller->logEvent(APMEvent::initWithOrigin("app", true, "later", clock.now(), 0, RawParameters{}));
  settle(*first.controller);
  first.settings->synchronizeToDiskNow();

  Process later;
  start(later, kFolderLockWait, facts);
  if (HasFatalFailure()) return;
  EXPECT_EQ(later.identity->appInstanceID(), replaced);
  later.controller.reset();
  first.controller.reset();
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
