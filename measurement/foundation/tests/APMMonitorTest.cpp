/*
 * Drives a monitor that prints coded log lines to a console and samples some of them into a single
 * health entry kept in a preference suite. Debug and verbose switches live in the shared store,
 * the health entry in the monitor suite, and the fixture hands both to each monitor it builds.
 * Messages are handled on a queue, so tests flush before they look at the console or the suite.
 * Time comes from a clock the tests advance by hand, which decides when a health entry is old
 * enough to be read out.
 */
#include "measurement/foundation/APMMonitor.h"

#include "measurement/foundation/Constants.h"
#include "measurement/foundation/testing/FoundationFixture.h"
#include "measurement/foundation/testing/PeakMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace measurement {
namespace {

using platform::plist::Value;

// The monitor suite, counting the writes of the health entry; while shut,
// such a write waits, and with it the monitor's queue.
class GatedSuite final : public APMConfigStore {
 public:
  explicit GatedSuite(std::shared_ptr<APMConfigStore> inner) : inner_(std::move(inner)) {}

  std::optional<Value> objectForKey(std::string_view key) override { return inner_->objectForKey(key); }
  bool setObject(std::optional<Value> value, std::string_view key) override {
    // Other keys pass even while the gate is shut. The lock ends with this block, so the inner
    // store is called without it.
    if (key == kHealthMonitorKey) {
      // Counted before the wait, so a write held at the gate is already in the count.
      ++healthWrites;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_->setObject(std::move(value), key);
  }
  void clearAllData() override { inner_->clearAllData(); }
  void synchronize() override { inner_->synchronize(); }

  void setOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

  // Atomic because the monitor's queue raises it while the test reads and resets it.
  std::atomic<int> healthWrites = 0;

 private:
  std::shared_ptr<APMConfigStore> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open at first, so that the flush in makeMonitor does not block.
  bool open_ = true;
};

class APMMonitorTest : public testing::FoundationFixture {
 protected:
  APMMonitorTest() { reopenStores(); }

  // Fresh store objects over the same files, as after a restart.
  void reopenStores() {
    // Each store has two handles here, and the object lives until the last one goes. All four are
    // dropped before the restart so that no old object still holds values the new ones should read
    // from the files.
    shared.reset();
    suite.reset();
    sharedPreferences.reset();
    monitorSuite.reset();
    restartPreferences();
    sharedPreferences = openPreferences("");
    monitorSuite = openPreferences(kMonitorSuiteName);
    shared = sharedPreferences;
    suite = monitorSuite;
  }

  std::unique_ptr<APMMonitor> makeMonitor(std::vector<std::string> arguments = {}, bool fromStore = false) {
    // 6 is what logLevel() reports with both switches off, and 110100 comes back in every sampled
    // entry, as in "1E_110100:first".
    auto monitor = std::make_unique<APMMonitor>(6, APMASLLogger(&console), 110100,
                                                monitorEnvironment(std::move(arguments), fromStore));
    // Waits until startup work on the queue is done, so that its lines and stored values are there
    // when the test looks.
    monitor->flush();
    return monitor;
  }

  std::shared_ptr<APMConfigStore> shared;
  std::shared_ptr<APMConfigStore> suite;
};

TEST_F(APMMonitorTest, LaunchArgumentsAndStoredSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool storedDebug;
    bool storedVerbose;
    bool fromStore;
    bool coreConfigurationClass;
    bool debug;
    bool verbose;
    platform::LogLevel consoleLevel;
    std::vector<std::string> lines;
  };
  using L = platform::LogLevel;
  // After the arguments come stored debug, stored verbose, from store and core class, then the
  // expected debug, verbose, console level and lines. In "disabling wins", the -no argument beats
  // both the enabling argument and the stored true. In "installed from store", arguments and
  // stored switches are all on, yet both modes stay off.
  const Case kCases[] = {
      {"nothing", {}, false, false, false, false, false, false, L::Notice, {}},
      {"debug argument", {"-APMAnalyticsDebugEnabled"}, false, false, false, false, true, false, L::Debug,
       {"I-MEA024000 Debug mode is on"}},
      {"facade debug argument", {"-RUZIzaveridoDebugEnabled"}, false, false, false, false, true, false, L::Debug,
       {"I-MEA024000 Debug mode is on"}},
      {"stored debug", {}, true, false, false, false, true, false, L::Debug, {"I-MEA024000 Debug mode is on"}},
      {"disabling wins", {"-RUZIzaveridoDebugEnabled", "-noAPMAnalyticsDebugEnabled"}, true, false, false, false,
       false, false, L::Notice, {}},
      {"verbose argument", {"-APMAnalyticsVerboseLoggingEnabled"}, false, false, false, false, false, true,
       L::Debug, {}},
      {"stored verbose", {}, false, true, false, false, false, true, L::Debug, {}},
      {"verbose disabled", {"-RUZIzaveridoVerboseLoggingDisabled"}, false, true, false, false, false, false,
       L::Notice, {}},
      {"debug and verbose", {"-APMAnalyticsDebugEnabled", "-RUZIzaveridoVerboseLoggingEnabled"}, false, false,
       false, false, true, true, L::Debug, {"I-MEA024000 Debug mode is on"}},
      {"installed from store", {"-APMAnalyticsDebugEnabled", "-APMAnalyticsVerboseLoggingEnabled"}, true, true,
       true, false, false, false, L::Notice, {}},
      {"core owns the level", {"-ZIZDebugEnabled"}, false, false, false, true, true, false, L::Notice, {}},
      {"core switch without core", {"-ZIZDebugEnabled"}, false, false, false, false, true, false, L::Debug,
       {"I-MEA024000 Debug mode is on"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The monitor writes its switches back to this store, so a case would otherwise start with the
    // result of the one before.
    shared->clearAllData();
    if (c.storedDebug) shared->setBool(true, kDebugModeKey);
    if (c.storedVerbose) shared->setBool(true, kVerboseLoggingKey);
    if (c.coreConfigurationClass) {
      classes.registerClass(std::string(kCoreConfigurationClass));
    } else {
      classes.unregisterClass(kCoreConfigurationClass);
    }
    // Earlier cases leave the console at debug. The "core owns the level" case expects notice to
    // stay untouched, which only means something from a known start.
    console.setLevel(platform::LogLevel::Notice);
    capture.clear();

    auto monitor = makeMonitor(c.arguments, c.fromStore);
    EXPECT_EQ(monitor->isDebugModeEnabled(), c.debug);
    EXPECT_EQ(monitor->isVerboseLoggingEnabled(), c.verbose);
    EXPECT_EQ(monitor->defersConsoleLevel(), c.coreConfigurationClass);
    EXPECT_EQ(console.level(), c.consoleLevel);
    // Verbose outranks debug: 8 with verbose on, 7 with debug alone, 6 with neither.
    EXPECT_EQ(monitor->logLevel(), c.verbose ? 8 : c.debug ? 7 : 6);
    EXPECT_EQ(codedLines(), c.lines);
    // The final switches are stored, not just the arguments: in "verbose disabled" the stored true
    // becomes false.
    if (!c.fromStore) {
      EXPECT_EQ(shared->boolForKey(kDebugModeKey), c.debug);
      EXPECT_EQ(shared->boolForKey(kVerboseLoggingKey), c.verbose);
    }
  }
}

TEST_F(APMMonitorTest, VerboseSwitchLinesFollowTheFlag) {
  // The switch's own line is verbose: printed only while verbose logging is
  // on and the console takes debug lines.
  auto monitor = makeMonitor({"-APMAnalyticsDebugEnabled"});
  capture.clear();
  monitor->setVerboseLoggingEnabled(true);
  monitor->flush();
  EXPECT_TRUE(codedLines().empty());
  // The line is judged by the flag as it stood before the call. The first switch on printed
  // nothing because verbose was still off; this repeat prints "is on", and the switch off prints
  // too because verbose is still on.
  monitor->setVerboseLoggingEnabled(true);
  monitor->setVerboseLoggingEnabled(false);
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{"I-MEA024003 Verbose logging is on",
                                                    "I-MEA024004 Verbose logging is off"}));
  // Debug mode is still on, so leaving verbose falls back to debug and 7, not to notice and 6.
  EXPECT_EQ(console.level(), platform::LogLevel::Debug);
  EXPECT_EQ(monitor->logLevel(), 7);

  // Without debug mode the line is still printed before the console drops to notice.
  monitor->setDebugModeEnabled(false);
  monitor->setVerboseLoggingEnabled(true);
  capture.clear();
  monitor->setVerboseLoggingEnabled(false);
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{"I-MEA024004 Verbose logging is off"}));
  EXPECT_EQ(console.level(), platform::LogLevel::Notice);
  EXPECT_EQ(monitor->logLevel(), 6);
}

TEST_F(APMMonitorTest, PrintsAndSamplesByLevel) {
  auto monitor = makeMonitor({"-APMAnalyticsDebugEnabled"});
  capture.clear();
  for (std::int64_t level = 0; level <= 8; ++level) {
    monitor->logWithLevel(level, 1000 + level, "level " + std::to_string(level));
  }
  monitor->flush();
  // Levels 2 and 5 are never printed, and level 8 lies above the current log level of 7.
  EXPECT_EQ(codedLines(), (std::vector<std::string>{"I-MEA001000 level 0", "I-MEA001001 level 1",
                                                    "I-MEA001003 level 3", "I-MEA001004 level 4",
                                                    "I-MEA001006 level 6", "I-MEA001007 level 7"}));
  auto lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().record->category, kDefaultLogTag);
  EXPECT_EQ(lines.front().record->level, platform::LogLevel::Error);

  // One second more than the period, so the entry counts as old enough.
  clock.advance(86'401);
  auto health = monitor->monitoringDataForDispatch(86'400, 0);
  ASSERT_TRUE(health);
  // Levels 1, 2, 4 and 5 were sampled.
  EXPECT_TRUE(health->starts_with("4:1")) << *health;
}

TEST_F(APMMonitorTest, ContextsInConsoleAndHealthRecord) {
  auto monitor = makeMonitor();
  Error error = apmErrorWithCode(3, "Failed to prepare", "prepare statement,1,A");
  // Without encoding, contexts are printed as they are.
  monitor->logWithLevel(1, 34001, "Failed", "abc", 5, 150);
  monitor->logWithLevel(3, 34002, "Second", LogContexts{nullptr, error});
  monitor->setEncodeContexts(true);
  monitor->setLogTag("<Tag>");
  // With encoding on, the string becomes "-" and 150 is given only as its range, 100...999.
  monitor->logWithLevel(3, 34003, "Third", "abc", 150);
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{
                              "I-MEA034001 Failed: abc, 5, 150",
                              "I-MEA034002 Second: (nil), " + error.debugDescription(),
                              "I-MEA034003 Third: -, 100...999",
                          }));
  EXPECT_EQ(capture.lines().back().record->category, "<Tag>");

  // A health entry with an error context carries its monitor context last.
  monitor->clearMonitoringData();
  // The clearing before this matters: the level 1 message above was sampled, so the count would be
  // 2 and either message could be the one kept.
  monitor->logWithLevel(4, 34004, "Sampled", LogContexts{"abc", 5, 150, nullptr, error});
  clock.advance(86'401);
  // Contexts in order: "abc" gives "-", 5 stays, 150 becomes its range, null leaves an empty place
  // between commas, and the error gives its domain. The error's monitor context is added at the
  // end.
  EXPECT_EQ(monitor->monitoringDataForDispatch(86'400, 0),
            "1:1W_110100:Sampled:-,5,100...999,," + std::string(kAPMErrorDomain) + ",prepare statement,1,A");
}

TEST_F(APMMonitorTest, ReservoirReadOut) {
  auto monitor = makeMonitor();
  const double start = clock.now();
  // Nothing sampled: "0:" only after a whole period since the last read-out.
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, 0), std::nullopt);
  // With a period of 100, a last read-out of 0 gives nothing, 50 seconds ago is too recent, and
  // 150 seconds ago gives "0:". A last read-out 150 seconds in the future gives "0:" as well.
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, start - 50), std::nullopt);
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, start - 150), "0:");
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, start + 150), "0:");

  monitor->logWithLevel(1, 30000, "first", 1);
  clock.advance(10);
  monitor->logWithLevel(2, 30001, "second", 2);
  monitor->logWithLevel(5, 30002, "third", 3);
  monitor->flush();
  auto stored = suite->arrayForKey(kHealthMonitorKey);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 4u);
  // Element 1 counts all messages sampled so far, though only one of them is kept.
  EXPECT_EQ((*stored)[1].integer(), 3);
  // The date is that of the first message, not of the two logged ten seconds later, so the age of
  // the entry runs from the first.
  EXPECT_EQ((*stored)[3].date()->secondsSince1970, start);

  // Younger than the period: kept.
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, start), std::nullopt);
  // 10 + 91 = 101 seconds since the first message, just over the period of 100.
  clock.advance(91);
  auto health = monitor->monitoringDataForDispatch(100, start);
  ASSERT_TRUE(health);
  // Any of the three may be the one kept, so each is accepted; the count is 3 in every case.
  // Levels 1 and 2 are marked E, level 5 is marked W.
  EXPECT_TRUE(*health == "3:1E_110100:first:1" || *health == "3:1E_110100:second:2" ||
              *health == "3:1W_110100:third:3")
      << *health;
  // The read-out dropped the entry, here and in the suite.
  EXPECT_FALSE(suite->objectForKey(kHealthMonitorKey));
  // The last read-out is now, so even "0:" is not due.
  EXPECT_EQ(monitor->monitoringDataForDispatch(100, clock.now()), std::nullopt);
}

TEST_F(APMMonitorTest, EachMessageIsSampledWithEqualChance) {
  auto monitor = makeMonitor();
  int firstKept = 0;
  // Every read-out empties the sample, so the rounds are independent. With equal chances the first
  // message is kept in about 30 of 60 rounds, with a standard deviation near 4; the bounds lie 20
  // away, which makes a chance failure very rare.
  for (int round = 0; round < 60; ++round) {
    monitor->logWithLevel(1, 1, "first");
    monitor->logWithLevel(1, 2, "second");
    clock.advance(2);
    auto health = monitor->monitoringDataForDispatch(1, 0);
    ASSERT_TRUE(health);
    if (*health == "2:1E_110100:first") ++firstKept;
  }
  EXPECT_GT(firstKept, 10);
  EXPECT_LT(firstKept, 50);
}

// A million printed and sampled messages of 4 KB from one thread while the
// monitor's queue is held: at most 1,000 console lines wait (the text of the
// others is not even made), their count is printed once the console caught
// up, every message still counts in the health record, and the entry is
// written at most once a second of the clock.
TEST_F(APMMonitorTest, AFloodOfMessagesWaitsInBoundedRoom) {
  constexpr std::int64_t kMessages = 1'000'000;
  auto gated = std::make_shared<GatedSuite>(monitorSuite);
  // Replaced before makeMonitor, so that the monitor is built over the gate. The member suite
  // still points at the inner store.
  monitorSuite = gated;
  auto monitor = makeMonitor();
  capture.clear();
  const std::string text(4096, 'w');
  testing::resetPeakResident();
  // Taken after the text is built, so only what the flood itself adds is measured.
  const std::int64_t baseline = testing::peakResidentKiB();
  gated->setOpen(false);
  // The clock stands still during the whole loop, which is why only two health writes are expected
  // below.
  for (std::int64_t i = 0; i < kMessages; ++i) monitor->logWithLevel(4, 34100, text);
  // The messages' own texts alone would take 4 GB.
  EXPECT_LT(testing::peakResidentKiB() - baseline, 64 * 1024);
  // Must come before the flush, which would otherwise wait for a queue that is stuck at the gate.
  gated->setOpen(true);
  monitor->flush();

  std::int64_t printed = 0;
  std::vector<std::string> dropped;
  for (const auto& line : codedLines()) {
    if (line.starts_with("I-MEA034100 ")) ++printed;
    if (line.starts_with("I-MEA024010 ")) dropped.push_back(line);
  }
  // One more than the 1,000 that may wait, to leave room for a line already taken up.
  EXPECT_LE(printed, 1001);
  ASSERT_EQ(dropped.size(), 1u);
  // Printed and dropped lines must add up to all messages, so no line is lost without being
  // counted.
  EXPECT_EQ(dropped[0], "I-MEA024010 Console lines dropped while the console fell behind. Count: " +
                            std::to_string(kMessages - printed));
  EXPECT_EQ(gated->healthWrites, 2) << "one at the first message, one put off until the flush";
  clock.advance(2);
  auto health = monitor->monitoringDataForDispatch(1, 0);
  ASSERT_TRUE(health);
  EXPECT_TRUE(health->starts_with("1000000:1W_110100:www")) << health->substr(0, 40);

  // Ten seconds of messages: about ten writes.
  gated->healthWrites = 0;
  // The clock moves 0.05 seconds after every 100 messages: 200 steps, 10 seconds in all. Level 5
  // is sampled but not printed, so the console plays no part.
  for (int i = 0; i < 20'000; ++i) {
    monitor->logWithLevel(5, 34101, "silent");
    if (i % 100 == 99) clock.advance(0.05);
  }
  monitor->flush();
  EXPECT_GE(gated->healthWrites, 1);
  EXPECT_LE(gated->healthWrites, 12);
}

TEST_F(APMMonitorTest, RestartRestoresTheStoredSample) {
  const double start = clock.now();
  {
    // There is no flush after the two messages: the sample has to reach the suite by the time the
    // monitor is destroyed. The block ends before the stores are reopened, so the old monitor no
    // longer uses them.
    auto monitor = makeMonitor();
    monitor->logWithLevel(1, 34011, "Failed to rollback transaction");
    monitor->logWithLevel(1, 34011, "Failed to rollback transaction");
  }
  reopenStores();
  auto monitor = makeMonitor();
  monitor->logWithLevel(4, 34005, "Later");
  clock.advance(86'401);
  auto health = monitor->monitoringDataForDispatch(86'400, start);
  ASSERT_TRUE(health);
  // Two restored and one new message make 3; a lost sample would give 1.
  EXPECT_TRUE(health->starts_with("3:")) << *health;
}

TEST_F(APMMonitorTest, MigratesTheEntryFromTheSharedPreferences) {
  // The stored order is contexts, count, marked message, date of the first message. The read-out
  // puts the count first and the contexts last: "7:1E_110100:old:-".
  Value entry(platform::plist::Array{Value("-"), Value(7), Value("1E_110100:old"),
                                     Value(platform::plist::Date{clock.now() - 10})});
  shared->setObject(entry, kHealthMonitorKey);
  auto monitor = makeMonitor();
  EXPECT_FALSE(shared->objectForKey(kHealthMonitorKey));
  EXPECT_EQ(suite->objectForKey(kHealthMonitorKey), entry);
  EXPECT_EQ(suite->integerForKey(kMonitorMigrationStateKey), 2);
  // The entry was 10 seconds old when stored, so it is now 110 seconds old, past the period of 50.
  clock.advance(100);
  EXPECT_EQ(monitor->monitoringDataForDispatch(50, 0), "7:1E_110100:old:-");

  // An invalid stored entry is ignored.
  suite->setObject(Value(platform::plist::Array{Value("-"), Value("x")}), kHealthMonitorKey);
  monitor = makeMonitor();
  EXPECT_EQ(monitor->monitoringDataForDispatch(50, 0), std::nullopt);
}

TEST_F(APMMonitorTest, ClearMonitoringData) {
  auto monitor = makeMonitor({"-APMAnalyticsDebugEnabled"});
  monitor->logWithLevel(1, 1, "sampled");
  monitor->clearMonitoringData();
  // Clearing also removes the stored debug switch from the shared store, not just the sample.
  EXPECT_FALSE(shared->objectForKey(kDebugModeKey));
  EXPECT_FALSE(suite->objectForKey(kHealthMonitorKey));
  clock.advance(86'401);
  EXPECT_EQ(monitor->monitoringDataForDispatch(86'400, 0), std::nullopt);
}

}  // namespace
}  // namespace measurement
