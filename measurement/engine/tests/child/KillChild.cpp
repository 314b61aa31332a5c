// The crash test's child: starts a controller on the container it is given,
// writes "started", and logs numbered events ("n" = first, first + 1, ...)
// as fast as it can. After every REPORT_EVERY (default 100) it waits for the
// worker queue and writes the highest number to standard output: every
// event up to it is committed. It runs until it is killed.
#include "measurement/engine/testing/ContainerController.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  using namespace measurement;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s CONTAINER FIRST [REPORT_EVERY]\n", argv[0]);
    return 2;
  }
  const int reportEvery = argc == 4 ? std::max(1, std::atoi(argv[3])) : 100;
  testing::ContainerController::Options options;
  options.container = argv[1];
  // Limits at their maxima: no event is dropped or pushed out.
  options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                      {"measurement.upload.max_public_events_per_day", "1000000"},
                      {"measurement.store.max_stored_events_per_app", "1000000"}};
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
    }
    controller->scheduler().workerQueue().sync([] {});
    if (!say(std::to_string(next - 1) + "\n")) return 4;
  }
}
