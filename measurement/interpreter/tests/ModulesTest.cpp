/*
 * Runs small programs against modules obtained through `require`: the ones whose creators the
 * fixture registers, and internal.platform, which it does not register. The fixture's constructor
 * installs the creators first, then runs a prelude that binds `logger` and `n`. Each test goes on
 * in that same runtime, so a variable bound by one row is still there for later rows. Log calls
 * end in a recording monitor, whose entries are compared with the expected ones.
 */
#include "ProgramFixture.h"
#include "measurement/interpreter/APMPModules.h"

#include <map>

namespace measurement::interpreter::testing {
namespace {

// The defaulted equality compares all four fields, so comparing vectors of these also checks how
// many calls arrived and in what order.
struct Logged {
  std::int64_t level;
  std::int64_t code;
  std::string message;
  std::vector<std::string> contexts;
  bool operator==(const Logged&) const = default;
};

class RecordingMonitor : public APMPLogMonitor {
 public:
  void log(std::int64_t level, std::int64_t code, const std::string& message,
           const std::vector<std::string>& contexts) override {
    entries.push_back({level, code, message, contexts});
  }
  std::vector<Logged> entries;
};

class ModulesTest : public CommandsTest {
 protected:
  ModulesTest() {
    // Captures `this` unowned, while `runtime_` belongs to the base class and outlives the members
    // declared here: the creator must not run during teardown.
    runtime_->setModuleCreator(
        [this] {
          ++loggerCreations_;
          return std::optional<V>(V::fromFunction(
              std::make_shared<APMPMessageLogger>(std::make_shared<APMPixieLogger>(monitor_))));
        },
        "internal.logger");
    // Knows one key: "five" gives the string "5", and any other key takes the no-value path.
    runtime_->setModuleCreator(
        [] {
          return std::optional<V>(V::fromFunction(std::make_shared<APMPKeyValueStore>(
              u"internal.remoteConfig", [](std::string_view key) -> std::optional<std::string> {
                if (key == "five") return "5";
                return std::nullopt;
              })));
        },
        "internal.remoteConfig");
    runtime_->setModuleCreator(
        [] {
          return std::optional<V>(
              V::fromFunction(std::make_shared<APMPObjectProvider>(u"internal.appMetadata", [] {
                return std::optional<platform::plist::Value>(
                    platform::plist::Dictionary{{"platform", platform::plist::Value("ios")}});
              })));
        },
        "internal.appMetadata");
    // A registered creator that yields nothing: requiring it is error 15, whereas a name without a
    // creator gives undefined.
    runtime_->setModuleCreator([] { return std::optional<V>(); }, "internal.broken");
    // Must follow the registrations, since it requires the logger at once. `n` starts at 0 so that
    // a later test can tell whether an assignment to it ran.
    run("(41 \"logger\" \"n\") (3 \"logger\" (require \"internal.logger\")) (3 \"n\" 0)");
    EXPECT_FALSE(error_);
  }

  std::shared_ptr<RecordingMonitor> monitor_ = std::make_shared<RecordingMonitor>();
  int loggerCreations_ = 0;
};

TEST_F(ModulesTest, Require) {
  expectRows({
      {"(20 (require \"internal.logger\") (15 \"logger\"))", "true"},
      {"(require)", "<error 9>"},
      {"(require \"internal.logger\" 2)", "<error 9>"},
      {"(require \"nothing.here\")", "undefined"},
      {"(2 (require \"nothing.here\") \"log\" (7 1))", "<error 7>"},
      {"(require \"internal.broken\")", "<error 15>"},
      {"(2 (require \"internal.platform\") \"getVersion\" (7 1 2))", "0"},
      // Calling the module objects themselves answers undefined.
      {"(41 \"platform\") (3 \"platform\" (require \"internal.platform\")) (platform)",
       "undefined"},
      {"(41 \"silent\") (3 \"silent\" (16 (15 \"logger\") \"silent\")) (silent 6 \"m\")",
       "undefined"},
      {"(logger 6 \"m\")", "undefined"},
  });
  // The constructor's `require` made the one logger; the first row's `require` got that same
  // object back, hence its "true".
  EXPECT_EQ(loggerCreations_, 1);
  EXPECT_TRUE(monitor_->entries.empty());
}

TEST_F(ModulesTest, LogLevels) {
  struct Case {
    const char* path;  // the log function's place in the module
    int programLevel;
    std::int64_t monitorLevel;
  };
  // The same program level reaches the monitor differently by path: 5 arrives as 4 from the module
  // itself, 5 through "silent" and 3 through "unmonitored".
  const Case cases[] = {
      {"", 2, 8},
      {"", 3, 7},
      {"", 5, 4},
      {"(16 (15 \"logger\") \"silent\")", 5, 5},
      {"(16 (15 \"logger\") \"unmonitored\")", 5, 3},
      {"", 6, 1},
      {"(16 (15 \"logger\") \"silent\")", 6, 2},
      {"(16 (15 \"logger\") \"unmonitored\")", 6, 0},
      {"", 4, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " level " + std::to_string(c.programLevel));
    monitor_->entries.clear();
    // An empty path means the module's own `log`.
    const std::string receiver = *c.path ? c.path : "(15 \"logger\")";
    EXPECT_EQ(eval("(2 " + receiver + " \"log\" (7 " + std::to_string(c.programLevel) + " \"m\"))"),
              "undefined");
    EXPECT_EQ(monitor_->entries, (std::vector<Logged>{{c.monitorLevel, 24005, "m", {}}}));
  }
  // Level 0, asked of the mapping directly, gives the same 6 as program level 4.
  EXPECT_EQ(APMPixieLogger::monitorLevel(0, true, true), 6);
}

TEST_F(ModulesTest, LogArguments) {
  struct Case {
    const char* arguments;
    std::vector<Logged> logged;
    const char* result;
  };
  // A lone argument is the message, logged at 6; a NaN level also gives 6. At most three contexts
  // are kept, as text, so 2 becomes "2" and the fourth is dropped. If an argument fails, nothing
  // is logged.
  const Case cases[] = {
      {"\"just text\"", {{6, 24005, "just text", {}}}, "undefined"},
      {"6 \"m\" \"a\" 2 true \"dropped\"", {{1, 24005, "m", {"a", "2", "true"}}}, "undefined"},
      {"(10 0 0) \"nan level\"", {{6, 24005, "nan level", {}}}, "undefined"},
      {"(4)", {}, "<error 5>"},
      {"6 \"m\" (4)", {}, "<error 5>"},
      {"", {}, "<error 9>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    monitor_->entries.clear();
    runtime_->resetInstructionCount();
    EXPECT_EQ(eval(std::string("(2 (15 \"logger\") \"log\" (7 ") + c.arguments + "))"), c.result);
    EXPECT_EQ(monitor_->entries, c.logged);
  }
}

TEST_F(ModulesTest, SettingsAndObjects) {
  // A missing key returns the default with its type kept, the number 10; a found key returns its
  // string and ignores the default, which must still be passed.
  expectRows({
      {"(41 \"config\") (3 \"config\" (require \"internal.remoteConfig\"))"
       " (2 (15 \"config\") \"getValue\" (7 \"missing\" 10))",
       "10"},
      {"(40 (2 (15 \"config\") \"getValue\" (7 \"missing\" 10)))", "\"number\""},
      {"(2 (15 \"config\") \"getValue\" (7 \"five\" 10))", "\"5\""},
      {"(2 (15 \"config\") \"getValue\" (7 \"five\"))", "<error 9>"},
      {"(41 \"meta\") (3 \"meta\" (require \"internal.appMetadata\")) (meta (3 \"n\" 1))",
       "{platform:\"ios\"}"},
      {"(15 \"n\")", "0"},              // the provider's arguments are never evaluated
      {"(20 (meta) (meta))", "false"},  // a new map every time
  });
}

TEST_F(ModulesTest, WhatProgramsStoreOnModulesSurvivesCollections) {
  expectRows({{"(43 (require \"internal.platform\") \"kept\" (7 1 2 3))", "[1,2,3]"}});
  // No variable holds the array, only the module's "kept" member, so it must stay reachable
  // through the module.
  runtime_->collectGarbage();
  runtime_->collectGarbage();
  expectRows({{"(16 (require \"internal.platform\") \"kept\")", "[1,2,3]"}});
}

}  // namespace
}  // namespace measurement::interpreter::testing
