#include "app/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "platform/foundation/NoDestructor.h"

namespace app {

namespace {

using Steady = std::chrono::steady_clock;

// Written by the handlers: lock-free atomics only. What asked for the end:
// the first SIGINT or SIGTERM, or SIGPIPE for a standard output whose
// reader went first; whether a signal came; and when the end was asked for.
std::atomic<int> endCause{0};
std::atomic<bool> signalled{false};
std::atomic<Steady::rep> stoppedAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Steady::rep>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);
std::atomic<bool> stopEndsTheRun{false};

// The first error of a write to standard output (EPIPE included), 0 while
// none; and whether SIGPIPE was ignored as the program started, which asks
// for EPIPE and an exit status rather than the signal.
std::atomic<int> outputError{0};
std::atomic<bool> brokenPipeIgnored{false};

// The pipe the request writes one byte to; set before the handlers, never
// closed.
int readEnd = -1;
int writeEnd = -1;

// Marks the end as asked for by `cause`, unless something asked before.
// Async-signal-safe.
void requestEnd(int cause) {
  // The time first, so that whoever sees the request sees when it came.
  Steady::rep never = 0;
  stoppedAt.compare_exchange_strong(never, Steady::now().time_since_epoch().count());
  int none = 0;
  if (endCause.compare_exchange_strong(none, cause)) {
    [[maybe_unused]] const ssize_t written = write(writeEnd, "", 1);
  }
}

extern "C" void onStopSignal(int signal) {
  const int saved = errno;
  if (signalled.exchange(true)) {
    // The second: the process ends by it as soon as the handler returns.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(signal, &defaults, nullptr);
    raise(signal);
  } else {
    requestEnd(signal);
  }
  errno = saved;
}

// Caught rather than ignored, so that the programs this one starts get the
// default action back: the write that raised it fails with EPIPE, which
// the writer handles.
extern "C" void onBrokenPipe(int) {}

// Standard output's buffer, writing to descriptor 1 as the library's does.
// The first write that fails is remembered, and what is written afterwards
// is dropped: the run goes on and ends in order, and its end says so. The
// stream fails from then on, so that a command that would only go on
// writing can stop. A
// write that finds the reader gone also asks for the end as a signal does
// (or, during the end, leaves it alone), so the process does not die of it
// half-way.
class StandardOutput final : public std::streambuf {
 public:
  StandardOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

 protected:
  int_type overflow(int_type c) override {
    if (!writeOut()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  int sync() override { return writeOut() ? 0 : -1; }

 private:
  // False once output is lost.
  bool writeOut() {
    const char* data = pbase();
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    while (size > 0 && !lost_) {
      const ssize_t written = ::write(STDOUT_FILENO, data, size);
      if (written >= 0) {
        data += written;
        size -= static_cast<std::size_t>(written);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&out, 1, -1);
      } else if (const int cause = errno; cause != EINTR) {
        lost_ = true;
        int none = 0;
        outputError.compare_exchange_strong(none, cause);
        if (cause == EPIPE) requestEnd(SIGPIPE);
      }
    }
    return !lost_;
  }

  std::array<char, BUFSIZ> buffer_{};
  bool lost_ = false;
};

// A standard output closed as the program started (`>&-`) is held by
// /dev/null opened for reading: each write to it fails as a write to the
// closed descriptor does, and no file the run opens later becomes its
// standard output. Kept across exec, for the helper programs.
void holdClosedStandardOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int held = ::open("/dev/null", O_RDONLY);
  if (held < 0 || held == STDOUT_FILENO) return;
  ::dup2(held, STDOUT_FILENO);
  ::close(held);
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

void keepStandardOutput() {
  holdClosedStandardOutput();
  struct sigaction previous {};
  brokenPipeIgnored = sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
  static platform::NoDestructor<StandardOutput> output;
  std::cout.flush();
  std::cout.rdbuf(&*output);
}

void watchStandardOutput() {
  keepStandardOutput();
  if (!brokenPipeIgnored) {
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
  }
}

int reportStandardOutput(int status, std::ostream& err, bool sayAReaderGone) {
  std::cout.flush();
  const int error = outputError.load();
  // A reader gone ends the process by SIGPIPE, unless that was ignored.
  if (error == 0 || (error == EPIPE && !brokenPipeIgnored && !sayAReaderGone)) return status;
  err << "pellor: cannot write standard output: " << std::strerror(error) << '\n' << std::flush;
  return status == 0 ? 1 : status;
}

bool stopRequested() { return endCause.load() != 0; }

std::optional<Steady::time_point> stopRequestedAt() {
  if (!stopRequested()) return std::nullopt;
  return Steady::time_point(Steady::duration(stoppedAt.load()));
}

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

void endByAClosedPipe() {
  if (endCause.load() == SIGPIPE) endByTheStopSignal();
}

void endByTheStopSignal() {
  const int signal = endCause.load();
  if (signal == 0 || stopEndsTheRun || (signal == SIGPIPE && brokenPipeIgnored)) return;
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
