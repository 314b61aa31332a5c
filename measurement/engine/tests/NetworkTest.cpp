/*
 * Tests the network layer against a scripted fake that answers by URL path, then the wrapper that
 * joins that fake with a machine monitor and a stop gate, and the small helpers for URLs, loopback
 * hosts and log levels. Completions run on a serial worker queue, so a test posts, drains the
 * queue and then reads what the completions recorded. Where a request has to stay in flight while
 * it is looked at, the fake holds its completions until they are released. The gate is tested
 * behind the wrapper and by itself, with a second thread waiting in finish.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/MeasurementEndpoints.h"
#include "measurement/engine/MonitoredNetwork.h"
#include "measurement/engine/RequestGate.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "platform/network/NetworkMonitor.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

class FakeNetworkTest : public MonitorFixture {
 protected:
  FakeNetworkTest() : MonitorFixture(6) {}

  // The two flags are sampled inside the completion, because they could read differently by the
  // time the test thread looks. Their defaults are the values the checks reject, so a field left
  // unset fails a check rather than passing it.
  struct Completion {
    std::optional<HTTPResponse> response;
    std::string body;
    std::optional<Error> error;
    bool onQueue = false;
    bool inProgressDuringCompletion = true;
  };

  // Returns the identifier the network gives the request, which is empty if the request was not
  // started. The completion writes through this, so a test drains the queue before it ends.
  std::string post(std::string_view url) {
    return network.postURL(
        url, {{"Content-Type", "application/x-protobuf"}}, {1, 2, 3}, queue, false,
        [this](const std::optional<HTTPResponse>& response, const std::vector<std::uint8_t>& body,
               const std::optional<Error>& error) {
          completions.push_back({response, std::string(body.begin(), body.end()), error,
                                 queue.isCurrent(), network.hasUploadInProgress()});
        });
  }
  // The queue is serial, so the empty block returns after the completions queued before it. That
  // ordering is what lets the test thread read completions without a lock.
  void drain() {
    queue.sync([] {});
  }

  // Declared before the network, so it is built first and destroyed after it.
  platform::SerialQueue queue{"worker", {&clock, &console}};
  FakeNetwork network;
  // Written on the queue only; read after drain().
  std::vector<Completion> completions;
};

TEST_F(FakeNetworkTest, AnswersEachStartedRequestOnceOnItsQueue) {
  FakeNetwork::Answer unavailable;
  unavailable.statusCode = 503;
  FakeNetwork::Answer done;
  done.statusCode = 204;
  done.headers = {{"ETag", "v1"}};
  done.body = {'o', 'k'};
  network.setAnswers("/a", {unavailable, done});
  // Without the hold the answer could run on the queue before the test reads hasUploadInProgress.
  network.holdCompletions(true);

  // The query plays no part in finding the answer: /a?x=1 and /a draw on one list, so the three
  // posts get 503, 204 and 204.
  auto first = post("https://upload.measurement.invalid/a?x=1");
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(network.hasUploadInProgress());
  EXPECT_EQ(network.releaseCompletions(), 1u);
  drain();
  network.holdCompletions(false);
  post("https://upload.measurement.invalid/a");
  drain();
  post("https://upload.measurement.invalid/a");  // the last answer repeats
  drain();

  ASSERT_EQ(completions.size(), 3u);
  EXPECT_EQ(completions[0].response->statusCode, 503);
  EXPECT_EQ(completions[1].response->statusCode, 204);
  // The answer was given as ETag and is asked for as etag, so the lookup has to ignore case.
  EXPECT_EQ(completions[1].response->header("etag"), "v1");
  EXPECT_EQ(completions[1].body, "ok");
  EXPECT_EQ(completions[2].response->statusCode, 204);
  for (const auto& completion : completions) {
    EXPECT_TRUE(completion.onQueue);
    EXPECT_FALSE(completion.inProgressDuringCompletion)
        << "cleared just before the completion runs";
  }
  EXPECT_FALSE(network.hasUploadInProgress());

  auto requests = network.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(requests[0].identifier, first);
}

// The empty identifier is the caller's one sign of a refused start, since no completion follows.
// The attempt is still recorded, with the same empty identifier.
TEST_F(FakeNetworkTest, RequestNotStartedNeverCompletes) {
  FakeNetwork::Answer refused;
  refused.notStarted = true;
  network.setAnswer("/a", refused);
  EXPECT_EQ(post("https://upload.measurement.invalid/a"), "");
  drain();
  EXPECT_TRUE(completions.empty());
  EXPECT_FALSE(network.hasUploadInProgress());
  ASSERT_EQ(network.requests().size(), 1u);
  EXPECT_EQ(network.requests()[0].identifier, "");
}

TEST_F(FakeNetworkTest, TransportErrorAnswersWithoutResponse) {
  FakeNetwork::Answer failed;
  failed.transportError = apmErrorWithCode(-1009, "The Internet connection appears to be offline.");
  network.setAnswer("/config/app/1:2:ios:3", failed);
  network.getURL("https://config.measurement.invalid/config/app/1:2:ios:3?platform=ios",
                 {{"If-None-Match", "e"}}, queue, false,
                 [this](const std::optional<HTTPResponse>& response,
                        const std::vector<std::uint8_t>&, const std::optional<Error>& error) {
                   // The flag is a literal here, not a sample: this test checks the error and the
                   // empty response, not the queue.
                   completions.push_back({response, {}, error, true});
                 });
  drain();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_FALSE(completions[0].response);
  ASSERT_TRUE(completions[0].error);
  EXPECT_EQ(completions[0].error->code, -1009);
  EXPECT_EQ(network.requests()[0].method, "GET");
}

TEST_F(FakeNetworkTest, ConnectivityChangesReachTheReachabilityDelegate) {
  std::atomic<int> changes = 0;
  network.setReachabilityDelegate([&] { ++changes; });
  // The fake starts connected, so this sets the value it already has and must not call the
  // delegate. The two real changes below, down and up, bring the count to 2.
  network.setNetworkConnected(true);
  EXPECT_EQ(changes, 0) << "no change";
  network.setNetworkConnected(false);
  EXPECT_FALSE(network.isNetworkConnected());
  network.setNetworkConnected(true);
  EXPECT_EQ(changes, 2);
  network.setReachabilityDelegate({});
  EXPECT_FALSE(network.hasReachabilityDelegate());
}

// The machine's network and the wrapped service must both be up; a host on
// this machine needs only the service. Every change of either reaches the
// delegate while one is set.
TEST(MonitoredNetworkTest, ReachableWhileTheMachineAndTheServiceAreUp) {
  auto machine = std::make_shared<platform::ManualNetworkMonitor>();
  auto inner = std::make_shared<FakeNetwork>();
  MonitoredNetwork remote(inner, machine, "upload.measurement.invalid");
  MonitoredNetwork local(inner, machine, "127.0.0.1");
  std::atomic<int> told = 0;
  // Both wrappers share the machine and the service, but one has a delegate, so a change is
  // counted once.
  remote.setReachabilityDelegate([&] { ++told; });
  EXPECT_TRUE(remote.isNetworkConnected());

  machine->setNetworkAvailable(false);
  EXPECT_FALSE(remote.isNetworkConnected());
  EXPECT_TRUE(local.isNetworkConnected());
  EXPECT_EQ(told, 1);
  machine->setNetworkAvailable(true);
  inner->setNetworkConnected(false);
  EXPECT_FALSE(remote.isNetworkConnected());
  EXPECT_FALSE(local.isNetworkConnected());
  // Machine down is 1, machine up is 2 and service down is 3.
  EXPECT_EQ(told, 3);
  remote.setReachabilityDelegate({});
  inner->setNetworkConnected(true);
  machine->setNetworkAvailable(false);
  EXPECT_EQ(told, 3);
}

// Once the stop is requested, a request's completion that starts the next
// (an upload answered as the process ends) is refused at once, and the
// host counts as unreachable, so nothing records a failure for it. The
// answered request left the gate once its completion had run.
TEST_F(FakeNetworkTest, AfterTheStopACompletionStartsNoRequest) {
  std::atomic<bool> stop = false;
  auto gate = std::make_shared<RequestGate>(platform::StopRequest([&] { return stop.load(); }));
  auto inner = std::make_shared<FakeNetwork>();
  MonitoredNetwork gated(inner, std::make_shared<platform::ManualNetworkMonitor>(), "upload.measurement.invalid", gate);
  std::vector<std::int64_t> logged;
  gated.setLoggerDelegate([&](std::int64_t, std::int64_t code, std::string_view, const LogContexts&) {
    logged.push_back(code);
  });
  // The first request must still be in flight when the stop is set, so that its completion runs
  // after it.
  inner->holdCompletions(true);
  // Tells two outcomes apart: no value means the completion did not run, an empty string means it
  // ran and its request was refused.
  std::optional<std::string> next;
  EXPECT_FALSE(gated.postURL("https://upload.measurement.invalid/a", {1}, queue, false,
                             [&](const auto&, const auto&, const auto&) {
                               next = gated.postURL("https://upload.measurement.invalid/a", {2}, queue, false,
                                                    [](const auto&, const auto&, const auto&) {});
                             })
                   .empty());
  EXPECT_EQ(gate->inFlight(), 1u);
  EXPECT_TRUE(gated.isNetworkConnected());
  stop = true;
  EXPECT_FALSE(gated.isNetworkConnected());
  inner->holdCompletions(false);
  inner->releaseCompletions();
  drain();
  EXPECT_EQ(next, "");
  // The refused request did not get as far as the wrapped service.
  EXPECT_EQ(inner->requests().size(), 1u);
  EXPECT_EQ(gate->inFlight(), 0u);
  EXPECT_EQ(logged, (std::vector<std::int64_t>{MonitoredNetwork::kLogRequestRefused}));
  EXPECT_TRUE(gate->finish(std::chrono::milliseconds(0)));
}

// The end without a stop: an answer in its first grace may start the next
// request, which the end waits for too; afterwards none starts. Once the
// stop is requested none starts, and a request never answered is waited for
// the grace only.
TEST(RequestGateTest, TheEndWaitsForWhatAnAnswerStartsAndNothingAfterTheStop) {
  std::atomic<bool> stop = false;
  RequestGate gate(platform::StopRequest([&] { return stop.load(); }));
  const auto first = gate.enter();
  ASSERT_TRUE(first);
  bool ended = false;
  // finish blocks while a request is in flight, so it needs a thread of its own.
  std::thread end([&] { ended = gate.finish(std::chrono::minutes(1)); });
  // The first is answered, and its completion starts the next.
  const auto second = gate.enter();
  // The second request entered before the first leaves, so the count goes 1, 2, 1. Were the order
  // reversed it would touch zero, and the waiting finish could return and close the gate between
  // the two.
  gate.leave(*first);
  ASSERT_TRUE(second);
  EXPECT_EQ(gate.inFlight(), 1u);
  gate.leave(*second);
  // The join also orders the write of the plain bool before the read below.
  end.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(gate.enter()) << "closed once the end is over";

  RequestGate stopped(platform::StopRequest([&] { return stop.load(); }));
  ASSERT_TRUE(stopped.enter());
  stop = true;
  EXPECT_FALSE(stopped.admits());
  EXPECT_FALSE(stopped.enter());
  // The request that entered is not left, so finish gives up after 100 ms and returns false.
  EXPECT_FALSE(stopped.finish(std::chrono::milliseconds(100)));
}

TEST(MonitoredNetworkTest, LoopbackHosts) {
  const struct {
    std::string_view host;
    bool loopback;
  } cases[] = {{"localhost", true},  {"127.0.0.1", true},    {"127.8.9.10", true},
               {"[::1]", true},      {"128.0.0.1", false},   {"10.0.0.1", false},
               {"127.0.0.1.example", false}, {"upload.measurement.invalid", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(FakeNetworkPaths, PathOfURL) {
  // Query and fragment are cut off, and a URL without a path yields "/", not an empty string.
  EXPECT_EQ(pathOfURL("https://h.invalid/a?x=1#f"), "/a");
  EXPECT_EQ(pathOfURL("https://h.invalid"), "/");
  EXPECT_EQ(pathOfURL("https://h.invalid/config/app/1:2?p=ios"), "/config/app/1:2");
  EXPECT_EQ(hostOfURL("https://user@h.invalid:8443/a"), "h.invalid");
  // The brackets stay on an IPv6 host, which is the form isLoopbackHost recognises. The port is
  // cut after them, not at the first colon.
  EXPECT_EQ(hostOfURL("https://[::1]:8443/a"), "[::1]");
  EXPECT_EQ(hostOfURL("no scheme"), "");
  EXPECT_EQ(MeasurementEndpoints{}.reachabilityHost(), "upload.measurement.invalid");
}

TEST_F(FakeNetworkTest, ServiceDiagnosticsReachTheMonitorAtMappedLevels) {
  // Levels outside 3 to 7, negative ones included, fall back to monitor level 3. Inside that range
  // 3 becomes 1 and 5 becomes 3, while 4, 6 and 7 stay as they are.
  const struct {
    std::int64_t networkLevel;
    std::int64_t monitorLevel;
  } levels[] = {{3, 1}, {4, 4}, {5, 3}, {6, 6}, {7, 7}, {0, 3}, {2, 3}, {8, 3}, {-1, 3}};
  for (const auto& level : levels) {
    EXPECT_EQ(monitorLevelForNetworkLogLevel(level.networkLevel), level.monitorLevel)
        << level.networkLevel;
  }

  network.setLoggerDelegate(logNetworkMessage);
  network.emitLog(3, 900001, "Network error");  // monitor level 1: an error
  network.emitLog(7, 900002, "Request sent");   // monitor level 7: debug
  EXPECT_EQ(printedText(900001), "Network error");
  auto lines = capture.lines();
  for (const auto& line : lines) {
    // The numeric code 900001 appears in the record behind the prefix I-MEA.
    if (line.record && line.record->code == "I-MEA900001") {
      EXPECT_EQ(line.record->level, platform::LogLevel::Error);
    }
  }
}

}  // namespace
}  // namespace measurement::testing
