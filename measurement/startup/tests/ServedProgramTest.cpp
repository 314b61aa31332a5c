// An event-editing program served with the measurement configuration, as the
// program's own start-up runs it: fetched over HTTPS through libcurl from a
// local server, stored, loaded, and applied to the events logged once it is
// in force, in the same launch and in the next one; and programs that do
// their worst on every event, served the same way.
#include "BindingPrograms.h"
#include "HostilePrograms.h"
#include "OrdinaryPrograms.h"

#include "measurement/startup/MeasurementStartup.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/CurlNetwork.h"
#include "measurement/engine/MonitoredNetwork.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "measurement/engine/RecordingNetwork.h"
#include "measurement/interpreter/RuntimeState.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOCodec.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/appcore/ZIZApp.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/network/NetworkMonitor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {
namespace {

using platform::httpserver::LocalHTTPServer;
using platform::appcore::ZIZApp;
using platform::appcore::ZIZOptions;
using Answer = LocalHTTPServer::Answer;

const std::string kConfigPath = "/config/app/" + std::string(kAppID);

// A stored event: its name and its parameters as text.
struct Stored {
  std::string name;
  std::map<std::string, std::string> parameters;
};

class ServedProgramTest : public ::testing::Test {
 protected:
  ServedProgramTest() {
    ZIZApp::resetForTesting();
    (void)container.createStandardDirectories();
    serve(kRenameAndCreate);
    server.setAnswer("/a", Answer::withStatus(204));
  }
  ~ServedProgramTest() override { stop(); }

  // The configuration the server answers: this app's, with `instructions`
  // as its program, whose bytes end with `after`.
  void serve(std::string_view instructions, std::string_view after = "") {
    const auto config = configWith({}).protoBuffer().value();
    const auto served = program(instructions).protoBuffer().value();
    std::string body(config.begin(), config.end());
    body += '\x4a';  // the programs' field, length-delimited
    for (std::size_t length = served.size() + after.size();; length >>= 7) {
      body += static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
      if (length <= 0x7f) break;
    }
    body.append(served.begin(), served.end());
    body += after;
    server.setAnswer(kConfigPath, Answer::withStatus(200, body));
  }

  // A launch on the test's container: the start-up, then the app core
  // configured as the application delegate does.
  void launch() {
    MeasurementStartup::Environment environment;
    MeasurementEndpoints endpoints;
    endpoints.upload = endpoints.alternativeUpload = server.url("/a");
    endpoints.configurationBase = server.url("");
    environment.endpoints = endpoints;
    environment.makeNetwork = [this](std::string_view) -> std::shared_ptr<DULNetwork> {
      CurlNetwork::Options options;
      options.caFile = server.caFile().string();
      return std::make_shared<RecordingNetwork>(std::make_shared<CurlNetwork>(options));
    };
    environment.networkMonitor = std::make_shared<platform::ManualNetworkMonitor>();
    environment.container = container;
    environment.clock = &clock;
    startup = std::make_unique<MeasurementStartup>(std::move(environment));
    ZIZApp::configure(ZIZOptions{std::string(kAppID)});
    ASSERT_TRUE(startup->analytics().hasStarted());
    settle();
    controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    // The start-up joins the network to the machine's network monitor.
    auto monitored = std::dynamic_pointer_cast<MonitoredNetwork>(controller->network());
    ASSERT_TRUE(monitored);
    network = std::dynamic_pointer_cast<RecordingNetwork>(monitored->inner());
    ASSERT_TRUE(network);
  }

  void stop() {
    if (!startup) return;
    settle();
    controller = nullptr;
    network = nullptr;
    APMMeasurement::resetSharedInstanceForTesting();
    ZIZApp::resetForTesting();
    startup = nullptr;
  }

  void settle() {
    std::promise<void> passed;
    startup->analytics().queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
    if (auto current = APMMeasurement::sharedInstance()) {
      for (int i = 0; i < 3; ++i) current->scheduler().workerQueue().sync([] {});
    }
  }

  void log(const std::string& name) {
    RUZIzaverido::logEventWithName(name, platform::plist::Dictionary{{"level", 3}});
    settle();
  }

  // An upload as when the app goes to the background, with what its
  // answers start in turn (the configuration fetch among them).
  void upload() {
    controller->scheduler().workerQueue().sync([&] { controller->uploadData(); });
    do {
      ASSERT_TRUE(network->waitUntilFinished());
      settle();
    } while (network->unfinished() != 0);
  }

  std::vector<Stored> storedEvents() {
    return controller->scheduler().workerQueue().sync([&] {
      std::vector<Stored> events;
      Error error;
      auto rows = controller->database()->store()->recordsForQuery(
          "SELECT name, data FROM raw_events ORDER BY rowid", {}, &error);
      if (!rows) return events;
      for (auto& row : *rows) {
        Stored stored{*row["name"].text(), {}};
        auto event = APMPBEvent::initWithBuffer(*row["data"].data());
        for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(*event, APMPBEvent::kParams)) {
          stored.parameters[apmProtoGetString(parameter, APMPBEventParam::kName).value_or("")] =
              apmProtoHasField(parameter, APMPBEventParam::kIntValue)
                  ? std::to_string(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue))
                  : apmProtoGetString(parameter, APMPBEventParam::kStringValue).value_or("");
        }
        events.push_back(std::move(stored));
      }
      return events;
    });
  }

  // The program renamed the event, added the served setting and the app's
  // platform to it, and logged one event beside it.
  void expectEdited(const std::vector<Stored>& events) {
    std::string names;
    for (const Stored& event : events) names += " " + event.name;
    ASSERT_EQ(events.size(), 2u) << "stored:" << names;
    EXPECT_EQ(events[0].name, "renamed_event");
    EXPECT_EQ(events[0].parameters.at("level"), "3");
    EXPECT_EQ(events[0].parameters.at("greeting"), "hello");
    EXPECT_EQ(events[0].parameters.at("platform"), "ios");
    EXPECT_EQ(events[1].name, "created_event");
    EXPECT_EQ(events[1].parameters.at("source"), "renamed_event");
  }

  platform::TemporaryDirectory directory{"served-program"};
  platform::Container container{directory.path() / "container"};
  platform::ManualClock clock;
  LocalHTTPServer server;
  std::shared_ptr<RecordingNetwork> network;
  std::unique_ptr<MeasurementStartup> startup;
  std::shared_ptr<APMMeasurement> controller;
};

TEST_F(ServedProgramTest, TheProgramEditsTheEventsLoggedOnceItsConfigurationIsFetched) {
  launch();
  // No configuration yet: the event is stored as logged, and logging alone
  // fetches none.
  log("before_fetch");
  EXPECT_TRUE(server.requests(kConfigPath).empty());
  ASSERT_FALSE(storedEvents().empty());
  EXPECT_EQ(storedEvents().back().name, "before_fetch");

  // The upload fetches the configuration (none is stored), then sends what
  // was stored before it, unedited.
  upload();
  ASSERT_EQ(server.requests(kConfigPath).size(), 1u);
  ASSERT_EQ(server.requests("/a").size(), 1u);
  const std::string batch = server.requests("/a").front().body;
  EXPECT_NE(batch.find("before_fetch"), std::string::npos);
  EXPECT_EQ(batch.find("renamed_event"), std::string::npos);
  ASSERT_TRUE(storedEvents().empty());

  log("level_up");
  expectEdited(storedEvents());
  stop();

  // The next launch loads the stored program before its first event.
  clock.advance(60);
  launch();
  const std::size_t before = storedEvents().size();
  log("level_up");
  const std::vector<Stored> all = storedEvents();
  expectEdited(std::vector<Stored>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
  EXPECT_EQ(server.requests(kConfigPath).size(), 1u);
}

// A program beyond the interpreter's bounds (here its text) is fetched, but
// never decoded: the configuration stores, in its place, a program of one
// entity without a type, which no host takes, in this launch or the next;
// the events are stored as logged. What the program holds beyond the bound
// is never read: a byte there that cannot be read changes nothing.
class ServedOversizedProgramTest : public ServedProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServedOversizedProgramTest, AnOversizedProgramIsRefusedAndTheEventsAreStoredAsLogged) {
  const std::string text(interpreter::RuntimeLimits::kMaxProgramTextBytes, 'x');
  serve(std::string(kRenameAndCreate) + " \"" + text + "\"", GetParam());
  launch();
  upload();
  ASSERT_EQ(server.requests(kConfigPath).size(), 1u);
  const auto stored = controller->scheduler().workerQueue().sync(
      [&] { return controller->database()->queryMeasurementConfigWithError(nullptr); });
  ASSERT_TRUE(stored);
  EXPECT_EQ(apmProtoGetString(*stored, APMPBMeasurementConfig::kAppId), kAppID);
  const auto programs = apmProtoGetMessageArray<APMPBProgram>(*stored, APMPBMeasurementConfig::kDynamicEventEditing);
  ASSERT_EQ(programs.size(), 1u);
  const auto instructions = apmProtoGetMessageArray<APMPBRuntimeEntity>(programs[0], APMPBProgram::kInstructions);
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_FALSE(apmProtoHasField(instructions[0], APMPBRuntimeEntity::kType));

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the launch that fetched it" : "the next launch");
    if (start == 1) {
      stop();
      launch();
    }
    EXPECT_FALSE(controller->scheduler().workerQueue().sync(
        [&] { return controller->remoteConfigInstanceOrDefault()->eventEditing() != nullptr; }));
    log("level_up");
    const std::vector<Stored> events = storedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "level_up");
  }
}

// As sent, and followed by a field of a wire type that is none.
INSTANTIATE_TEST_SUITE_P(, ServedOversizedProgramTest, ::testing::Values("", "\x7f"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "ThenAByteThatCannotBeRead" : "AsSent");
                         });

// A program nested far deeper than the wire's messages but within the
// interpreter's depth runs beside the configuration's event rules; one
// deeper still is refused alone, and the rules apply all the same.
class ServedDeepProgramTest : public ServedProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServedDeepProgramTest, TheRestOfTheConfigurationIsInForce) {
  const int depth = GetParam();
  std::string sum = "1";
  for (int level = 4; level < depth; ++level) sum = "(0 1 " + sum + ")";
  APMPBMeasurementConfig config = configWith({program(
      "(52 \"reg\" (require \"internal.registerCallback\"))"
      " (reg 0 (51 \"\" (7 \"e\") (2 (15 \"e\") \"setParamValue\" (7 \"sum\" " + sum +
      ")) (36 0)) (8 \"type\" \"edit\"))")});
  APMPBEventConfig rule;
  apmProtoSetString(rule, APMPBEventConfig::kName, "level_up");
  apmProtoSetBool(rule, APMPBEventConfig::kBlocklisted, true);
  apmProtoAddMessage(config, APMPBMeasurementConfig::kEventConfig, std::move(rule));
  const auto bytes = config.protoBuffer().value();
  server.setAnswer(kConfigPath, Answer::withStatus(200, std::string(bytes.begin(), bytes.end())));
  launch();
  upload();
  log("level_up");
  log("level_down");
  std::vector<std::string> names;
  for (const Stored& event : storedEvents()) {
    if (event.name.starts_with("_")) continue;
    names.push_back(event.name);
    EXPECT_EQ(event.parameters.count("sum"), depth <= interpreter::RuntimeLimits::kMaxEntityDepth ? 1u : 0u);
  }
  EXPECT_EQ(names, std::vector<std::string>{"level_down"});
}

INSTANTIATE_TEST_SUITE_P(, ServedDeepProgramTest,
                         ::testing::Values(98, 200, interpreter::RuntimeLimits::kMaxEntityDepth,
                                           interpreter::RuntimeLimits::kMaxEntityDepth + 1));

// A configuration beyond its bounds is fetched but refused whole: the one
// in force, with its program, stays, in this launch and the next.
TEST_F(ServedProgramTest, AConfigurationBeyondItsBoundsLeavesTheOneInForce) {
  launch();
  upload();
  log("level_up");
  expectEdited(storedEvents());
  // Settings of more than 2 MiB besides the program, each value within
  // what one string may hold.
  APMPBMeasurementConfig large = configWith({program(kRenameAndCreate)}, "bonjour");
  for (int i = 0; i < 3; ++i) {
    APMPBSetting setting;
    apmProtoSetString(setting, APMPBSetting::kKey, "test.large" + std::to_string(i));
    apmProtoSetString(setting, APMPBSetting::kValue, std::string(kNANOMaxConfigBytes / 2 + 1, 'v'));
    apmProtoAddMessage(large, APMPBMeasurementConfig::kSettings, std::move(setting));
  }
  const auto bytes = large.protoBuffer().value();
  server.setAnswer(kConfigPath, Answer::withStatus(200, std::string(bytes.begin(), bytes.end())));
  clock.advance(3 * 3600);
  upload();
  ASSERT_EQ(server.requests(kConfigPath).size(), 2u);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the launch that fetched it" : "the next launch");
    if (start == 1) {
      stop();
      launch();
    }
    const std::size_t before = storedEvents().size();
    log("level_up");
    const std::vector<Stored> all = storedEvents();
    expectEdited(std::vector<Stored>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
  }
}

// Programs served to do their worst on every event: each run ends, with its
// budget spent or its event left alone, and every event is stored as it was
// logged, by the same launch that fetched the program. Only a failed run
// leaves the upload schedule as it was. (The spliced range is left out: its
// 390 KB program takes the sanitizer builds seconds to load.)
using interpreter::testing::HostileProgram;

// The shape of that name: one of the interpreter's hostile programs, or a
// program that edits nothing.
HostileProgram servedShape(std::string_view name) {
  if (name == "edits nothing") return {"edits nothing", std::string(kEditsNothing), 0};
  for (HostileProgram& hostile : interpreter::testing::hostilePrograms())
    if (hostile.name == name) return hostile;
  ADD_FAILURE() << "no program " << name;
  return {};
}

class ServedHostileProgramTest : public ServedProgramTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ServedHostileProgramTest, EveryEventIsStoredAsLogged) {
  const HostileProgram shape = servedShape(GetParam());
  serve(shape.instructions);
  launch();
  upload();
  ASSERT_EQ(server.requests(kConfigPath).size(), 1u);
  // The program is in force: it was fetched, stored and loaded.
  ASSERT_TRUE(controller->scheduler().workerQueue().sync(
      [&] { return controller->remoteConfigInstanceOrDefault()->eventEditing() != nullptr; }));

  controller->scheduler().workerQueue().sync([&] { controller->alarm().cancel(); });
  log("level_up");
  log("level_down");
  const bool scheduled = controller->scheduler().workerQueue().sync(
      [&] { return controller->alarm().scheduledTimestamp().has_value(); });
  EXPECT_EQ(scheduled, shape.firstRunError == 0);
  std::vector<std::string> names;
  for (const Stored& event : storedEvents()) {
    if (event.name.starts_with("_")) continue;
    names.push_back(event.name);
    EXPECT_EQ(event.parameters,
              (std::map<std::string, std::string>{{"_o", "app"}, {"level", "3"}}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"level_up", "level_down"}));
}

INSTANTIATE_TEST_SUITE_P(, ServedHostileProgramTest,
                         ::testing::Values("edits nothing", "sparse reduce",
                                           "property-class pattern changing each call",
                                           "case-folded back-reference over 16,384 units",
                                           "shrunk kept arrays", "long number reading"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Programs written to remove personal data, served and run on their events
// as logged: each finishes, so what it removed is never stored.
class ServedOrdinaryProgramTest : public ServedProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServedOrdinaryProgramTest, WhatTheProgramRemovesIsNeverStored) {
  const std::string_view name = GetParam();
  std::optional<interpreter::testing::OrdinaryProgram> ordinary;
  for (auto& candidate : interpreter::testing::ordinaryPrograms())
    if (candidate.name == name) ordinary = std::move(candidate);
  ASSERT_TRUE(ordinary);
  serve(ordinary->instructions);
  launch();
  upload();
  ASSERT_TRUE(controller->scheduler().workerQueue().sync(
      [&] { return controller->remoteConfigInstanceOrDefault()->eventEditing() != nullptr; }));
  RUZIzaverido::logEventWithName(ordinary->event.name, ordinary->event.parameters);
  settle();
  std::optional<Stored> stored;
  for (Stored& event : storedEvents())
    if (event.name == ordinary->event.name) stored = std::move(event);
  ASSERT_TRUE(stored) << "the event is stored";
  std::size_t hidden = 0;
  for (const auto& [key, value] : stored->parameters) {
    EXPECT_EQ(value.find('@'), std::string::npos) << key << " = " << value;
    hidden += value.find("[hidden]") != std::string::npos;
  }
  EXPECT_EQ(stored->parameters.count("Password") + stored->parameters.count("api_token"), 0u);
  EXPECT_GT(hidden + stored->parameters.count("price_3"), 0u) << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(, ServedOrdinaryProgramTest,
                         ::testing::Values("masking over 50 parameters", "deny-list over 50 names"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param == 'm' ? "Masking" : "DenyList");
                         });

}  // namespace
}  // namespace measurement::testing
