/*
 * Runs the measurement start-up whole, on a fake network, a settable network monitor and a clock
 * that moves only when told, and checks the outcome from outside. A test builds the start-up first
 * and configures the app core after it, because the component has to be registered before
 * configuring can start it. Logged events pass through the front controller to the controller's
 * worker queue, so a test calls passFront and then settle before it looks at results. Those are
 * read from decoded upload bodies, from the database and settings files on disk, from the
 * stored-event callback or from monitor codes. The app core and the shared controller are
 * process-wide, so the fixture resets them around each test.
 */
#include "measurement/startup/MeasurementStartup.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/RUZIzaveridoInterop.h"
#include "measurement/foundation/APMEvent.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/testing/MonitorFixture.h"
#include "measurement/interpreter/binding/InterpreterBinding.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/network/NetworkMonitor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace measurement {
namespace {

using platform::appcore::ZIZApp;
using platform::appcore::ZIZOptions;

// The program's start on a container, clock, network and network monitor
// of the test's own, then the app core configured as the application
// delegate does at launch.
class MeasurementStartupTest : public testing::MonitorFixture {
 protected:
  MeasurementStartupTest() { ZIZApp::resetForTesting(); }
  ~MeasurementStartupTest() override {
    // Queued work is drained while the controller and the fixture's network and clock still exist;
    // the resets follow. A test that never configured has no controller to drain.
    if (auto controller = APMMeasurement::sharedInstance()) settle(*controller);
    APMMeasurement::resetSharedInstanceForTesting();
    ZIZApp::resetForTesting();
  }

  MeasurementStartup::Environment environment() {
    MeasurementStartup::Environment made;
    // Whatever name is passed, the same fake is handed back, so one request list shows the traffic
    // of the whole start-up.
    made.makeNetwork = [this](std::string_view) { return network; };
    made.networkMonitor = networkMonitor;
    made.container = container;
    // Passed by address: the fixture's clock must outlive the start-up. It does for a start-up
    // local to a test body or held by a derived fixture, since both are destroyed before the base
    // fixture's members.
    made.clock = &clock;
    return made;
  }

  // Until what the front controller holds has reached the worker queue and
  // what that queued has run.
  static void passFront(APMAnalytics& analytics) {
    // The block captures this local by reference, which is sound only because the function waits
    // for the block to run before returning.
    std::promise<void> passed;
    analytics.queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
  }
  static void settle(APMMeasurement& controller) {
    // A single pass waits only for what was queued ahead of it. Work that queues more work needs
    // another pass, so three passes cover the first block and two further generations.
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  // The names of the events every upload so far carried.
  std::vector<std::string> uploadedEventNames(APMMeasurement& controller) {
    controller.scheduler().workerQueue().sync([&] {
      // Marks the configuration as fetched at the present clock time, so that the upload posts
      // bundles instead of first having to fetch a configuration. It must come before uploadData,
      // in the same worker block.
      controller.database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
      controller.uploadData();
    });
    settle(controller);
    std::vector<std::string> names;
    for (const auto& request : network->requests()) {
      // The address test is a plain substring match, so the method check and the parse below it
      // also help to leave out requests that are not uploads.
      if (request.url.find("/a") == std::string::npos || request.method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
      if (!batch) continue;
      for (const auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
               *batch, APMPBMeasurementBatch::kBundles)) {
        for (const auto& event :
             apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
          // An event without a name still takes a place in the list, which keeps neighbours in
          // their true order for tests that compare positions.
          names.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
        }
      }
    }
    return names;
  }

  std::shared_ptr<testing::FakeNetwork> network = std::make_shared<testing::FakeNetwork>();
  std::shared_ptr<platform::ManualNetworkMonitor> networkMonitor =
      std::make_shared<platform::ManualNetworkMonitor>();
};

TEST_F(MeasurementStartupTest, TheProgramsStartInstallsTheComponentThatTheHostStarts) {
  MeasurementStartup startup(environment());
  EXPECT_TRUE(platform::ClassRegistry::shared().classExists("RUZIzaverido"));
  EXPECT_EQ(ZIZApp::registeredLibraries(),
            (std::vector<ZIZApp::Library>{{"ruru-dedevidaz", "11.1.0"}}));
  // The component can already be looked up here, before configure has run.
  EXPECT_TRUE(ZIZApp::component<RUZIzaveridoInterop>("RUZIzaveridoInterop"));
  EXPECT_EQ(measurementServices(), startup.services());
  // The cast yields null both for a missing interpreter and for one of another type, so this
  // proves that the real one was installed.
  EXPECT_TRUE(dynamic_cast<InterpreterRuntimeServices*>(measurementServices()->interpreter.get()));

  // Logged before the app core is configured, this event must be dropped, not kept for later; the
  // upload below is checked for its absence.
  RUZIzaverido::logEventWithName("before_configure", std::nullopt);
  ZIZApp::configure(ZIZOptions{"1:123:ios:abc"});
  ASSERT_TRUE(startup.analytics().hasStarted());
  RUZIzaverido::logEventWithName("calculated", platform::plist::Dictionary{{"steps", 3}});
  passFront(startup.analytics());
  auto controller = APMMeasurement::sharedInstance();
  ASSERT_TRUE(controller);
  settle(*controller);

  const auto names = uploadedEventNames(*controller);
  auto has = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_TRUE(has("calculated"));
  EXPECT_FALSE(has("before_configure"));
  // The first open of the engine, and the launch's session of the
  // installed session reporter.
  EXPECT_TRUE(has("_f"));
  EXPECT_TRUE(has("_s"));
}

TEST_F(MeasurementStartupTest, ASiblingsConditionalPropertyTriggersOnTheStartUpsClock) {
  MeasurementStartup startup(environment());
  ZIZApp::configure(ZIZOptions{"1:123:ios:abc"});
  auto sibling = ZIZApp::component<RUZIzaveridoInterop>("RUZIzaveridoInterop");
  ASSERT_TRUE(sibling);
  passFront(startup.analytics());
  auto controller = APMMeasurement::sharedInstance();
  ASSERT_TRUE(controller);
  settle(*controller);

  using platform::plist::Value;
  // The property waits for "calculated" with a trigger timeout of 60 and a lifetime of 600. The
  // clock moves 30 before that event is logged, so the property is still waiting and its
  // "badge_won" event is due.
  sibling->setConditionalUserProperty(
      {{"name", RawValue(Value("level_badge"))},
       {"origin", RawValue(Value("zcm"))},
       {"value", RawValue(Value("gold"))},
       {"triggerEventName", RawValue(Value("calculated"))},
       {"triggerTimeout", RawValue(Value(60.0))},
       {"timeToLive", RawValue(Value(600.0))},
       {"triggeredEvent", RawValue(Value(platform::plist::Dictionary{
                              {"origin", Value("zcm")}, {"name", Value("badge_won")}}))}});
  // Drained before the clock moves, so that the property is handled at the earlier time.
  settle(*controller);
  clock.advance(30);
  RUZIzaverido::logEventWithName("calculated", std::nullopt);
  passFront(startup.analytics());
  settle(*controller);

  auto names = uploadedEventNames(*controller);
  auto calculated = std::find(names.begin(), names.end(), "calculated");
  ASSERT_NE(calculated, names.end());
  // The checks go in this order because stepping past the end iterator, or reading through it,
  // would be undefined.
  ASSERT_NE(calculated + 1, names.end());
  EXPECT_EQ(*(calculated + 1), "badge_won");
}

// The component started and one event stored, with an upload under way
// whose answer the network holds back.
class MeasurementEndTest : public MeasurementStartupTest {
 protected:
  // Returns null on failure because the fatal gtest assertions work only in functions returning
  // void; callers assert the result instead.
  std::shared_ptr<APMMeasurement> startWithAnUploadInFlight() {
    ZIZApp::configure(ZIZOptions{"1:123:ios:abc"});
    RUZIzaverido::logEventWithName("calculated", std::nullopt);
    passFront(startup.analytics());
    auto controller = APMMeasurement::sharedInstance();
    if (!controller) return nullptr;
    settle(*controller);
    // Held back only after the launch has settled, and before uploadData, so that this upload is
    // the one left waiting.
    network->holdCompletions(true);
    controller->scheduler().workerQueue().sync([&] {
      controller->database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
      controller->uploadData();
    });
    return controller;
  }

  std::filesystem::path databasePath() const {
    return measurementSupportFilePath(kMeasurementDatabaseName, container);
  }
  std::optional<platform::plist::Dictionary> settingsOnDisk() const {
    auto read = platform::plist::readXmlFile(measurementPlistFilePath(kPersistedConfigSuiteName, container));
    if (!read || !read.value().dictionary()) return std::nullopt;
    return *read.value().dictionary();
  }
  std::int64_t queuedBundles() const {
    sqlite3* handle = nullptr;
    // Stays -1 if the file cannot be opened or queried. That fails both the "equals 0" and the
    // "more than 0" expectations, so an unreadable database cannot pass for an empty queue.
    std::int64_t count = -1;
    // A separate read-only connection sees what the engine left on disk, and works after the
    // engine's own handle is closed.
    if (sqlite3_open_v2(databasePath().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(handle, "SELECT count(*) FROM queue", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on every path; a
    // null handle is accepted too.
    sqlite3_close_v2(handle);
    return count;
  }

  // The base fixture's members are built before this one, so environment() can already use them,
  // and they outlive it.
  MeasurementStartup startup{environment()};
};

TEST_F(MeasurementEndTest, AnAnswerWithinTheDeadlineIsHandledThenTheSettingsAreWrittenAndTheDatabaseClosed) {
  auto controller = startWithAnUploadInFlight();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(network->hasUploadInProgress());
  // The service answers while the process is ending.
  std::thread answer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    network->holdCompletions(false);
    network->releaseCompletions();
  });
  // Blocks this thread, so the answer has to come from another one. It comes after about 100 ms,
  // far inside the ten-second deadline.
  finishMeasurementWork(std::chrono::seconds(10));
  // Nothing between the thread's creation and this join may return early: destroying a joinable
  // std::thread ends the process.
  answer.join();

  // Written at once, not a second later: the settings of this launch,
  // the answered upload's time among them.
  const auto settings = settingsOnDisk();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->contains("/dudero/measurement/app_instance_id"));
  EXPECT_TRUE(settings->contains("/dudero/measurement/last_successful_upload"));
  // Closed: the write-ahead log is folded into the file and removed.
  EXPECT_EQ(controller->database()->store()->sqliteHandle(), nullptr);
  // The += on a path appends to the file name without a separator. This is checked before
  // queuedBundles opens its own connection, which could bring a log file back.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(databasePath()) += "-wal"));
  EXPECT_EQ(queuedBundles(), 0) << "the answered bundle is gone";
}

TEST_F(MeasurementEndTest, ARequestStillUnansweredAtTheDeadlineLeavesItsBundleQueued) {
  auto controller = startWithAnUploadInFlight();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(network->hasUploadInProgress());
  // No one releases the held answer, so the wait runs out after 50 ms, and the database must still
  // be closed.
  finishMeasurementWork(std::chrono::milliseconds(50));
  EXPECT_EQ(controller->database()->store()->sqliteHandle(), nullptr);
  EXPECT_GT(queuedBundles(), 0) << "sent again next launch";
}

// A start-up for a run of the application on its own clock: its screen-view
// reporter is the one the view controllers reach, a screen view keeps the
// time it was logged at, and every stored event is told as stored.
TEST_F(MeasurementStartupTest, AScreenViewIsStoredAtItsOwnTimeAndEveryStoredEventIsTold) {
  struct Told {
    std::mutex mutex;
    std::vector<std::pair<std::string, double>> events;
  };
  // Shared with the callback, which holds its own reference, so the record lives as long as either
  // side needs it. The mutex covers events told from another thread.
  auto told = std::make_shared<Told>();
  auto made = environment();
  made.observeViewControllers = true;
  made.eventStored = [told](const APMEvent& event) {
    std::lock_guard lock(told->mutex);
    told->events.emplace_back(event.name(), event.timestamp());
  };
  MeasurementStartup startup(std::move(made));
  ZIZApp::configure(ZIZOptions{"1:123:ios:abc"});
  startup.waitUntilIdle();
  // Set 30 before the present time, so that an event stamped when stored instead of when viewed
  // would fail the last check.
  const double viewed = clock.now() - 30;
  startup.services()->reporters->screenViewReporter().trackScreenWithParameters(
      {{"screen_name", RawValue(platform::plist::Value("Results"))}}, viewed);
  startup.waitUntilIdle();

  // Held to the end of the test, so named() need not lock. Being declared after the start-up, it
  // is released before the start-up is destroyed, and a late callback cannot block on it.
  std::lock_guard lock(told->mutex);
  auto named = [&](std::string_view name) {
    return std::find_if(told->events.begin(), told->events.end(), [&](const auto& event) { return event.first == name; });
  };
  EXPECT_NE(named("_f"), told->events.end());
  ASSERT_NE(named("_vs"), told->events.end());
  EXPECT_EQ(named("_vs")->second, viewed);
}

// Whether the machine is online decides, through the start-up's networks,
// when the controller uploads: offline nothing is tried and no failure is
// counted; the network's return arms the upload.
TEST_F(MeasurementStartupTest, TheMachinesNetworkDecidesWhenToUpload) {
  monitor->setLogLevel(8);
  monitor->setVerboseLoggingEnabled(true);
  MeasurementStartup startup(environment());
  ZIZApp::configure(ZIZOptions{"1:123:ios:abc"});
  passFront(startup.analytics());
  auto controller = APMMeasurement::sharedInstance();
  ASSERT_TRUE(controller);
  settle(*controller);
  // Controller state such as the alarm and the database is reached on the worker queue; the
  // block's result is passed back.
  auto onWorker = [&](auto&& f) { return controller->scheduler().workerQueue().sync(f); };
  // A configuration fetched just now: an upload bundles and posts.
  onWorker([&] { controller->database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr); });
  auto has = [](const std::vector<std::int64_t>& codes, std::int64_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  auto posts = [&] {
    std::size_t count = 0;
    // Adds one for each POST, whatever its address.
    for (const auto& request : network->requests()) count += request.method == "POST";
    return count;
  };

  networkMonitor->setNetworkAvailable(false);
  // The result is dropped on purpose, so that codes from the launch are not mistaken for codes
  // caused by the event logged next.
  takeCodes();
  RUZIzaverido::logEventWithName("calculated", std::nullopt);
  passFront(startup.analytics());
  settle(*controller);
  EXPECT_TRUE(has(takeCodes(), 23026));
  // An empty timestamp means that no upload is scheduled while offline, although an event is
  // waiting.
  EXPECT_FALSE(onWorker([&] { return controller->alarm().scheduledTimestamp(); }));
  // Asked to upload now (the application leaves the foreground): nothing
  // is tried, so nothing fails.
  const std::size_t postsBefore = posts();
  onWorker([&] { controller->uploadData(); });
  settle(*controller);
  EXPECT_TRUE(has(takeCodes(), 23035));
  EXPECT_EQ(posts(), postsBefore);
  EXPECT_EQ(controller->persistedConfig().get(settings::lastFailedUploadTimestamp), 0);

  // No event is logged and no upload requested after this, so the alarm found below comes from the
  // network's return alone.
  networkMonitor->setNetworkAvailable(true);
  settle(*controller);
  EXPECT_TRUE(has(takeCodes(), 23028));
  const auto armed = onWorker([&] { return controller->alarm().scheduledTimestamp(); });
  ASSERT_TRUE(armed);
  // Exact equality holds because the clock has not moved: at a clock reading of 1000 the alarm
  // would be set for 1015.
  EXPECT_EQ(*armed, clock.now() + 15);
}

}  // namespace
}  // namespace measurement
