#pragma once

// Starts the built programs for the tests and benchmarks that run them as a
// user would: no shell reads the arguments, standard output and error are
// kept apart, and how the program ended is told as it ended.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::testing {

struct Launch {
  // The program's path (looked up in PATH when it has no slash), then its
  // arguments.
  std::vector<std::string> command;
  // This process's environment with these variables set ("NAME=VALUE") and
  // these removed ("NAME").
  std::vector<std::string> set;
  std::vector<std::string> unset;
  // Standard input; none: /dev/null.
  std::optional<std::string> input;
};

// The built pellor with `arguments`.
Launch pellor(std::vector<std::string> arguments);

struct Ran {
  // The exit status, or -1 when a signal ended the program (or it could not
  // be started, said on `err`).
  int status = -1;
  // The signal that ended it, or 0.
  int signal = 0;
  std::string out;
  std::string err;
};

// The environment `launch` gives its program, as exec takes it.
std::vector<std::string> environmentOf(const Launch& launch);
// Pointers to `texts` and a null, as exec takes a list.
std::vector<char*> execList(std::vector<std::string>& texts);

// A started program, its standard output and error read as it writes them.
// One still running when this goes is sent SIGTERM and waited for.
class Running {
 public:
  explicit Running(const Launch& launch);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  enum class Stream { out, err };
  // Reads until the stream holds `text` (30 s at the most); answers whether
  // it does.
  bool waitFor(std::string_view text, Stream stream = Stream::out);
  void signal(int number);
  // Closes the reading end of standard output, as a reader that went away
  // (the end of a pipeline); what the program writes afterwards finds no
  // reader.
  void closeOutput();
  // Reads the rest of both streams and waits for the end.
  Ran wait();

  // Reads what either stream has, waiting at most `milliseconds` (-1: until
  // both are closed); answers whether anything is left to read.
  bool read(int milliseconds);

  pid_t pid() const { return pid_; }
  const std::string& received() const { return ran_.out; }
  const std::string& errors() const { return ran_.err; }

 private:

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  Ran ran_;
};

// Runs the program to its end.
Ran run(const Launch& launch);

}  // namespace app::testing
