#include "MeasurementFixture.h"

#include "measurement/engine/CurlNetwork.h"
#include "platform/httpserver/LocalHTTPServer.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::httpserver::LocalHTTPServer;
using Answer = LocalHTTPServer::Answer;
using Bundle = APMPBMeasurementBundle;

constexpr std::string_view kConfigPath = "/config/app/1:123:ios:abc";

// The libcurl service with a short time-out, counting the completions that
// have run so the test can wait for them.
class ObservedNetwork final : public DULNetwork {
 public:
  // What a completion brought: the status (0 for none) and whether the
  // transfer failed.
  struct Outcome {
    int status = 0;
    bool failed = false;
  };

  explicit ObservedNetwork(CurlNetwork::Options options) : inner_(std::move(options)) {}

  // Waits until `count` completions have run, at most 30 s.
  bool waitForCompletions(std::size_t count) {
    std::unique_lock lock(state_->mutex);
    return state_->ran.wait_for(lock, std::chrono::seconds(30),
                                [&] { return state_->outcomes.size() >= count; });
  }
  std::vector<Outcome> outcomes() {
    std::lock_guard lock(state_->mutex);
    return state_->outcomes;
  }

  bool isNetworkConnected() override { return inner_.isNetworkConnected(); }
  bool hasUploadInProgress() override { return inner_.hasUploadInProgress(); }
  void setReachabilityDelegate(ReachabilityDelegate delegate) override {
    inner_.setReachabilityDelegate(std::move(delegate));
  }
  void setLoggerDelegate(LoggerDelegate delegate) override {
    inner_.setLoggerDelegate(std::move(delegate));
  }
  void setIsDebugModeEnabled(bool enabled) override { inner_.setIsDebugModeEnabled(enabled); }
  // The controller asks for at least 30 s; a hanging server should not
  // hold the test that long.
  void setTimeoutInterval(double) override { inner_.setTimeoutInterval(1); }
  using DULNetwork::postURL;
  std::string postURL(std::string_view url, const HTTPHeaders& headers,
                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                      bool usingBackgroundSession, NetworkCompletion completion) override {
    return inner_.postURL(url, headers, std::move(payload), queue, usingBackgroundSession,
                          observe(std::move(completion)));
  }
  std::string getURL(std::string_view url, const HTTPHeaders& headers,
                     platform::DispatchQueue& queue, bool usingBackgroundSession,
                     NetworkCompletion completion) override {
    return inner_.getURL(url, headers, queue, usingBackgroundSession,
                         observe(std::move(completion)));
  }
  void handleEventsForBackgroundURLSessionID(std::string_view identifier,
                                             std::function<void()> completion) override {
    inner_.handleEventsForBackgroundURLSessionID(identifier, std::move(completion));
  }

 private:
  // Outlives the service: a completion already queued when it goes still
  // finds it.
  struct State {
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<Outcome> outcomes;
  };

  NetworkCompletion observe(NetworkCompletion completion) {
    return [state = state_, completion = std::move(completion)](
               const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& body,
               const std::optional<Error>& error) {
      completion(response, body, error);
      std::lock_guard lock(state->mutex);
      state->outcomes.push_back({response ? response->statusCode : 0, error.has_value()});
      state->ran.notify_all();
    };
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  CurlNetwork inner_;
};

std::vector<std::int64_t> sequencesIn(const Bundle& bundle) {
  return integerParameterValues(bundle, "seq");
}

std::set<std::int64_t> sequencesOfBatch(const std::string& body) {
  std::set<std::int64_t> sequences;
  auto batch = APMPBMeasurementBatch::initWithBuffer(
      std::vector<std::uint8_t>(body.begin(), body.end()));
  EXPECT_TRUE(batch);
  if (!batch) return sequences;
  for (const auto& bundle : apmProtoGetMessageArray<Bundle>(*batch, APMPBMeasurementBatch::kBundles)) {
    for (auto sequence : sequencesIn(bundle)) {
      EXPECT_TRUE(sequences.insert(sequence).second) << sequence << " twice in one batch";
    }
  }
  return sequences;
}

// A controller that uploads and fetches through libcurl from a local HTTPS
// server.
class NetworkUploadTest : public MeasurementFixture {
 protected:
  NetworkUploadTest() {
    MeasurementEndpoints endpoints;
    endpoints.upload = server.url("/a");
    endpoints.configurationBase = server.url("");
    configurationServices = std::make_shared<CountingConfiguration>(endpoints);
    services.configuration = configurationServices;
    services.endpoints = endpoints;
    services.makeNetwork = [this](std::string_view) {
      CurlNetwork::Options options;
      options.caFile = server.caFile().string();
      auto made = std::make_shared<ObservedNetwork>(options);
      observed = made.get();
      return made;
    };
  }

  ~NetworkUploadTest() override {
    // The controller owns the network: it goes first, dropping what is
    // still in flight, then the worker queue.
    observed = nullptr;
    controller.reset();
  }

  template <class F>
  auto onWorker(F&& f) {
    return controller->scheduler().workerQueue().sync(std::forward<F>(f));
  }

  // The configuration counts as fetched just now, so no fetch runs between
  // uploads.
  void freshConfiguration() {
    onWorker([&] { database->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr); });
  }

  void start() {
    controller = makeController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(observed);
    database = controller->database();
    onWorker([&] {
      database->store()->executeSQL("DELETE FROM raw_events", nullptr);
      database->store()->executeSQL("DELETE FROM queue", nullptr);
      controller->alarm().cancel();
    });
    freshConfiguration();
  }

  void drain() {
    for (int i = 0; i < 12; ++i) controller->scheduler().workerQueue().sync([] {});
  }

  void logEvent(std::int64_t sequence) {
    auto event = APMEvent::initWithOrigin("app", true, "level_up", clock.now(), 0,
                                          {{"seq", platform::plist::Value(sequence)}});
    ASSERT_TRUE(event);
    onWorker([&] { controller->handleEventOnWorkerQueue(*event); });
  }

  // Moves the clock to the armed upload time and waits for that request's
  // answer and what follows it on the worker queue.
  void uploadAtArmedTime() {
    auto armed = controller->alarm().scheduledTimestamp();
    ASSERT_TRUE(armed);
    const auto before = observed->outcomes().size();
    clock.advance(std::max(0.0, *armed - clock.now()));
    ASSERT_TRUE(observed->waitForCompletions(before + 1));
    drain();
  }

  double get(const Setting<double>& setting) { return persistedConfig->get(setting); }
  std::vector<std::int64_t> retryCounts() {
    return RawConnection(databasePath()).integers("SELECT retry_count FROM queue ORDER BY rowid");
  }

  LocalHTTPServer server;
  ObservedNetwork* observed = nullptr;
  std::shared_ptr<APMMeasurement> controller;
  std::shared_ptr<APMDatabase> database;
};

// The server answers 503, reset, a hang past the client's time-out, 429,
// 500, a 200 whose body is cut, then 200; events are logged before each
// upload.
TEST_F(NetworkUploadTest, EveryEventReachesTheServerOnceThroughFailures) {
  const std::string body = "accepted";
  const std::vector<Answer> script = {Answer::withStatus(503),
                                      Answer::reset(),
                                      Answer::reset(),  // libcurl's own retry on a fresh connection
                                      Answer::hang(),
                                      Answer::withStatus(429),
                                      Answer::withStatus(500),
                                      Answer::cutBody(body, 3),
                                      Answer::withStatus(200, body)};
  server.setAnswers("/a", script);
  // The configuration stays fresh across the longest wait (a back-off), so
  // only uploads reach the server.
  configurationServices->defaults.overrides().set("measurement.config.cache_time", "86400000");
  start();

  std::int64_t next = 1;
  int failures = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    freshConfiguration();
    clock.advance(1);
    logEvent(next++);
    logEvent(next++);
    uploadAtArmedTime();
    server.releaseHangs();
    const auto outcome = observed->outcomes().back();
    const double now = clock.now();
    if (outcome.status == 200 || outcome.status == 204) {
      EXPECT_EQ(get(settings::lastFailedUploadTimestamp), 0);
      EXPECT_EQ(get(settings::lastBackoffTimestamp), 0);
      EXPECT_TRUE(retryCounts().empty());
      continue;
    }
    ++failures;
    EXPECT_EQ(get(settings::lastFailedUploadTimestamp), now);
    if (outcome.status == 503 || outcome.status == 429) {
      EXPECT_EQ(get(settings::lastBackoffTimestamp), now);
    }
    const auto counts = retryCounts();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), failures) << "the oldest bundle counts every failure";
  }
  // libcurl may send a request again once after a reset on a reused
  // connection: the second scripted reset is then its own failure.
  EXPECT_GE(failures, 5) << "503, reset, time-out, 429, 500";

  // What the server took: every request it answered with status 200.
  std::set<std::int64_t> taken;
  for (const auto& request : server.requests("/a")) {
    const auto sequences = sequencesOfBatch(request.body);
    for (auto sequence : sequences) {
      EXPECT_FALSE(taken.contains(sequence)) << sequence << " sent again after its 200";
    }
    const Answer& answer = script[std::min(request.number, script.size()) - 1];
    if (answer.status == 200 && answer.fault != Answer::Fault::reset &&
        answer.fault != Answer::Fault::hang) {
      taken.insert(sequences.begin(), sequences.end());
    }
  }
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(next - 1));
  EXPECT_TRUE(retryCounts().empty());
}

// The server takes a batch while another process holds the database: the
// bundles it took wait for the lock with the events' back-off, and no upload
// goes out meanwhile, so each event reaches the server once. A lock that
// outlasts the last try keeps them in the queue for good, and says why.
TEST_F(NetworkUploadTest, BundlesTheServerTookWaitOutALockAndGoOnce) {
  busyTimeout = std::chrono::milliseconds(50);
  server.setAnswer("/a", Answer::withStatus(200));
  start();
  // The upload's answer is handled only once `other` holds the database.
  auto answeredWhileLocked = [&](RawConnection& other) {
    auto& worker = controller->scheduler().workerQueue();
    const auto requests = server.requests().size();
    const auto answers = observed->outcomes().size();
    onWorker([&] {
      controller->uploadData();
      worker.suspend();
    });
    EXPECT_TRUE(server.waitForRequests(requests + 1));
    other.run("BEGIN EXCLUSIVE");
    worker.resume();
    EXPECT_TRUE(observed->waitForCompletions(answers + 1));
    drain();
  };

  logEvent(1);
  logEvent(2);
  {
    RawConnection other(databasePath());
    answeredWhileLocked(other);
    EXPECT_TRUE(controller->waitsForLock());
    EXPECT_EQ(retryCounts().size(), 1u) << "the bundle the server took is still queued";
    // The back-off's tries over forty seconds, and an upload asked for
    // meanwhile, send nothing.
    for (const double step : {1.0, 2.0, 4.0, 8.0, 16.0}) {
      clock.advance(step);
      drain();
    }
    onWorker([&] { controller->uploadData(); });
    drain();
    EXPECT_EQ(server.requests("/a").size(), 1u);
    EXPECT_TRUE(controller->waitsForLock());
    other.run("COMMIT");
  }
  clock.advance(30);
  drain();
  EXPECT_FALSE(controller->waitsForLock());
  EXPECT_TRUE(retryCounts().empty());
  onWorker([&] { controller->uploadData(); });
  drain();
  ASSERT_EQ(server.requests("/a").size(), 1u);
  EXPECT_EQ(sequencesOfBatch(server.requests("/a")[0].body), (std::set<std::int64_t>{1, 2}));
  EXPECT_FALSE(
      onWorker([&]() -> std::optional<std::string> { return controller->deliveredBundlesKept(); }));

  logEvent(3);
  {
    RawConnection other(databasePath());
    answeredWhileLocked(other);
    EXPECT_TRUE(controller->waitsForLock());
    onWorker([&] { controller->settleWorkWaitingForLockOnWorkerQueue(); });
    EXPECT_FALSE(controller->waitsForLock());
    EXPECT_EQ(onWorker([&]() -> std::optional<std::string> {
                return controller->deliveredBundlesKept();
              }),
              std::optional<std::string>("database is locked"));
    EXPECT_EQ(retryCounts().size(), 1u) << "kept, to be sent again";
    other.run("COMMIT");
  }
}

TEST_F(NetworkUploadTest, TheConfigurationFetchIsConditionalAndACutBodyStoresNothing) {
  APMPBMeasurementConfig config;
  apmProtoSetInt64(config, APMPBMeasurementConfig::kVersion, 2);
  apmProtoSetString(config, APMPBMeasurementConfig::kAppId, "1:123:ios:abc");
  const auto bytes = config.protoBuffer().value();
  const std::string encoded(bytes.begin(), bytes.end());
  Answer notModified = Answer::withStatus(304);
  Answer cut = Answer::cutBody(encoded, encoded.size() - 1);
  cut.headers = {{"ETag", "\"v2\""}};
  server.setAnswers(std::string(kConfigPath), {notModified, cut});
  start();
  persistedConfig->set(settings::configServerLastModifiedString, std::string("Mon"));
  persistedConfig->set(settings::configServerETag, std::string("\"v1\""));
  persistedConfig->set(settings::lastFailedUploadTimestamp, clock.now() - 50);

  onWorker([&] { controller->fetchRemoteConfig(); });
  ASSERT_TRUE(observed->waitForCompletions(1));
  drain();
  ASSERT_EQ(server.requests(kConfigPath).size(), 1u);
  const auto request = server.requests(kConfigPath)[0];
  EXPECT_EQ(request.header("if-modified-since"), "Mon");
  EXPECT_EQ(request.header("if-none-match"), "\"v1\"");
  EXPECT_EQ(get(settings::lastFailedUploadTimestamp), 0);
  EXPECT_EQ(onWorker([&] { return controller->remoteConfigInstance()->version(); }), -1);

  onWorker([&] { controller->fetchRemoteConfig(); });
  ASSERT_TRUE(observed->waitForCompletions(2));
  drain();
  EXPECT_EQ(observed->outcomes().back().status, 200);
  EXPECT_TRUE(observed->outcomes().back().failed);
  EXPECT_EQ(onWorker([&] { return controller->remoteConfigInstance()->version(); }), -1)
      << "nothing of a cut configuration is stored";
  EXPECT_EQ(persistedConfig->get(settings::configServerETag), "\"v1\"");
  EXPECT_EQ(get(settings::lastFailedUploadTimestamp), clock.now());
}

}  // namespace
}  // namespace measurement::testing
