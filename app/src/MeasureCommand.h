#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

// `pellor measure`: the measurement component from the command line. Its
// state (database, settings) stays in the process's container between runs.
struct MeasureOptions {
  enum class Command { log, upload, status, receive };
  Command command = Command::status;

  // Where uploads ("<server>/a"), configuration fetches and experiment
  // fetches go; none keeps the component's ".invalid" addresses, so nothing
  // leaves the machine.
  std::optional<std::string> server;
  // The authorities an HTTPS server must chain to; none: the system's.
  std::optional<std::string> caFile;
  // The app ID the component starts with; none: the package's.
  std::optional<std::string> appID;
  // The monitor's lines on standard error.
  bool debug = false;
  // Seconds the component runs on after the command, so that timers falling
  // due meanwhile run (the experiment fetch is first due 10 s after start).
  double linger = 0;

  // log
  std::string eventName;
  std::vector<std::string> parameters;  // KEY=VALUE
  // status
  bool json = false;
  // receive
  int port = 0;
  int answer = 204;
  bool https = false;

  // For the tests, which cannot reach between the two otherwise: runs once
  // the component has started, before the command's own work.
  std::function<void()> afterStart;
  // How long the command waits for work that waits for a lock another
  // process holds (the start included); the tests shorten it.
  std::chrono::milliseconds lockWaitLimit = std::chrono::minutes(2);
};

// Checks what every measure command is given (--server, --ca-file): the
// exit status 2 after a line on `err` when it is unusable, else nothing.
std::optional<int> checkMeasureOptions(const MeasureOptions& options, std::ostream& err);

// Runs one measure command: 0 on success, 1 when it failed, 2 for a usage
// error found before anything ran.
// `receive` is not among them: the receiver is a program of its own (see
// runReceiver in app/Cli.h).
int runMeasure(const MeasureOptions& options, std::ostream& out, std::ostream& err);

}  // namespace app
