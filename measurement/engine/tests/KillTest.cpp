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
// "started" (one trial in five counts from the start of the process, to kill
// during opening) and the child reports every 10 events.
constexpr int kReportEvery = 10;
constexpr int kKillDuringOpeningOneIn = 5;

int environmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// One run of the child: started, killed after `delay`, and the highest
// number it reported (first - 1 when none).
std::int64_t runAndKill(const std::filesystem::path& container, std::int64_t first,
                        std::chrono::milliseconds delay, bool fromProcessStart, bool bundling) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return first - 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string path = PELLOR_KILL_CHILD;
  const std::string containerText = container.string();
  const std::string firstText = std::to_string(first);
  const std::string reportText = std::to_string(kReportEvery);
  char bundle[] = "bundle";
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(containerText.c_str()),
                  const_cast<char*>(firstText.c_str()), const_cast<char*>(reportText.c_str()),
                  bundling ? bundle : nullptr, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    ADD_FAILURE() << "cannot start " << path;
    return first - 1;
  }

  std::string received;
  auto readAvailable = [&](int timeoutMillis) {
    pollfd waiting{fds[0], POLLIN, 0};
    if (poll(&waiting, 1, timeoutMillis) <= 0) return false;
    char buffer[4096];
    const ssize_t count = read(fds[0], buffer, sizeof buffer);
    if (count <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(count));
    return true;
  };
  if (!fromProcessStart) {
    // Up to 10 s for the set-up; a child that never starts fails below.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.find("started\n") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
      readAvailable(100);
    }
    EXPECT_NE(received.find("started\n"), std::string::npos) << "the child did not start";
  }
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    readAvailable(static_cast<int>(left.count()));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // What was written before the kill still counts.
  while (readAvailable(0)) {
  }
  close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;

  std::int64_t highest = first - 1;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = received.substr(start, end - start);
    if (line != "started") highest = std::stoll(line);
  }
  return highest;
}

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
      runAndKill(containerPath, 0, std::chrono::milliseconds(500), false, false);
  ASSERT_GE(highest, 0) << "the first child reported nothing";
  platform::Container container(containerPath);
  const auto databaseFile = measurementSupportFilePath(kMeasurementDatabaseName, container);
  RawConnection(databaseFile).run("UPDATE raw_events SET timestamp = timestamp - 3600");

  runAndKill(containerPath, kNumbersPerTrial, std::chrono::milliseconds(1000), false, false);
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
    const std::int64_t highest = runAndKill(containerPath, first, delay, duringOpening, bundling);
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
