#include "app/Cli.h"

#include "CommandLine.h"
#include "MeasureCommand.h"
#include "Programs.h"
#include "WireText.h"

#include "app/Diagnostics.h"
#include "app/StopSignals.h"
#include "measurement/config/APMETaskManager.h"
#include "platform/httpserver/LocalHTTPServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace app {

namespace {

using platform::httpserver::LocalHTTPServer;

// The answer a request gets from the receiver unless it is changed for an
// upload (--answer).
int answerFor(const LocalHTTPServer::Request& request, const MeasureOptions& options) {
  if (request.path == "/a") return options.answer;
  return request.path == measurement::APMETaskManager::kFetchPath ? 204 : 404;
}

int runReceive(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
  // Each request is printed before it is answered: one that cannot be
  // printed (a full disk, a reader gone) is answered 500 instead, so what an
  // upload carried stays queued for the next, and the receiving ends.
  std::mutex printing;
  std::atomic<bool> lost = false;
  auto print = [&](const LocalHTTPServer::Request& request) -> std::optional<LocalHTTPServer::Answer> {
    std::lock_guard lock(printing);
    if (!lost) {
      out << request.method << ' ' << request.target << ": " << answerFor(request, options) << '\n';
      if (request.method == "POST" && request.path == "/a")
        describeBatch(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), out);
      if (request.method == "POST" && request.path == measurement::APMETaskManager::kFetchPath)
        describeExperimentRequest(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), out);
      out << std::flush;
      if (out) return std::nullopt;
      lost = true;
    }
    return LocalHTTPServer::Answer::withStatus(500, "the receiver cannot print what it receives");
  };

  std::unique_ptr<LocalHTTPServer> server;
  try {
    server = std::make_unique<LocalHTTPServer>(
        options.https ? LocalHTTPServer::Scheme::https : LocalHTTPServer::Scheme::http, options.port);
  } catch (const std::exception& failure) {
    err << "pellor: " << failure.what() << '\n';
    return 1;
  }
  // Uploads get the chosen answer; every other path but the experiments',
  // the configuration's among them, answers 404.
  server->setAnswer("/a", LocalHTTPServer::Answer::withStatus(options.answer));
  // An experiment request gets an empty answer: no experiments.
  server->setAnswer(std::string(measurement::APMETaskManager::kFetchPath), LocalHTTPServer::Answer::withStatus(204));
  server->setBeforeAnswer(print);
  {
    std::lock_guard lock(printing);
    out << "listening on " << server->url("") << '\n';
    if (options.https) out << "certificate authority: " << server->caFile().string() << '\n';
    out << std::flush;
    if (!out) lost = true;
  }
  while (!lost && sleepUnlessStopped(std::chrono::milliseconds(200))) {
  }
  // No request is printed or answered any more.
  server.reset();
  // The end of the program says why.
  return lost ? 1 : 0;
}

}  // namespace

int runReceiver(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  const Diagnostics::Scope diagnostics(err);
  auto read = readCommandLine(args, out, err);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const CommandLine& line = std::get<CommandLine>(read);
  // Another command: the application's program serves them all.
  if (!isReceive(line)) return startInPlace(kApplicationProgram, args, err);
  // Receiving keeps nothing in the container: one that cannot be written
  // is nothing to it.
  if (const std::optional<int> status = prepareRun(line, err, [] {})) return *status;
  if (const std::optional<int> status = checkMeasureOptions(line.measure, err)) return *status;
  return runReceive(line.measure, out, err);
}

}  // namespace app
