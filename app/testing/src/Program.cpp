/*
 * Spawns a program with its output on two pipes and gathers both streams into one result until it
 * ends. The constructor builds the argument and environment lists, wires the descriptors and
 * spawns. From then on one poll-driven read step, which waiting for a text and waiting for the end
 * both loop on, fills the shared result. A negative pid or descriptor marks what is gone, and the
 * later steps, the destructor included, check for it.
 */
#include "app/testing/Program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

extern char** environ;

namespace app::testing {

namespace {

// Without a '=' the whole entry is the name, so "A=1" and "A" both give "A" and one comparison
// serves set and unset lists.
std::string_view nameOf(std::string_view variable) { return variable.substr(0, variable.find('=')); }

// A descriptor holding `text` from its start, for standard input: no
// writer to keep in step with the program's reading.
int descriptorHolding(const std::string& text) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // A write may take only part of the text, so it goes on from what is done. The writes leave the
  // offset at the end, hence the rewind before the program reads.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

Launch pellor(std::vector<std::string> arguments) {
  Launch launch;
  launch.command = std::move(arguments);
  launch.command.insert(launch.command.begin(), PELLOR_EXECUTABLE);
  return launch;
}

std::vector<std::string> environmentOf(const Launch& launch) {
  std::vector<std::string> variables;
  const auto named = [](const std::vector<std::string>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return nameOf(entry) == name; });
  };
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view name = nameOf(*variable);
    // An inherited variable that is also in `set` is dropped here, so the program doesn't see it
    // twice.
    if (!named(launch.unset, name) && !named(launch.set, name)) variables.emplace_back(*variable);
  }
  variables.insert(variables.end(), launch.set.begin(), launch.set.end());
  return variables;
}

// The pointers lead into `texts`, which must outlive the list and stay unchanged while it is used.
std::vector<char*> execList(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

Running::Running(const Launch& launch) {
  std::vector<std::string> arguments = launch.command, variables = environmentOf(launch);
  const std::vector<char*> argv = execList(arguments), envp = execList(variables);
  int out[2], err[2];
  // Close-on-exec leaves the program only the copies made by dup2 below. A stray write end in
  // another child would keep the stream from ending.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  const int input = launch.input ? descriptorHolding(*launch.input) : -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // As a user's shell starts it, whatever this process ignores or blocks
  // (a test's server, a library): a closed pipe and Ctrl+C act as they do
  // there.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // posix_spawnp returns its error instead of setting errno; an empty command has a null first
  // entry and becomes EINVAL.
  const int spawned =
      argv[0] ? ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) : EINVAL;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must be closed here too, or reading would never reach the end of the streams.
  if (input >= 0) ::close(input);
  ::close(out[1]);
  ::close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    // With no pid nothing is signalled or waited for, and wait() answers status -1 with this
    // message.
    pid_ = -1;
    ran_.err = "cannot start " + (arguments.empty() ? std::string() : arguments[0]) + ": " + std::strerror(spawned);
  }
}

Running::~Running() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

bool Running::read(int milliseconds) {
  // poll skips a negative descriptor and leaves its revents 0, so one closed stream doesn't
  // disturb the other.
  pollfd streams[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  // An interrupted poll counts as more to read, so callers simply ask again.
  if (::poll(streams, 2, milliseconds) < 0) return errno == EINTR;
  std::string* texts[2] = {&ran_.out, &ran_.err};
  int* fds[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (streams[i].fd < 0 || streams[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
    if (count > 0) {
      texts[i]->append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  // True after a timeout as well: it means a stream is still open, not that something arrived.
  return out_ >= 0 || err_ >= 0;
}

bool Running::waitFor(std::string_view text, Stream stream) {
  const std::string& seen = stream == Stream::out ? ran_.out : ran_.err;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The whole text is searched each time, so a match split between two reads, or received before
  // the call, is found.
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !read(static_cast<int>(left))) return false;
  }
  return true;
}

void Running::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

void Running::closeOutput() {
  // The -1 makes read() pass over the stream and keeps the destructor from closing the number
  // again.
  if (out_ >= 0) ::close(std::exchange(out_, -1));
}

Ran Running::wait() {
  // Both streams are drained before waitpid, since a program blocked on a full pipe would never
  // end.
  while (read(-1)) {
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused, so it is forgotten. An exit with 3 gives status 3 and
    // signal 0; an end by SIGTERM gives -1 and 15.
    pid_ = -1;
    ran_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return ran_;
}

Ran run(const Launch& launch) { return Running(launch).wait(); }

}  // namespace app::testing
