#include "BindingPrograms.h"
#include "FrontControllerFixture.h"

#include "measurement/interpreter/binding/InterpreterBinding.h"

#include "measurement/config/ExperimentService.h"
#include "measurement/config/RemoteConfigServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

// The front controller over a controller whose configurations come from
// the configuration module with the interpreter's program hosts, as the
// process's start-up installs them.
class FrontControllerEditingTest : public FrontControllerTest {
 protected:
  FrontControllerEditingTest() {
    APMRemoteConfig::Environment configs;
    configs.clock = &clock;
    configs.identifiers = &identifiers;
    configs.eventEditingFactory = std::make_shared<InterpreterEventEditingFactory>();
    services.configuration = std::make_shared<RemoteConfigServices>(
        configuration, std::make_shared<NullExperimentService>(), configs);
    services.interpreter = std::make_shared<InterpreterRuntimeServices>();
  }

  // Stores and parses `config` the way a fetched one is.
  void serve(const APMPBMeasurementConfig& config) {
    EXPECT_TRUE(onWorker(
        [&] { return controller->remoteConfigInstanceOrDefault()->updateMeasurementConfig(config); }));
  }

  void logLevelUp() {
    front->logEventWithName("level_up", {{"level", RawValue(APMValue::initWithInt64(3))}});
    settleRoad();
  }

  // The stored events the app's program sees: the component's own left out.
  std::vector<APMEvent> storedAppEvents() {
    std::vector<APMEvent> events = storedEvents();
    std::erase_if(events, [](const APMEvent& event) { return event.name().starts_with("_"); });
    return events;
  }
};

TEST_F(FrontControllerEditingTest, AnEventLoggedThroughTheFrontControllerIsStoredEdited) {
  startFront();
  serve(configWith({program(kRenameAndCreate)}));
  logLevelUp();

  const std::vector<APMEvent> events = storedAppEvents();
  ASSERT_EQ(events.size(), 2u);
  const APMEvent& renamed = events[0];
  EXPECT_EQ(renamed.name(), "renamed_event");
  EXPECT_EQ(renamed.origin(), "app");
  EXPECT_EQ(renamed.parameters().at("level").int64Value(), 3);
  EXPECT_EQ(*renamed.parameters().at("greeting").stringValue(), "hello");
  EXPECT_EQ(*renamed.parameters().at("platform").stringValue(), "ios");
  const APMEvent& created = events[1];
  EXPECT_EQ(created.name(), "created_event");
  EXPECT_EQ(*created.parameters().at("source").stringValue(), "renamed_event");
}

TEST_F(FrontControllerEditingTest, ACallbackErrorStoresTheEventUnedited) {
  startFront();
  serve(configWith({program(kFailingCallback)}));
  clearPrinted();
  logLevelUp();

  const std::vector<APMEvent> events = storedAppEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "level_up");
  EXPECT_EQ(events[0].parameters().at("level").int64Value(), 3);
  EXPECT_TRUE(printed(23223));
}

TEST_F(FrontControllerEditingTest, AnEventTheProgramLeavesAloneIsStoredAsASuccess) {
  startFront();
  serve(configWith({program(kEditsNothing)}));
  clearPrinted();
  logLevelUp();

  const std::vector<APMEvent> events = storedAppEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name(), "level_up");
  EXPECT_EQ(events[0].parameters().at("level").int64Value(), 3);
  EXPECT_FALSE(printed(23223));
  // The schedule was looked at again, as after any stored event: the upload
  // of what is stored is armed.
  EXPECT_TRUE(controller->alarm().scheduledTimestamp());
}

TEST_F(FrontControllerEditingTest, AProgramThatKeepsTooMuchIsGivenUpAndItsEventsStoredUnedited) {
  startFront();
  serve(configWith({program(kGrowingGlobal)}));
  for (int i = 0; i < 5; ++i) logLevelUp();

  // Renamed while the program's keep fits (the component's own events run
  // it too), then stored as logged, each failed run reported.
  std::vector<std::string> names;
  for (const APMEvent& event : storedAppEvents()) names.push_back(event.name());
  ASSERT_EQ(names.size(), 5u);
  const auto firstUnedited = std::find(names.begin(), names.end(), "level_up");
  EXPECT_EQ(names.front(), "grown");
  EXPECT_GE(names.end() - firstUnedited, 2);
  EXPECT_EQ(std::count(firstUnedited, names.end(), "level_up"), names.end() - firstUnedited);
  EXPECT_TRUE(printed(23223));
}

}  // namespace
}  // namespace measurement::testing
