#include "BindingPrograms.h"

#include "measurement/interpreter/binding/InterpreterBinding.h"

#include "measurement/config/APMRemoteConfig.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/interpreter/APMPError.h"
#include "measurement/interpreter/RuntimeState.h"

#include "measurement/wire/NANOFieldAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::plist::Value;

APMEvent event(std::string_view name) {
  auto made = APMEvent::initWithOrigin("app", true, name, 1'700'000'000.25, 0,
                                       RawParameters{{"level", APMValue::initWithInt64(3)}});
  EXPECT_TRUE(made);
  return *made;
}

class InterpreterBindingTest : public MonitorFixture {
 protected:
  std::shared_ptr<APMRemoteConfig> makeConfig() {
    APMRemoteConfig::Environment environment;
    environment.clock = &clock;
    environment.eventEditingFactory = std::make_shared<InterpreterEventEditingFactory>();
    return std::make_shared<APMRemoteConfig>(std::string(kAppID), environment);
  }
};

TEST_F(InterpreterBindingTest, AConfiguredProgramRenamesEventsAndCreatesOthers) {
  auto config = makeConfig();
  config->parseRemoteConfigFromMeasurementConfig(configWith({program(kRenameAndCreate)}));
  std::shared_ptr<EventEditingHost> host = config->eventEditing();
  ASSERT_TRUE(host);
  EXPECT_THAT(takeCodes(), ::testing::Contains(29027));

  const APMEvent input = event("level_up");
  Error error;
  ASSERT_TRUE(host->handleEvent(input.editEvent(), &error)) << error.debugDescription();
  EXPECT_TRUE(host->hasEdits());
  ASSERT_TRUE(host->outputEvent());
  std::optional<APMEvent> renamed = APMEvent::eventFromEditEvent(*host->outputEvent());
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name(), "renamed_event");
  EXPECT_EQ(renamed->origin(), "app");
  EXPECT_EQ(renamed->timestamp(), input.timestamp());
  EXPECT_EQ(renamed->parameters().at("level").int64Value(), 3);
  EXPECT_EQ(*renamed->parameters().at("greeting").stringValue(), "hello");
  EXPECT_EQ(*renamed->parameters().at("platform").stringValue(), "ios");

  ASSERT_TRUE(host->hasCreatedEvents());
  std::vector<APMEditEvent> created = host->eventsToLog();
  ASSERT_EQ(created.size(), 1u);
  std::optional<APMEvent> extra = APMEvent::eventFromEditEvent(created.front());
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->name(), "created_event");
  EXPECT_EQ(extra->timestamp(), 1'700'000'000);  // whole seconds, as programs log them
  EXPECT_EQ(*extra->parameters().at("source").stringValue(), "renamed_event");
  // The create callback's log line reached the monitor.
  EXPECT_THAT(takeCodes(), ::testing::Contains(24005));

  // The settings are read live: a later configuration without programs
  // keeps the host and changes what it reads.
  config->parseRemoteConfigFromMeasurementConfig(configWith({}, "bonjour"));
  EXPECT_EQ(config->eventEditing(), host);
  ASSERT_TRUE(host->handleEvent(input.editEvent(), &error));
  EXPECT_EQ(host->outputEvent()->parameters.at("greeting"), Value("bonjour"));
}

// A served program's entities nest as deep as the interpreter converts, far
// below where the wire's messages stop; a deeper one, or one too large, is
// refused on the wire alone, and the log says which bound it passed.
TEST_F(InterpreterBindingTest, ServedProgramsNestToTheInterpretersDepthAndRefusalsSayWhy) {
  auto config = makeConfig();
  // An edit callback that stores a sum nested to `depth` levels (its
  // statement and the callback take four).
  auto served = [&](int depth, const std::string& extra = "") {
    std::string sum = "1";
    for (int level = 4; level < depth; ++level) sum = "(0 1 " + sum + ")";
    const auto bytes = configWith({program(
                                      "(52 \"reg\" (require \"internal.registerCallback\"))"
                                      " (reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setParamValue\" (7 \"sum\" " +
                                      sum + ")) (36 0)) (8 \"type\" \"edit\"))" + extra)})
                           .protoBuffer();
    auto decoded = APMPBMeasurementConfig::initWithBuffer(*bytes);
    EXPECT_TRUE(decoded);
    config->parseRemoteConfigFromMeasurementConfig(*decoded);
  };
  for (int depth : {98, 200, interpreter::RuntimeLimits::kMaxEntityDepth}) {
    SCOPED_TRACE(depth);
    clearPrinted();
    served(depth);
    std::shared_ptr<EventEditingHost> host = config->eventEditing();
    ASSERT_TRUE(host) << printedText(29026);
    Error error;
    ASSERT_TRUE(host->handleEvent(event("level_up").editEvent(), &error)) << error.debugDescription();
    EXPECT_EQ(host->outputEvent()->parameters.at("sum"), Value(static_cast<double>(depth - 3)));
  }
  clearPrinted();
  served(interpreter::RuntimeLimits::kMaxEntityDepth + 1);
  EXPECT_FALSE(config->eventEditing());
  EXPECT_EQ(printedText(29026),
            "Failed to initiate event editing instance: program refused: entities nested more than "
            "256 levels deep");
  clearPrinted();
  served(10, " \"" + std::string(interpreter::RuntimeLimits::kMaxProgramTextBytes, 'x') + "\"");
  EXPECT_FALSE(config->eventEditing());
  EXPECT_THAT(printedText(29026), ::testing::HasSubstr("program refused: more than 262144 bytes of text: "));
}

TEST_F(InterpreterBindingTest, FailuresOfProgramsAndCallbacks) {
  auto config = makeConfig();
  // A load that fails leaves no host.
  config->parseRemoteConfigFromMeasurementConfig(
      configWith({program("(add 1 2) (36 1)"), program("1")}));
  EXPECT_FALSE(config->eventEditing());
  EXPECT_THAT(takeCodes(), ::testing::Contains(29026));

  // So does a program beyond the interpreter's bounds, refused before it
  // is adapted; the line gives the interpreter's error.
  const std::string text(interpreter::RuntimeLimits::kMaxProgramTextBytes, 'x');
  config->parseRemoteConfigFromMeasurementConfig(
      configWith({program(std::string(kRenameAndCreate) + " \"" + text + "\"")}));
  EXPECT_FALSE(config->eventEditing());
  EXPECT_THAT(printedText(29026), ::testing::HasSubstr("Code=19"));
  EXPECT_THAT(takeCodes(), ::testing::Contains(29026));

  // A callback that fails hands the interpreter's error back; nothing it
  // did counts.
  config->parseRemoteConfigFromMeasurementConfig(configWith({program(kFailingCallback)}));
  std::shared_ptr<EventEditingHost> host = config->eventEditing();
  ASSERT_TRUE(host);
  Error error;
  EXPECT_FALSE(host->handleEvent(event("level_up").editEvent(), &error));
  EXPECT_EQ(error, Error(std::string(interpreter::kInterpreterErrorDomain),
                         interpreter::kAPMPErrorMethodOnNull));
  EXPECT_FALSE(host->hasEdits());

  // A host made elsewhere cannot take a program.
  class ForeignHost final : public EventEditingHost {
    bool handleEvent(const APMEditEvent&, Error*) override { return false; }
    bool hasEdits() const override { return false; }
    std::optional<APMEditEvent> outputEvent() const override { return std::nullopt; }
    bool hasCreatedEvents() const override { return false; }
    std::vector<APMEditEvent> eventsToLog() const override { return {}; }
  } foreign;
  InterpreterEventEditingFactory factory;
  EXPECT_FALSE(factory.loadProgram(foreign, program("1"), &error));
  EXPECT_EQ(error.code, 1);
}

TEST_F(InterpreterBindingTest, ANewConfigurationFreesTheOldHostWithEverythingItsProgramBuilt) {
  auto config = makeConfig();
  // The program ties itself in knots: a callback that holds a map that
  // holds the callback.
  const std::string_view knotted = R"(
      (52 "m" (8))
      (52 "f" (51 "" (7 "e") (16 (15 "m") "self") (36 0)))
      (43 (15 "m") "self" (15 "f"))
      (52 "reg" (require "internal.registerCallback"))
      (reg 0 (15 "f") (8 "type" "edit")))";
  config->parseRemoteConfigFromMeasurementConfig(configWith({program(knotted)}));
  std::weak_ptr<EventEditingHost> first = config->eventEditing();
  ASSERT_FALSE(first.expired());
  Error error;
  // The callback edits nothing: a successful run all the same.
  EXPECT_TRUE(first.lock()->handleEvent(event("level_up").editEvent(), &error));
  EXPECT_FALSE(first.lock()->hasEdits());

  config->parseRemoteConfigFromMeasurementConfig(configWith({program(knotted)}));
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(config->eventEditing());
}

}  // namespace
}  // namespace measurement::testing
