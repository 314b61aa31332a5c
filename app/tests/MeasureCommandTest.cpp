// `pellor measure` as a user runs it: the built program against a receiver
// it started itself, state kept in a container between runs.
#include "app/Cli.h"
#include "CommandLine.h"
#include "MeasureCommand.h"
#include "app/testing/Program.h"
#include "ContainerFiles.h"
#include "WireText.h"

#include "platform/httpserver/LocalHTTPServer.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/Constants.h"
#include "measurement/startup/MeasurementStartup.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ProgramRun = app::testing::Ran;
using app::testing::Running;
using app::testing::appInstanceID;
using app::testing::measurementDatabase;

// The built program with `arguments`, run to its end.
ProgramRun runProgram(std::vector<std::string> arguments) {
  return app::testing::run(app::testing::pellor(std::move(arguments)));
}

// `pellor --container CONTAINER measure` with `arguments`, run to its end.
ProgramRun measure(const std::string& container, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--container", container, "measure"});
  return runProgram(std::move(arguments));
}

// `pellor measure receive` in a child process.
class Receiver : public Running {
 public:
  explicit Receiver(std::vector<std::string> extra = {}) : Running(withReceive(std::move(extra))) {}

  // "http://127.0.0.1:PORT" from its first line.
  std::string url() {
    const std::string prefix = "listening on ";
    if (!waitFor("\n")) return {};
    const auto start = received().find(prefix);
    if (start == std::string::npos) return {};
    return received().substr(start + prefix.size(), received().find('\n') - start - prefix.size());
  }

 private:
  static app::testing::Launch withReceive(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"measure", "receive"});
    return app::testing::pellor(std::move(extra));
  }
};

nlohmann::json status(const std::string& container) {
  const ProgramRun run = measure(container, {"status", "--json"});
  EXPECT_EQ(run.status, 0);
  return nlohmann::json::parse(run.out, nullptr, false);
}

// Every row of every table, in order: the database's content, whatever its
// file's bytes. Read as a file nobody writes, which leaves nothing beside it.
std::string databaseContent(const std::filesystem::path& file) {
  sqlite3* database = nullptr;
  std::string content;
  if (sqlite3_open_v2(("file:" + file.string() + "?immutable=1").c_str(), &database,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
    return "unreadable";
  std::vector<std::string> tables;
  sqlite3_exec(
      database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
      [](void* names, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(names)->push_back(values[0]);
        return 0;
      },
      &tables, nullptr);
  for (const auto& table : tables) {
    content += "table " + table + "\n";
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(database, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(rows); ++column) {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, column));
        content += std::to_string(sqlite3_column_type(rows, column)) + ':' +
                   std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(rows, column))) + '|';
      }
      content += '\n';
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close_v2(database);
  return content;
}

// Every file of the container and what it holds; the database by its
// content.
std::map<std::string, std::string> containerFiles(const std::filesystem::path& container) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(container)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), container).string();
    if (entry.path() == measurementDatabase(container)) {
      files[name] = databaseContent(entry.path());
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  }
  return files;
}

// Raw events logged an hour ago: an upload is due at once.
void backdateRawEvents(const std::filesystem::path& container) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(measurementDatabase(container).c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, "UPDATE raw_events SET timestamp = timestamp - 3600", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);
}

// How many times the batches sent to `server` carried an event `name`.
std::size_t timesSent(const platform::httpserver::LocalHTTPServer& server, const std::string& name) {
  std::ostringstream sent;
  for (const auto& request : server.requests("/a"))
    app::describeBatch(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), sent);
  const std::string text = sent.str(), line = "name: \"" + name + "\"\n";
  std::size_t count = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

TEST(MeasureCommand, LogUploadAndStatusAgainstAReceiver) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "container").string();

  // Nothing yet, and asking makes no database.
  nlohmann::json fresh = status(container);
  EXPECT_TRUE(fresh["rawEvents"].empty());
  EXPECT_TRUE(fresh["bundles"].empty());
  EXPECT_TRUE(fresh["nextUpload"].is_null());
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "container" / "Library"));

  Receiver receiver;
  const std::string url = receiver.url();
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << receiver.received();

  const ProgramRun logged = measure(container, {"log", "quex_got_error", "error_case=inputParameterError"});
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.out, "stored quex_got_error _o=\"app\" error_case=\"inputParameterError\"\n");
  nlohmann::json waiting = status(container);
  ASSERT_FALSE(waiting["rawEvents"].empty());
  EXPECT_EQ(waiting["rawEvents"].back()["name"], "quex_got_error");
  EXPECT_TRUE(waiting["nextUpload"].is_number());

  const ProgramRun uploaded = measure(container, {"upload", "--server", url});
  EXPECT_EQ(uploaded.status, 0) << uploaded.out;
  EXPECT_NE(uploaded.out.find("POST " + url + "/a: 204"), std::string::npos) << uploaded.out;
  EXPECT_NE(uploaded.out.find("queued: 0 raw events, 0 bundles"), std::string::npos) << uploaded.out;
  // The configuration is asked for first and not found; then the batch, in
  // the wire messages' text form: the receiver and the upload show it alike.
  EXPECT_TRUE(receiver.waitFor("        string_value: \"inputParameterError\"\n")) << receiver.received();
  EXPECT_NE(receiver.received().find("GET /config/app/"), std::string::npos);
  EXPECT_NE(receiver.received().find("POST /a: 204\n  bundles {\n"), std::string::npos) << receiver.received();
  EXPECT_NE(receiver.received().find("    events {\n      params {\n"), std::string::npos) << receiver.received();
  EXPECT_NE(receiver.received().find("      name: \"quex_got_error\"\n"), std::string::npos) << receiver.received();
  EXPECT_NE(uploaded.out.find("/a: 204\n  bundles {\n"), std::string::npos) << uploaded.out;
  EXPECT_NE(uploaded.out.find("      name: \"quex_got_error\"\n"), std::string::npos) << uploaded.out;

  nlohmann::json empty = status(container);
  EXPECT_TRUE(empty["rawEvents"].empty());
  EXPECT_TRUE(empty["bundles"].empty());
  EXPECT_TRUE(empty["lastSuccessfulUpload"].is_number());
  EXPECT_TRUE(empty["lastFailedUpload"].is_null());

  // Integers, decimals and text keep their kinds.
  const ProgramRun again = measure(container, {"log", "quex_got_error", "count=3", "ratio=2.5", "note=3x"});
  EXPECT_EQ(again.out, "stored quex_got_error _o=\"app\" count=3 note=\"3x\" ratio=2.5\n");
  Receiver refusing({"--answer", "503"});
  const std::string refusingURL = refusing.url();
  ASSERT_FALSE(refusingURL.empty()) << refusing.received();
  const ProgramRun refused = measure(container, {"upload", "--server", refusingURL});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("POST " + refusingURL + "/a: 503"), std::string::npos) << refused.out;
  EXPECT_TRUE(refusing.waitFor("POST /a: 503"));

  nlohmann::json failed = status(container);
  EXPECT_TRUE(failed["rawEvents"].empty());
  ASSERT_EQ(failed["bundles"].size(), 1u) << failed.dump();
  EXPECT_EQ(failed["bundles"][0]["retryCount"], 1);
  EXPECT_EQ(failed["bundles"][0]["events"], nlohmann::json::array({"quex_got_error"}));
  // A 503 is a failure with back-off: the next try waits half a day.
  ASSERT_TRUE(failed["lastFailedUpload"].is_number());
  EXPECT_EQ(failed["lastBackoff"], failed["lastFailedUpload"]);
  EXPECT_GE(failed["nextUpload"].get<double>(), failed["lastBackoff"].get<double>() + 43'200);
}

// A receiver that takes the batch but answers 200 with 100 MB, or with a
// body that never ends: the upload keeps only the answer's head, counts the
// batch as taken and says so.
TEST(MeasureCommand, AnUploadAnsweredAtGreatLengthIsTaken) {
  using Answer = platform::httpserver::LocalHTTPServer::Answer;
  for (const Answer& answer : {Answer::generated(100u << 20), Answer::endless()}) {
    SCOPED_TRACE(answer.endlessBody ? "endless" : "100 MB");
    platform::TemporaryDirectory folder("pellor-measure");
    const std::string container = (folder.path() / "c").string();
    platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
    server.setAnswer("/a", answer);
    const std::string url = server.url("");
    ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);

    const ProgramRun uploaded = measure(container, {"upload", "--server", url});
    EXPECT_EQ(uploaded.status, 0) << uploaded.out;
    EXPECT_NE(uploaded.out.find("POST " + url + "/a: 200\n"), std::string::npos) << uploaded.out;
    EXPECT_NE(uploaded.out.find("queued: 0 raw events, 0 bundles"), std::string::npos) << uploaded.out;
    EXPECT_EQ(server.requests("/a").size(), 1u);
  }
}

// `log` does not wait for its start's upload, but as any run's end it gives
// the request in flight its grace: cut at once, a batch the server took
// would be sent again.
TEST(MeasureCommand, TheStartsUploadInFlightGetsTheGraceOfTheEnd) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  using Answer = platform::httpserver::LocalHTTPServer::Answer;
  platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
  // The start's batch waits for the test; one the event logged meanwhile
  // may make after it is answered at once.
  server.setAnswers("/a", {Answer::hang(), Answer::withStatus(200)});
  ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);
  {
    // Logged an hour ago: due at once.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(measurementDatabase(container).c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "UPDATE raw_events SET timestamp = timestamp - 3600", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
  }
  Running log(app::testing::pellor({"--container", container, "measure", "log", "quex_calculate", "--server", server.url("")}));
  for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
  ASSERT_TRUE(log.waitFor("stored quex_calculate")) << log.received();
  server.releaseHangs();
  EXPECT_EQ(log.wait().status, 0);
  const nlohmann::json queued = status(container);
  EXPECT_TRUE(queued["bundles"].empty()) << "nothing the server took is kept to go again: " << queued.dump();
}

// Two uploads started together on one container: one sends the batch while
// the other leaves it to it and says so; the receiver gets it once.
TEST(MeasureCommand, TwoUploadsTogetherSendEachBatchOnce) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
  server.setAnswer("/a", platform::httpserver::LocalHTTPServer::Answer::hang());
  const std::string url = server.url("");
  ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);

  auto upload = [&] { return app::testing::pellor({"--container", container, "measure", "upload", "--server", url}); };
  Running first(upload());
  Running second(upload());
  for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
  // The one that did not send ends while the batch is in flight.
  const std::string leftToTheOther = " being uploaded by another process\n";
  auto saysLeft = [&](Running& run) { return run.received().find(leftToTheOther) != std::string::npos; };
  for (int i = 0; i < 600 && !saysLeft(first) && !saysLeft(second); ++i) {
    first.read(25);
    second.read(25);
  }
  ASSERT_TRUE(saysLeft(first) || saysLeft(second)) << first.received() << second.received();
  server.releaseHangs();
  const ProgramRun ran[] = {first.wait(), second.wait()};
  for (const auto& run : ran) EXPECT_EQ(run.status, 0) << run.out;
  const ProgramRun& sender = saysLeft(first) ? ran[1] : ran[0];
  EXPECT_NE(sender.out.find("POST " + url + "/a: 200\n"), std::string::npos) << sender.out;
  EXPECT_EQ(server.requests("/a").size(), 1u);
  const nlohmann::json queued = status(container);
  EXPECT_TRUE(queued["bundles"].empty()) << queued.dump();
}

// A refused batch whose answer comes while another process holds the
// database: the upload waits for the lock to give its claim back, so the
// next upload finds nothing in flight, sends the batch, and says nothing of
// another process.
TEST(MeasureCommand, AClaimARefusedAnswerFoundLockedIsGivenBackOnceTheLockIsGone) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  using Answer = platform::httpserver::LocalHTTPServer::Answer;
  platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
  Answer refused = Answer::hang();
  refused.status = 500;
  server.setAnswers("/a", {refused, Answer::withStatus(204)});
  const std::string url = server.url("");
  ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);

  Running first(app::testing::pellor({"--container", container, "measure", "upload", "--server", url, "--debug"}));
  for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(measurementDatabase(container).c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 10000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  server.releaseHangs();
  // The refusal's claim met the lock.
  const bool met = first.waitFor("claim on bundles", Running::Stream::err);
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(met) << first.errors();
  const ProgramRun refusedRun = first.wait();
  EXPECT_EQ(refusedRun.status, 1);
  EXPECT_NE(refusedRun.out.find("POST " + url + "/a: 500\n"), std::string::npos) << refusedRun.out;

  const ProgramRun sent = measure(container, {"upload", "--server", url});
  EXPECT_EQ(sent.status, 0) << sent.out;
  EXPECT_NE(sent.out.find("POST " + url + "/a: 204\n"), std::string::npos) << sent.out;
  EXPECT_EQ(sent.out.find("another process"), std::string::npos) << sent.out;
  EXPECT_EQ(server.requests("/a").size(), 2u);
  EXPECT_TRUE(status(container)["bundles"].empty());
}

// The experiment fetch goes to the server too; it is first due 10 s after
// the start, so the run lingers past it.
TEST(MeasureCommand, LingeringRunsFetchTheExperimentsFromTheServer) {
  platform::TemporaryDirectory folder("pellor-measure");
  Receiver receiver;
  const std::string url = receiver.url();
  ASSERT_FALSE(url.empty()) << receiver.received();
  const ProgramRun run =
      measure((folder.path() / "c").string(), {"log", "quex_calculate", "--server", url, "--linger", "11"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "stored quex_calculate _o=\"app\"\n");
  // The request in the wire messages' text form: the app and the library
  // it asks experiments for.
  EXPECT_TRUE(receiver.waitFor("  client_properties {\n    name: \"measurement\"\n")) << receiver.received();
  EXPECT_NE(receiver.received().find("POST /sdk-exp: 204\n  app_property {\n"), std::string::npos)
      << receiver.received();
}

// A script's clock starts at the real time: what the run stored is still
// there for the next real start, which shows it and uploads it.
TEST(MeasureCommand, WhatAScriptStoredIsShownAndUploaded) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  const std::string example = std::string(PELLOR_SOURCE_DIR) + "/app/examples/first-start-share.pellor";
  const ProgramRun script = runProgram({"--container", container, "script", example});
  ASSERT_EQ(script.status, 0) << script.out;
  std::vector<std::string> stored;
  std::istringstream lines(script.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("stored ")) stored.push_back(line.substr(7, line.find(' ', 7) - 7));
  }
  ASSERT_GT(stored.size(), 10u) << script.out;

  const nlohmann::json queued = status(container);
  std::vector<std::string> shown;
  for (const auto& raw : queued["rawEvents"]) shown.push_back(raw["name"]);
  EXPECT_EQ(shown, stored);

  Receiver receiver;
  const std::string url = receiver.url();
  ASSERT_FALSE(url.empty()) << receiver.received();
  const ProgramRun uploaded = measure(container, {"upload", "--server", url});
  EXPECT_EQ(uploaded.status, 0) << uploaded.out;
  for (const char* name : {"quex_calculate", "quex_tapped_share"}) {
    EXPECT_TRUE(receiver.waitFor(std::string("      name: \"") + name + "\"\n")) << receiver.received();
  }
  EXPECT_TRUE(status(container)["rawEvents"].empty());
}

// SIGTERM in the middle of a run ends it as its own end would: the line it
// printed is out at once, the settings are written (the next run is the
// same app instance in the same session), and then the process ends by the
// signal, as an interrupted program does. The receiver, which runs until
// stopped, ends as it always does.
TEST(MeasureCommand, ASignalEndsARunInOrder) {
  platform::TemporaryDirectory folder("pellor-measure");
  const auto container = folder.path() / "c";
  {
    // Lingering far longer than a test runs: the signal must cut it short.
    Running run(app::testing::pellor({"--container", container.string(), "measure", "log", "x", "--linger", "600"}));
    ASSERT_TRUE(run.waitFor("stored x _o=\"app\"\n")) << run.received();
    run.signal(SIGTERM);
    const ProgramRun ended = run.wait();
    EXPECT_EQ(ended.signal, SIGTERM) << ended.status;
  }
  const std::string id = appInstanceID(container);
  ASSERT_FALSE(id.empty()) << "the settings were written";
  ASSERT_EQ(measure(container.string(), {"log", "y"}).status, 0);
  EXPECT_EQ(appInstanceID(container), id);
  const nlohmann::json queued = status(container.string());
  std::vector<std::string> names;
  for (const auto& raw : queued["rawEvents"]) names.push_back(raw["name"]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "_s"), 1) << queued.dump();
  EXPECT_EQ(std::count(names.begin(), names.end(), "x"), 1) << queued.dump();

  Receiver receiver;
  ASSERT_FALSE(receiver.url().empty()) << receiver.received();
  receiver.signal(SIGTERM);
  const ProgramRun received = receiver.wait();
  EXPECT_EQ(received.status, 0) << received.signal;
}

// Ctrl+C or SIGTERM while `log x --server` waits for its start's upload of
// what was due, two batches' worth: the first batch is answered within the
// grace, and its answer starts no request for the next, which a cut at the
// grace's end would leave queued to go again. The next upload sends the
// rest, and x, each event once.
TEST(MeasureCommand, AStopWhileTheStartsUploadIsInFlightStartsNoFurtherRequest) {
  platform::TemporaryDirectory folder("pellor-measure");
  using platform::httpserver::LocalHTTPServer;
  constexpr int kDue = 2000;  // two bundles, each a batch of its own
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const auto container = folder.path() / std::to_string(signal);
    LocalHTTPServer server(LocalHTTPServer::Scheme::http);
    server.setAnswer("/a", LocalHTTPServer::Answer::slow(std::chrono::milliseconds(1500), 204));
    ASSERT_EQ(measure(container.string(), {"log", "due", "note=" + std::string(100, 'n')}).status, 0);
    {
      sqlite3* database = nullptr;
      ASSERT_EQ(sqlite3_open(measurementDatabase(container).c_str(), &database), SQLITE_OK);
      const std::string copies =
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kDue - 1) +
          ") INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
          "SELECT r.name, r.timestamp, r.metadata_fingerprint, r.data, r.is_realtime FROM raw_events r, n "
          "WHERE r.name = 'due'";
      EXPECT_EQ(sqlite3_exec(database, copies.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(database);
    }
    backdateRawEvents(container);
    Running log(app::testing::pellor(
        {"--container", container.string(), "measure", "log", "quex_calculate", "--server", server.url("")}));
    for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
    ASSERT_TRUE(log.waitFor("stored quex_calculate")) << log.errors();
    log.signal(signal);
    const ProgramRun ended = log.wait();
    EXPECT_EQ(ended.signal, signal) << ended.status << ended.err;
    EXPECT_EQ(server.requests("/a").size(), 1u);

    server.setAnswer("/a", LocalHTTPServer::Answer::withStatus(204));
    const ProgramRun next = measure(container.string(), {"upload", "--server", server.url("")});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(timesSent(server, "due"), static_cast<std::size_t>(kDue));
    EXPECT_EQ(timesSent(server, "quex_calculate"), 1u);
  }
}

// An upload a signal interrupts still gets its answer if it comes within
// the grace requests in flight are given, and ends without one after it.
TEST(MeasureCommand, ASignalGivesTheUploadInFlightItsGrace) {
  platform::TemporaryDirectory folder("pellor-measure");
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "never answered");
    const std::string container = (folder.path() / (answered ? "answered" : "unanswered")).string();
    platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
    server.setAnswer("/a", platform::httpserver::LocalHTTPServer::Answer::hang());
    ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);

    const auto started = std::chrono::steady_clock::now();
    Running upload(app::testing::pellor({"--container", container, "measure", "upload", "--server", server.url("")}));
    for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
    upload.signal(SIGTERM);
    if (answered) server.releaseHangs();
    const ProgramRun ended = upload.wait();
    EXPECT_EQ(ended.signal, SIGTERM) << ended.status;
    // Two minutes is how long an upload waits unless stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
    const nlohmann::json queued = status(container);
    if (answered) {
      EXPECT_NE(upload.received().find("POST " + server.url("") + "/a: 200\n"), std::string::npos) << upload.received();
      EXPECT_TRUE(queued["bundles"].empty()) << queued.dump();
    } else {
      EXPECT_EQ(upload.received().find("POST "), std::string::npos) << upload.received();
      // Kept for the next upload, a try counted.
      ASSERT_FALSE(queued["bundles"].empty());
      for (const auto& bundle : queued["bundles"]) EXPECT_EQ(bundle["retryCount"], 1) << queued.dump();
    }
  }
}

TEST(MeasureCommand, ARefusedNameBecomesAnErrorEvent) {
  platform::TemporaryDirectory folder("pellor-measure");
  const ProgramRun run = measure((folder.path() / "c").string(), {"log", "1bad"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "1bad: refused, stored _err _err=2 _ev=\"1bad\" _o=\"auto\"\n");
}

TEST(MeasureCommand, AScreenViewIsReportedAsTheScreenViewEventItBecame) {
  platform::TemporaryDirectory folder("pellor-measure");
  const ProgramRun run = measure((folder.path() / "c").string(), {"log", "screen_view", "screen_name=Results"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("screen_view: stored as _vs _o=\"app\" ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" _sn=\"Results\""), std::string::npos) << run.out;
}

// Asking for the status changes nothing, not even when the last activity
// lies beyond the session timeout (a launch would then start a session).
TEST(MeasureCommand, StatusIsReadOnly) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);
  const platform::Container before = platform::Container::processDefault();
  platform::Container::setProcessDefault(platform::Container(container));
  auto lastActivity = [] {
    return measurement::APMPersistedConfig::make(measurement::kPersistedConfigSuiteName)
        ->get(measurement::settings::lastSessionActivityClockTime);
  };
  {
    auto settings = measurement::APMPersistedConfig::make(measurement::kPersistedConfigSuiteName);
    settings->set(measurement::settings::lastSessionActivityClockTime, lastActivity() - 3600);
    settings->synchronizeToDisk();
  }
  const double backDated = lastActivity();

  const nlohmann::json first = status(container);
  const nlohmann::json second = status(container);
  EXPECT_EQ(first["rawEvents"], second["rawEvents"]);
  EXPECT_EQ(std::count_if(second["rawEvents"].begin(), second["rawEvents"].end(),
                          [](const auto& raw) { return raw["name"] == "_s"; }),
            1)
      << "the first log's session only";
  EXPECT_EQ(lastActivity(), backDated);
  platform::Container::setProcessDefault(before);
}

// Asked twice on a container whose upload is due, the status starts a copy
// that neither uploads nor fetches: the same report both times, with no
// failed upload that never happened, and nothing of the container changed,
// its log included.
TEST(MeasureCommand, StatusOfADueContainerChangesNothingAndTriesNothing) {
  platform::TemporaryDirectory folder("pellor-measure");
  const auto container = folder.path() / "c";
  ASSERT_EQ(measure(container.string(), {"log", "quex_got_error"}).status, 0);
  backdateRawEvents(container);
  const auto before = containerFiles(container);
  ASSERT_TRUE(before.contains("Library/Logs/pellor.log"));

  const ProgramRun first = measure(container.string(), {"status", "--json"});
  const ProgramRun second = measure(container.string(), {"status", "--json"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(second.out, first.out);
  const auto report = nlohmann::json::parse(first.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << first.out;
  EXPECT_TRUE(report["lastFailedUpload"].is_null()) << first.out;
  EXPECT_LE(report["nextUpload"].get<double>(), report["rawEvents"].back()["timestamp"].get<double>() + 60)
      << "due at once";
  const auto after = containerFiles(container);
  for (const auto& [name, content] : after) EXPECT_TRUE(before.contains(name) && before.at(name) == content) << name;
  for (const auto& [name, content] : before) EXPECT_TRUE(after.contains(name)) << name;
}

// Asked beside a writer, whose runs make and remove the database's log and
// index and replace the settings while the status copies the container:
// every run answers. A container that cannot be written is read all the
// same.
TEST(MeasureCommand, StatusReadsBesideAWriterAndFromAReadOnlyContainer) {
  namespace fs = std::filesystem;
  platform::TemporaryDirectory folder("pellor-measure");
  const fs::path container = folder.path() / "c";
  ASSERT_EQ(measure(container.string(), {"log", "first"}).status, 0);
  auto listsFirst = [](const ProgramRun& run) {
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    return run.status == 0 && json.is_object() &&
           std::any_of(json["rawEvents"].begin(), json["rawEvents"].end(),
                       [](const auto& raw) { return raw["name"] == "first"; });
  };
  {
    std::atomic<bool> writing = true;
    std::thread writer([&] {
      while (writing) measure(container.string(), {"log", "quex_calculate"});
    });
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(listsFirst(measure(container.string(), {"status", "--json"}))) << "run " << i;
    writing = false;
    writer.join();
  }

  // Root may write anywhere: the run is made as nobody, who may read.
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    if (std::system("setpriv --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv to run as another user";
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  auto setWritable = [&](bool writable) {
    const auto readable = fs::perms::group_read | fs::perms::others_read;
    const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(folder.path(), readable | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    std::vector<fs::path> paths{container};
    for (const auto& entry : fs::recursive_directory_iterator(container)) paths.push_back(entry.path());
    for (const auto& path : paths) {
      fs::permissions(path, fs::is_directory(path) ? readable | fs::perms::group_exec | fs::perms::others_exec : readable,
                      fs::perm_options::add);
      if (writable) {
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
      } else {
        fs::permissions(path, write, fs::perm_options::remove);
      }
    }
  };
  // The last writer left its log without its index (a kill): what the log
  // holds is read too.
  {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(measurementDatabase(container).c_str(), &database, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_db_config(database, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(database,
                           "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                           "SELECT 'quex_logged_last', timestamp, metadata_fingerprint, data, is_realtime FROM raw_events "
                           "LIMIT 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(database);
    fs::path index = measurementDatabase(container), log = index;
    index += "-shm";
    log += "-wal";
    fs::remove(index);
    ASSERT_TRUE(fs::exists(log));
  }
  // Private to its owner, as a container's own keychain is: not read.
  const fs::path keychains = container / "Library" / "Keychains";
  fs::create_directories(keychains);
  std::ofstream(keychains / "keychain.plist") << "private";
  setWritable(false);
  fs::permissions(keychains, fs::perms::owner_read | fs::perms::owner_exec);
  // A keychain of its own: the tests' one is root's alone.
  app::testing::Launch status = app::testing::pellor({"--container", container.string(), "measure", "status", "--json"});
  status.command.insert(status.command.begin(), asUser.begin(), asUser.end());
  status.set = {"HOME=" + folder.path().string(), "PELLOR_KEYCHAIN=" + (folder.path() / "keychain.plist").string()};
  const ProgramRun readOnly = app::testing::run(status);
  setWritable(true);
  EXPECT_TRUE(listsFirst(readOnly)) << readOnly.status << ' ' << readOnly.out << readOnly.err;
  EXPECT_NE(readOnly.out.find("\"quex_logged_last\""), std::string::npos) << readOnly.out;
}

// A receiver whose output is gone takes nothing: the first request it
// cannot print (the configuration's, then the batch) is answered 500, and
// it ends saying why, as a pipeline's program whose reader went (141), so
// no upload is taken and the event stays queued. One whose output is a
// full disk ends so at once, before it takes anything.
TEST(MeasureCommand, AReceiverThatCannotPrintTakesNoUpload) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  ASSERT_EQ(measure(container, {"log", "quex_got_error"}).status, 0);
  Receiver receiver;
  const std::string url = receiver.url();
  ASSERT_FALSE(url.empty()) << receiver.received();
  receiver.closeOutput();
  const ProgramRun upload = measure(container, {"upload", "--server", url});
  EXPECT_EQ(upload.status, 1) << upload.out;
  EXPECT_NE(upload.out.find(": 500\n"), std::string::npos) << upload.out;
  EXPECT_EQ(upload.out.find("/a: 2"), std::string::npos) << upload.out;
  const ProgramRun ended = receiver.wait();
  EXPECT_EQ(ended.signal, SIGPIPE) << ended.status << ended.err;
  EXPECT_EQ(ended.err, "pellor: cannot write standard output: Broken pipe\n");
  const nlohmann::json queued = status(container);
  std::vector<std::string> names;
  for (const auto& raw : queued["rawEvents"]) names.push_back(raw["name"]);
  for (const auto& bundle : queued["bundles"]) names.insert(names.end(), bundle["events"].begin(), bundle["events"].end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "quex_got_error"), 1) << queued.dump();

  app::testing::Launch full = app::testing::pellor({"measure", "receive"});
  full.command.insert(full.command.begin(), {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  const ProgramRun onAFullDisk = app::testing::run(full);
  EXPECT_EQ(onAFullDisk.status, 1);
  EXPECT_EQ(onAFullDisk.err, "pellor: cannot write standard output: No space left on device\n");
}

// The device's tracking facts reach the component through the bridge the
// application registers: the events go out with the advertising ID.
TEST(MeasureCommand, EventsCarryTheAdvertisingIDOfTheTrackingFacts) {
  platform::TemporaryDirectory folder("pellor-measure");
  const auto container = folder.path() / "c";
  std::filesystem::create_directories(container / "Library");
  std::ofstream(container / "Library" / "tracking-facts.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>TrackingAuthorizationStatus</key><integer>3</integer>"
         "<key>AdvertisingTrackingEnabled</key><true/>"
         "<key>AdvertisingIdentifier</key><string>6D92078A-8246-4BA4-AE5B-76104861E7DC</string>"
         "</dict></plist>\n";
  ASSERT_EQ(measure(container.string(), {"log", "quex_got_error"}).status, 0);
  Receiver receiver;
  const std::string url = receiver.url();
  ASSERT_FALSE(url.empty()) << receiver.received();
  const ProgramRun uploaded = measure(container.string(), {"upload", "--server", url});
  EXPECT_EQ(uploaded.status, 0) << uploaded.out;
  EXPECT_NE(uploaded.out.find("    resettable_device_id: \"6D92078A-8246-4BA4-AE5B-76104861E7DC\"\n"), std::string::npos)
      << uploaded.out;
}

// `measure log quex_calculate` run in this process, where a test reaches
// into it, on a container a first run made, beside another connection to
// its database that stands for another process. Each test is a suite of
// its own, so a process of its own.
class InProcessBesideAnotherConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(measure(container.string(), {"log", "first"}).status, 0);
    app::useContainer(platform::Container(container));
    ASSERT_EQ(sqlite3_open_v2(measurementDatabase(container).c_str(), &other, SQLITE_OPEN_READWRITE,
                              nullptr),
              SQLITE_OK);
    options.command = app::MeasureOptions::Command::log;
    options.eventName = "quex_calculate";
  }
  // The process's end, as the program's: work still waiting is settled
  // before the exit takes what it uses.
  void TearDown() override {
    sqlite3_close_v2(other);
    measurement::finishMeasurementWork();
  }

  platform::TemporaryDirectory folder{"pellor-measure"};
  const std::filesystem::path container = folder.path() / "c";
  sqlite3* other = nullptr;
  app::MeasureOptions options;
};

class MeasureLogInProcess : public InProcessBesideAnotherConnection {};
class MeasureStartInProcess : public InProcessBesideAnotherConnection {};
class MeasureStartWaitingInProcess : public InProcessBesideAnotherConnection {};
class MeasureUploadInProcess : public InProcessBesideAnotherConnection {};
class MeasureEndInProcess : public InProcessBesideAnotherConnection {};

// Another process takes the database between the component's start and
// the event: the event waits for the lock, and the command reports it once
// it is settled, stored.
TEST_F(MeasureLogInProcess, AnEventThatWaitsForALockIsReportedAsStored) {
  std::thread release;
  options.afterStart = [&] {
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Let go once the event waits for it.
    release = std::thread([other = other] {
      const auto controller = measurement::APMMeasurement::sharedInstance();
      for (int i = 0; i < 3000 && !controller->waitsForLock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(controller->waitsForLock());
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
  };
  std::ostringstream out, err;
  EXPECT_EQ(app::runMeasure(options, out, err), 0) << err.str();
  if (release.joinable()) release.join();
  EXPECT_EQ(out.str(), "stored quex_calculate _o=\"app\"\n");
}

// Another process holds the database past the busy timeout as the
// component starts: the start waits for it as an event that meets it later
// does, and the event is stored once it is free.
TEST_F(MeasureStartWaitingInProcess, AStartThatFindsTheDatabaseLockedWaitsForIt) {
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Let go once the start waits for it.
  std::thread release([other = other] {
    for (int i = 0; i < 3000; ++i) {
      const auto controller = measurement::APMMeasurement::sharedInstance();
      if (controller && controller->waitsForLock()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  std::ostringstream out, err;
  EXPECT_EQ(app::runMeasure(options, out, err), 0) << err.str();
  release.join();
  EXPECT_EQ(out.str(), "stored quex_calculate _o=\"app\"\n");
  EXPECT_EQ(err.str(), "");
}

// Still held once the wait is over: the command says that, not only that
// it did not start.
TEST_F(MeasureStartInProcess, AStartThatFindsTheDatabaseLockedSaysSo) {
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  options.lockWaitLimit = std::chrono::milliseconds(0);
  std::ostringstream out, err;
  EXPECT_EQ(app::runMeasure(options, out, err), 1);
  EXPECT_EQ(err.str(),
            "pellor: the measurement component did not start: the database is locked by another "
            "process\n");
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
}

// What is due as `upload` starts goes out with the start's own upload,
// before the command asks for one: the command shows that exchange too, and
// does not call it "nothing to upload".
TEST_F(MeasureUploadInProcess, TheStartsOwnUploadIsShown) {
  platform::httpserver::LocalHTTPServer server(platform::httpserver::LocalHTTPServer::Scheme::http);
  server.setAnswer("/a", platform::httpserver::LocalHTTPServer::Answer::withStatus(200));
  // Logged an hour ago: due at once.
  ASSERT_EQ(sqlite3_exec(other, "UPDATE raw_events SET timestamp = timestamp - 3600", nullptr, nullptr, nullptr),
            SQLITE_OK);
  options.command = app::MeasureOptions::Command::upload;
  options.server = server.url("");
  options.afterStart = [&] {
    for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
    const auto controller = measurement::APMMeasurement::sharedInstance();
    while (controller->network()->hasUploadInProgress()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::ostringstream out, err;
  EXPECT_EQ(app::runMeasure(options, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("POST " + server.url("") + "/a: 200\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("      name: \"first\"\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("nothing to upload"), std::string::npos) << out.str();
  EXPECT_EQ(server.requests("/a").size(), 1u);
}

// A server slower than half the end's grace. The start's upload of what
// was due is in flight as `log` stores its event and ends; once it is
// answered, late in the end's grace, the event goes in a request of its
// own, which gets its own grace and is not cut as the server takes it.
// Each event reaches the server once, and nothing stays queued.
TEST_F(MeasureEndInProcess, ARequestStartedAsTheRunEndsGetsItsOwnGrace) {
  using platform::httpserver::LocalHTTPServer;
  LocalHTTPServer server(LocalHTTPServer::Scheme::http);
  server.setAnswer("/a", LocalHTTPServer::Answer::slow(std::chrono::milliseconds(1500), 204));
  // Logged an hour ago: due at once.
  ASSERT_EQ(sqlite3_exec(other, "UPDATE raw_events SET timestamp = timestamp - 3600", nullptr, nullptr, nullptr),
            SQLITE_OK);
  options.server = server.url("");
  options.afterStart = [&] {
    for (std::size_t count = 1; server.requests("/a").empty(); ++count) ASSERT_TRUE(server.waitForRequests(count));
  };
  std::ostringstream out, err;
  EXPECT_EQ(app::runMeasure(options, out, err), 0) << err.str();
  std::ostringstream sent;
  for (const auto& request : server.requests("/a"))
    app::describeBatch(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), sent);
  auto times = [text = sent.str()](const std::string& name) {
    std::size_t count = 0;
    const std::string line = "name: \"" + name + "\"\n";
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(server.requests("/a").size(), 2u);
  EXPECT_EQ(times("first"), 1u) << sent.str();
  EXPECT_EQ(times("quex_calculate"), 1u) << sent.str();
  for (const char* table : {"raw_events", "queue"}) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 0) << table;
    sqlite3_finalize(statement);
  }
}

TEST(MeasureCommand, UsageErrorsStopBeforeAnythingRuns) {
  platform::TemporaryDirectory folder("pellor-measure");
  const std::string container = (folder.path() / "c").string();
  const platform::Container before = platform::Container::processDefault();
  for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
           {"measure"},
           {"measure", "log"},
           {"measure", "log", "event", "novalue"},
           {"measure", "log", "event", "=5"},
           {"measure", "upload", "--server", "ftp://example.org"},
           {"measure", "upload", "--server", "http://"},
           {"measure", "upload", "--ca-file", (folder.path() / "missing.pem").string()},
           {"measure", "receive", "--answer", "99"},
           {"measure", "receive", "--port", "70000"},
           {"measure", "log", "event", "--linger", "-1"},
           {"measure", "status", "--bogus"},
       }) {
    arguments.insert(arguments.begin(), {"pellor", "--container", container});
    std::ostringstream out, err;
    EXPECT_EQ(app::runCli(arguments, out, err), 2) << arguments.back();
    // One line, under the program's name or the command's.
    EXPECT_TRUE(err.str().starts_with("pellor: ") || err.str().starts_with("pellor measure")) << err.str();
    EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
    EXPECT_EQ(out.str(), "");
  }
  platform::Container::setProcessDefault(before);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "c" / "Library"));
}

}  // namespace
