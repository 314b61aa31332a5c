// The crash test's child. It is started once and prepared (loaded, its
// sanitizers set up), then forks one child per trial on request, so a trial
// costs a fork instead of a process start.
//
// On standard input it reads one trial a line: CONTAINER, FIRST,
// REPORT_EVERY and "bundle" or "raw", separated by tabs. It forks, writes
// "pid N", waits for a line "kill" (or the end of its input), kills the
// trial's child with SIGKILL, reaps it and writes "ended STATUS" (the wait
// status). The trial's child shares its standard output, so everything the
// child wrote stands before "ended".
//
// A trial's child starts a controller on the container, writes "started",
// and logs numbered events ("n" = FIRST, FIRST + 1, ...) as fast as it can.
// After every REPORT_EVERY it waits for the worker queue and writes the
// highest number: every event up to it is committed. With "bundle" it also
// queues, after every 100 events, a block that bundles every raw event
// waiting. The network is down throughout: an upload (due once the newest
// stored event is some seconds old, as after a stalled parent) would take
// committed events out of the store, which the parent could not tell from
// losing them. It runs until it is killed.
#include "measurement/engine/testing/ContainerController.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool say(const std::string& line) {
  return write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// One line of standard input, read a byte at a time so that nothing beyond
// it is taken from the pipe; false at the end of the input.
bool readLine(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = line.find(separator, start)) != std::string::npos; start = end + 1) {
    pieces.push_back(line.substr(start, end - start));
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

// One trial, in the forked child; returns only when something failed.
int runTrial(const std::string& containerPath, std::int64_t first, int reportEvery, bool bundling) {
  using namespace measurement;
  testing::ContainerController::Options options;
  options.container = containerPath;
  // Limits at their maxima: no event is dropped or pushed out.
  options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                      {"measurement.upload.max_public_events_per_day", "1000000"},
                      {"measurement.store.max_stored_events_per_app", "1000000"}};
  options.networkConnected = false;
  testing::ContainerController harness(std::move(options));
  auto controller = harness.start();
  if (!controller) return 3;
  if (!say("started\n")) return 4;
  platform::Clock& clock = platform::SystemClock::shared();
  std::int64_t next = first;
  for (;;) {
    for (int i = 0; i < reportEvery; ++i, ++next) {
      controller->logEventWithOrigin("app", true, "numbered",
                                     {{"n", platform::plist::Value(next)}}, clock.now(), true,
                                     false, false, nullptr, {});
      if (bundling && next % 100 == 99) {
        controller->scheduler().workerQueue().async([controller] {
          while (controller->bundleRawEvents()) {
          }
        });
      }
    }
    controller->scheduler().workerQueue().sync([] {});
    if (!say(std::to_string(next - 1) + "\n")) return 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (trials on standard input)\n", argv[0]);
    return 2;
  }
  // A phone always has a preferred language; under the C locale every event
  // would also log its absence, a sampled error written to disk.
  platform::ProcessInfo::shared().setPreferredLanguages({"en-US"});
  std::string line;
  while (readLine(line)) {
    const auto fields = split(line, '\t');
    if (fields.size() != 4 || (fields[3] != "bundle" && fields[3] != "raw")) {
      std::fprintf(stderr, "kill child: bad trial line: %s\n", line.c_str());
      return 2;
    }
    const std::int64_t first = std::stoll(fields[1]);
    const int reportEvery = std::max(1, std::atoi(fields[2].c_str()));
    const pid_t pid = fork();
    if (pid < 0) return 5;
    if (pid == 0) _exit(runTrial(fields[0], first, reportEvery, fields[3] == "bundle"));
    if (!say("pid " + std::to_string(pid) + "\n")) return 4;
    readLine(line);  // "kill", or the parent has gone
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!say("ended " + std::to_string(status) + "\n")) return 4;
  }
  return 0;
}
