#include "app/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace app {

namespace {

using Steady = std::chrono::steady_clock;

// Written by the handler: lock-free atomics only.
std::atomic<int> stopSignal{0};
std::atomic<Steady::rep> stoppedAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Steady::rep>::is_always_lock_free);
std::atomic<bool> stopEndsTheRun{false};

// The pipe the first signal writes one byte to; set before the handlers,
// never closed.
int readEnd = -1;
int writeEnd = -1;

extern "C" void onStopSignal(int signal) {
  const int saved = errno;
  // The time first, so that whoever sees the request sees when it came.
  Steady::rep never = 0;
  stoppedAt.compare_exchange_strong(never, Steady::now().time_since_epoch().count());
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) {
    // The second: the process ends by it as soon as the handler returns.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(signal, &defaults, nullptr);
    raise(signal);
  } else {
    [[maybe_unused]] const ssize_t written = write(writeEnd, "", 1);
  }
  errno = saved;
}

}  // namespace

void watchStopSignals() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd = ends[0];
  writeEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool stopRequested() { return stopSignal.load() != 0; }

int stopDescriptor() { return readEnd; }

bool sleepUnlessStopped(std::chrono::duration<double> time) {
  const auto end = Steady::now() + std::chrono::duration_cast<Steady::duration>(time);
  for (;;) {
    if (stopRequested()) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Steady::now()).count();
    if (left <= 0) return true;
    // Without the pipe (-1) poll only sleeps; a signal wakes it either way.
    pollfd stop{readEnd, POLLIN, 0};
    poll(&stop, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
  }
}

bool waitUnlessStopped(const std::function<bool(std::chrono::milliseconds)>& wait, std::chrono::milliseconds limit,
                       std::chrono::milliseconds grace) {
  // `wait` blocks on something a signal cannot wake: it is asked in slices.
  constexpr std::chrono::milliseconds kSlice{50};
  const auto end = Steady::now() + limit;
  for (;;) {
    auto until = end;
    if (stopRequested()) until = std::min(until, Steady::time_point(Steady::duration(stoppedAt.load())) + grace);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
    if (wait(std::clamp(left, std::chrono::milliseconds(0), kSlice))) return true;
    if (Steady::now() >= until) return false;
  }
}

void takeStopAsTheEnd() { stopEndsTheRun = true; }

void endByTheStopSignal() {
  const int signal = stopSignal.load();
  if (signal == 0 || stopEndsTheRun) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(signal, &defaults, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

}  // namespace app
