// The crash test's child: starts a controller on the container it is given,
// writes "started", and logs numbered events ("n" = first, first + 1, ...)
// as fast as it can. After every REPORT_EVERY (default 100) it waits for the
// worker queue and writes the highest number to standard output: every
// event up to it is committed. With "bundle" it also queues, after every
// 100 events, a block that bundles every raw event waiting. The network is
// down throughout: an upload (due once the newest stored event is some
// seconds old, as after a stalled parent) would take committed events out
// of the store, which the parent could not tell from losing them. It runs
// until it is killed.
#include "measurement/engine/testing/ContainerController.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  using namespace measurement;
  if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "bundle")) {
    std::fprintf(stderr, "usage: %s CONTAINER FIRST [REPORT_EVERY [bundle]]\n", argv[0]);
    return 2;
  }
  const int reportEvery = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 100;
  const bool bundling = argc == 5;
  // A phone always has a preferred language; under the C locale every event
  // would also log its absence, a sampled error written to disk.
  platform::ProcessInfo::shared().setPreferredLanguages({"en-US"});
  testing::ContainerController::Options options;
  options.container = argv[1];
  // Limits at their maxima: no event is dropped or pushed out.
  options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                      {"measurement.upload.max_public_events_per_day", "1000000"},
                      {"measurement.store.max_stored_events_per_app", "1000000"}};
  options.networkConnected = false;
  testing::ContainerController harness(std::move(options));
  auto controller = harness.start();
  if (!controller) return 3;
  auto say = [](const std::string& line) {
    return write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  if (!say("started\n")) return 4;
  platform::Clock& clock = platform::SystemClock::shared();
  std::int64_t next = std::stoll(argv[2]);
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
