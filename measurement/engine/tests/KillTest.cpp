// Kills a process that logs events at seeded random moments and checks that
// what it reported as committed survives, once, in a database that opens.
#include "DatabaseFixture.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace measurement::testing {
namespace {

constexpr int kTrialsPerContainer = 100;
constexpr std::int64_t kNumbersPerTrial = 10'000'000;
// The sanitizer builds open the database in about half a second and store a
// few hundred events a second, so the delay counts from the child's
// "started" (one trial in five counts from the fork, to kill during
// opening) and the child reports every 10 events.
constexpr int kReportEvery = 10;
constexpr int kKillDuringOpeningOneIn = 5;

int environmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// The prepared child (tests/child/KillChild.cpp): started once, it forks one
// child per trial, so a trial costs a fork rather than a process start.
class KillChild {
 public:
  KillChild() {
    // A prepared child that died must fail the test, not end it by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int commands[2], reports[2];
    if (pipe(commands) != 0 || pipe(reports) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, commands[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reports[1], STDOUT_FILENO);
    for (int fd : {commands[0], commands[1], reports[0], reports[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    const std::string path = PELLOR_KILL_CHILD;
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(commands[0]);
    close(reports[1]);
    commands_ = commands[1];
    reports_ = reports[0];
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << path;
    }
  }

  ~KillChild() {
    // The end of its input ends the prepared child.
    if (commands_ >= 0) close(commands_);
    if (reports_ >= 0) close(reports_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  KillChild(const KillChild&) = delete;
  KillChild& operator=(const KillChild&) = delete;

  // One trial: a child started on `container`, killed after `delay`
  // (counted from its "started", or from the fork when `fromProcessStart`);
  // answers the highest number it reported (first - 1 when none).
  std::int64_t runAndKill(const std::filesystem::path& container, std::int64_t first,
                          std::chrono::milliseconds delay, bool fromProcessStart, bool bundling) {
    if (pid_ <= 0) return first - 1;
    received_.clear();
    searched_ = 0;
    send(container.string() + "\t" + std::to_string(first) + "\t" + std::to_string(kReportEvery) +
         (bundling ? "\tbundle\n" : "\traw\n"));
    // The fork is quick; a prepared child that answers nothing has failed.
    if (!readUntil("pid ", std::chrono::seconds(10))) {
      ADD_FAILURE() << "the prepared child forked no trial: " << received_;
      return first - 1;
    }
    if (!fromProcessStart) {
      // Up to 10 s for the set-up; a child that never starts fails below.
      EXPECT_TRUE(readUntil("started\n", std::chrono::seconds(10), true)) << "the child did not start";
    }
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      readAvailable(static_cast<int>(left.count()));
    }
    send("kill\n");
    // Everything the child wrote before it died stands before "ended".
    if (!readUntil("ended ", std::chrono::seconds(30)) || !readUntil("\n", std::chrono::seconds(30))) {
      ADD_FAILURE() << "the prepared child did not report the trial's end: " << received_;
      return first - 1;
    }

    std::int64_t highest = first - 1;
    int status = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = received_.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = received_.substr(start, end - start);
      if (line.starts_with("ended ")) {
        status = std::stoi(line.substr(6));
      } else if (line != "started" && !line.starts_with("pid ")) {
        highest = std::stoll(line);
      }
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    return highest;
  }

 private:
  void send(const std::string& line) {
    if (write(commands_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "cannot write to the prepared child";
    }
  }

  bool readAvailable(int timeoutMillis) {
    pollfd waiting{reports_, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMillis) <= 0) return false;
    char buffer[4096];
    const ssize_t count = read(reports_, buffer, sizeof buffer);
    if (count <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  // Reads until `text` stands in what arrived after the last match (or
  // anywhere in the trial's output, `fromTrialStart`).
  bool readUntil(const std::string& text, std::chrono::seconds limit, bool fromTrialStart = false) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::size_t from = fromTrialStart ? 0 : searched_;
    while (received_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || closed_) return false;
      readAvailable(static_cast<int>(left.count()));
    }
    searched_ = std::max(searched_, received_.find(text, from) + text.size());
    return true;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int reports_ = -1;
  bool closed_ = false;
  std::string received_;
  std::size_t searched_ = 0;
};

// The child's numbers in the stored form of an event: its "n" parameters.
void addNumbers(const APMPBEvent& event, std::multiset<std::int64_t>& numbers, int& unnumbered) {
  bool numbered = false;
  for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    if (apmProtoGetString(parameter, APMPBEventParam::kName) == "n") {
      numbers.insert(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
      numbered = true;
    }
  }
  if (!numbered) ++unnumbered;
}

class KillTest : public DatabaseFixture {
 protected:
  // Kills children at seeded random moments; after each kill every number
  // reported committed is stored exactly once, as a raw event or, when the
  // child bundles, in a queued bundle, and no number is stored twice.
  // Each child is killed at most `maxDelay` after it started.
  void killRepeatedly(bool bundling, int trials, std::chrono::milliseconds maxDelay);

  KillChild child;
};

TEST_F(KillTest, WhatWasReportedCommittedSurvivesAKillOnce) {
  killRepeatedly(false, environmentNumber("PELLOR_KILL_TRIALS", 200), std::chrono::milliseconds(100));
}

TEST_F(KillTest, CommittedEventsSurviveOnceWhetherRawOrBundled) {
  // Children live longer here: a sanitizer build logs about a hundred
  // events a second, and bundling starts at the hundredth.
  killRepeatedly(true, environmentNumber("PELLOR_KILL_TRIALS", 20), std::chrono::milliseconds(3000));
}

TEST_F(KillTest, AChildKeepsTheEventsItFindsHoweverOld) {
  // A store whose newest event is an hour old, as after a parent that
  // stalled between children, makes an upload due as soon as the child's
  // controller starts; nothing may leave it.
  const auto containerPath = directory.path() / "old";
  const std::int64_t highest =
      child.runAndKill(containerPath, 0, std::chrono::milliseconds(500), false, false);
  ASSERT_GE(highest, 0) << "the first child reported nothing";
  platform::Container container(containerPath);
  const auto databaseFile = measurementSupportFilePath(kMeasurementDatabaseName, container);
  RawConnection(databaseFile).run("UPDATE raw_events SET timestamp = timestamp - 3600");

  child.runAndKill(containerPath, kNumbersPerTrial, std::chrono::milliseconds(1000), false, false);
  std::multiset<std::int64_t> stored;
  int unnumbered = 0;
  RawConnection connection(databaseFile);
  for (const auto& data :
       connection.blobs("SELECT data FROM raw_events WHERE name NOT IN ('_f', '_e')")) {
    auto event = APMPBEvent::initWithBuffer(data);
    ASSERT_TRUE(event) << "a row that does not decode";
    addNumbers(*event, stored, unnumbered);
  }
  for (std::int64_t n = 0; n <= highest; ++n) ASSERT_EQ(stored.count(n), 1u) << "number " << n;
}

void KillTest::killRepeatedly(bool bundling, int trials, std::chrono::milliseconds maxDelay) {
  const unsigned seed = static_cast<unsigned>(environmentNumber("PELLOR_KILL_SEED", 20261212));
  std::cout << "kill test: " << trials << " trials, seed " << seed << std::endl;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delays(0, static_cast<int>(maxDelay.count()));

  const auto started = std::chrono::steady_clock::now();
  std::set<std::int64_t> committed;
  std::int64_t reported = 0;
  int killedWhileOpening = 0;
  std::int64_t bundled = 0;
  std::filesystem::path containerPath;
  for (int trial = 0; trial < trials; ++trial) {
    if (trial % kTrialsPerContainer == 0) {
      containerPath = directory.path() / ("kill-" + std::to_string(trial));
      committed.clear();
    }
    const std::int64_t first = std::int64_t{trial} * kNumbersPerTrial;
    const auto delay = std::chrono::milliseconds(delays(random));
    const bool duringOpening = random() % kKillDuringOpeningOneIn == 0;
    const std::int64_t highest = child.runAndKill(containerPath, first, delay, duringOpening, bundling);
    for (std::int64_t n = first; n <= highest; ++n) committed.insert(n);
    reported += highest - first + 1;
    if (highest < first) ++killedWhileOpening;

    platform::Container container(containerPath);
    const auto databaseFile = measurementSupportFilePath(kMeasurementDatabaseName, container);
    if (!std::filesystem::exists(databaseFile)) {
      ASSERT_LT(highest, first) << "trial " << trial << ": numbers reported without a database";
      continue;
    }
    clearPrinted();
    APMDatabase::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.configuration = [this] { return configuration.defaultRemoteConfig(); };
    Error error;
    auto database =
        APMDatabase::make(kMeasurementDatabaseName, *persistedConfig, &error, environment);
    ASSERT_TRUE(database) << "trial " << trial << ": " << error.debugDescription();
    // Bundles as the upload would read them; the child's events only (its
    // first open's are not numbered).
    std::multiset<std::int64_t> stored;
    int unnumbered = 0;
    {
      Error queueError;
      auto bundles = database->queryBundlesWithCountLimit(std::numeric_limits<std::int64_t>::max(),
                                                          std::numeric_limits<std::int64_t>::max(),
                                                          &queueError);
      ASSERT_TRUE(bundles) << "trial " << trial << ": " << queueError.debugDescription();
      for (const auto& queued : *bundles) {
        for (const auto& event : apmProtoGetMessageArray<APMPBEvent>(queued.bundle, APMPBMeasurementBundle::kEvents)) {
          const auto name = apmProtoGetString(event, APMPBEvent::kName);
          if (name != "_f" && name != "_e") addNumbers(event, stored, unnumbered);
        }
      }
    }
    if (!bundling) {
      EXPECT_TRUE(stored.empty()) << "trial " << trial << ": bundled without bundling";
    }
    bundled += static_cast<std::int64_t>(stored.size());
    database.reset();
    EXPECT_FALSE(printed(12002)) << "trial " << trial;
    EXPECT_FALSE(printed(34023)) << "trial " << trial;

    RawConnection connection(databaseFile);
    EXPECT_EQ(connection.dump("PRAGMA integrity_check"), "integrity_check='ok'")
        << "trial " << trial;
    // The child's raw events, without those of its first open.
    for (const auto& data : connection.blobs(
             "SELECT data FROM raw_events WHERE name NOT IN ('_f', '_e')")) {
      auto event = APMPBEvent::initWithBuffer(data);
      ASSERT_TRUE(event) << "trial " << trial << ": a row that does not decode";
      addNumbers(*event, stored, unnumbered);
    }
    ASSERT_EQ(unnumbered, 0) << "trial " << trial;
    for (std::int64_t n : committed) {
      ASSERT_EQ(stored.count(n), 1u) << "trial " << trial << ": number " << n;
    }
    std::int64_t previous = -1;
    for (std::int64_t n : stored) {
      ASSERT_NE(n, previous) << "trial " << trial << ": stored twice";
      previous = n;
    }
  }
  std::cout << "kill test" << (bundling ? " with bundling: " : ": ") << trials << " trials in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s, " << reported << " events reported committed, " << killedWhileOpening
            << " kills before the first report, " << bundled << " events found bundled" << std::endl;
  if (bundling) {
    EXPECT_GT(bundled, 0) << "no kill found a bundle";
  }
}

}  // namespace
}  // namespace measurement::testing
