#include "app/Cli.h"

#include "CommandLine.h"
#include "MeasureCommand.h"
#include "Programs.h"
#include "WireText.h"

#include "app/Diagnostics.h"
#include "app/StopSignals.h"
#include "measurement/config/APMETaskManager.h"
#include "platform/httpserver/LocalHTTPServer.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace app {

namespace {

using platform::httpserver::LocalHTTPServer;

int runReceive(const MeasureOptions& options, std::ostream& out, std::ostream& err) {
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
  out << "listening on " << server->url("") << '\n';
  if (options.https) out << "certificate authority: " << server->caFile().string() << '\n';
  out << std::flush;

  std::size_t seen = 0;
  while (!stopRequested()) {
    if (!server->waitForRequests(seen + 1, std::chrono::milliseconds(200))) continue;
    const auto requests = server->requests();
    for (; seen < requests.size(); ++seen) {
      const auto& request = requests[seen];
      const int status = request.path == "/a" ? options.answer : request.path == measurement::APMETaskManager::kFetchPath ? 204 : 404;
      out << request.method << ' ' << request.target << ": " << status << '\n';
      if (request.method == "POST" && request.path == "/a")
        describeBatch(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), out);
      if (request.method == "POST" && request.path == measurement::APMETaskManager::kFetchPath)
        describeExperimentRequest(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), out);
      out << std::flush;
    }
  }
  return 0;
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
