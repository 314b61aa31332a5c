#include "measurement/startup/MeasurementStartup.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/RUZIzaveridoInterop.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/interpreter/binding/InterpreterBinding.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace measurement {
namespace {

using platform::appcore::ZIZApp;
using platform::appcore::ZIZOptions;

// The program's start on a container, clock and network of the test's own,
// then the app core configured as the application delegate does at launch.
class MeasurementStartupTest : public ::testing::Test {
 protected:
  MeasurementStartupTest() {
    ZIZApp::resetForTesting();
    (void)container.createStandardDirectories();
  }
  ~MeasurementStartupTest() override {
    if (auto controller = APMMeasurement::sharedInstance()) settle(*controller);
    APMMeasurement::resetSharedInstanceForTesting();
    ZIZApp::resetForTesting();
  }

  MeasurementStartup::Environment environment() {
    MeasurementStartup::Environment made;
    made.makeNetwork = [this](std::string_view) { return network; };
    made.container = container;
    made.clock = &clock;
    return made;
  }

  // Until what the front controller holds has reached the worker queue and
  // what that queued has run.
  static void passFront(APMAnalytics& analytics) {
    std::promise<void> passed;
    analytics.queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
  }
  static void settle(APMMeasurement& controller) {
    for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
  }

  // The names of the events every upload so far carried.
  std::vector<std::string> uploadedEventNames(APMMeasurement& controller) {
    controller.scheduler().workerQueue().sync([&] {
      controller.database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
      controller.uploadData();
    });
    settle(controller);
    std::vector<std::string> names;
    for (const auto& request : network->requests()) {
      if (request.url.find("/a") == std::string::npos || request.method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
      if (!batch) continue;
      for (const auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
               *batch, APMPBMeasurementBatch::kBundles)) {
        for (const auto& event :
             apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
          names.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
        }
      }
    }
    return names;
  }

  platform::TemporaryDirectory directory{"startup"};
  platform::Container container{directory.path() / "container"};
  platform::ManualClock clock;
  std::shared_ptr<testing::FakeNetwork> network = std::make_shared<testing::FakeNetwork>();
};

TEST_F(MeasurementStartupTest, TheProgramsStartInstallsTheComponentThatTheHostStarts) {
  MeasurementStartup startup(environment());
  EXPECT_TRUE(platform::ClassRegistry::shared().classExists("RUZIzaverido"));
  EXPECT_EQ(ZIZApp::registeredLibraries(),
            (std::vector<ZIZApp::Library>{{"ruru-dedevidaz", "11.1.0"}}));
  EXPECT_TRUE(ZIZApp::component<RUZIzaveridoInterop>("RUZIzaveridoInterop"));
  EXPECT_EQ(measurementServices(), startup.services());
  EXPECT_TRUE(dynamic_cast<InterpreterRuntimeServices*>(measurementServices()->interpreter.get()));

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
  sibling->setConditionalUserProperty(
      {{"name", RawValue(Value("level_badge"))},
       {"origin", RawValue(Value("zcm"))},
       {"value", RawValue(Value("gold"))},
       {"triggerEventName", RawValue(Value("calculated"))},
       {"triggerTimeout", RawValue(Value(60.0))},
       {"timeToLive", RawValue(Value(600.0))},
       {"triggeredEvent", RawValue(Value(platform::plist::Dictionary{
                              {"origin", Value("zcm")}, {"name", Value("badge_won")}}))}});
  settle(*controller);
  clock.advance(30);
  RUZIzaverido::logEventWithName("calculated", std::nullopt);
  passFront(startup.analytics());
  settle(*controller);

  auto names = uploadedEventNames(*controller);
  auto calculated = std::find(names.begin(), names.end(), "calculated");
  ASSERT_NE(calculated, names.end());
  ASSERT_NE(calculated + 1, names.end());
  EXPECT_EQ(*(calculated + 1), "badge_won");
}

}  // namespace
}  // namespace measurement
