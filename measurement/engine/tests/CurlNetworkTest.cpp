/*
 * Runs the libcurl network service against a local server and checks what each request hands to
 * its completion. A test files every completion under an integer tag, and `waitFor` blocks the
 * test thread until an outcome with that tag arrives. Completions run on the fixture's serial
 * queue, so the outcomes are shared between threads and guarded by one mutex. A count of
 * completions is final only after the service has shut down and the queue has then been flushed,
 * which is what `finish` does in that order.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/CurlNetwork.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "platform/httpserver/SelfSignedCertificate.h"
#include "measurement/foundation/testing/PeakMemory.h"

#include <curl/curl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::httpserver::LocalHTTPServer;
using platform::httpserver::SelfSignedCertificate;
using Answer = LocalHTTPServer::Answer;
using Scheme = LocalHTTPServer::Scheme;

// What one completion brought, and where it ran.
struct Outcome {
  std::optional<HTTPResponse> response;
  std::string body;
  std::optional<Error> error;
  // This default and the next are the opposite of what the tests expect, so a value that was never
  // filled in shows up as a failure.
  bool onQueue = false;
  bool inProgressInside = true;
};

class CurlNetworkTest : public MonitorFixture {
 protected:
  CurlNetworkTest() : MonitorFixture(6) {}

  // Each service gets its own options. An empty `caFile` leaves the choice to the system
  // authorities, and the default body limit is 32 << 20 bytes, or 32 MiB.
  std::unique_ptr<CurlNetwork> makeNetwork(const std::filesystem::path& caFile,
                                           std::size_t maxResponseBytes = 32u << 20) {
    CurlNetwork::Options options;
    options.caFile = caFile.string();
    options.maxResponseBytes = maxResponseBytes;
    return std::make_unique<CurlNetwork>(options);
  }

  // A completion that files its outcome under `tag`.
  NetworkCompletion record(CurlNetwork& network, int tag) {
    // Holds the service by reference and asks it for its state when the completion runs, so the
    // service must still exist then. The question is asked before the mutex is taken.
    return [this, &network, tag](const std::optional<HTTPResponse>& response,
                                 const std::vector<std::uint8_t>& body,
                                 const std::optional<Error>& error) {
      Outcome outcome{response, std::string(body.begin(), body.end()), error, queue.isCurrent(),
                      network.hasUploadInProgress()};
      std::lock_guard lock(mutex);
      outcomes.emplace_back(tag, std::move(outcome));
      arrived.notify_all();
    };
  }

  // The first outcome filed under `tag`, waiting for it with a generous
  // deadline.
  std::optional<Outcome> waitFor(int tag) {
    // The predicate is tested before the first wait, so an outcome that came early is found at
    // once. It is copied under the lock, which keeps it valid when the list later changes; after
    // 30 seconds without one the result is empty.
    std::unique_lock lock(mutex);
    std::optional<Outcome> found;
    arrived.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& [t, outcome] : outcomes) {
        if (t == tag) {
          found = outcome;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Meaningful as an exact count only after `finish`; before that a second completion could still
  // be on its way.
  std::size_t count(int tag) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(
        outcomes.begin(), outcomes.end(), [&](const auto& entry) { return entry.first == tag; }));
  }
  std::size_t total() {
    std::lock_guard lock(mutex);
    return outcomes.size();
  }

  // After the network's thread is gone, every completion it will ever post
  // has been posted: the queue then runs them.
  void finish(CurlNetwork& network) {
    // In the other order, a completion posted during the shutdown could run after the flush and
    // escape the checks.
    network.shutdown();
    queue.sync([] {});
  }

  platform::SerialQueue queue{"network-completions", {&clock, &console}};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<int, Outcome>> outcomes;
};

// A port on which nothing listens for as long as this lives: bound but not
// listening, the kernel refuses connections to it.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one, and the call below reads
    // back which. No `listen` follows, and that is what makes connections fail.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing gives the port back to the system, where another process may listen on it, so this
  // object must outlive the requests sent to it.
  ~RefusingPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(CurlNetworkTest, EachServerBehaviourEndsInExactlyOneCompletion) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the connection is refused
    double timeout;
    int status;  // 0: no response
    bool error;
    std::string body;
  };
  // An HTTP status of any kind here is a response and not an error: 404 and 500 come back without
  // one. Errors stand for failed transfers. The cut body has both, since the status 200 and the
  // first 4 of 10 bytes arrived before the connection ended, leaving `0123`.
  const Case cases[] = {
      {"200 with body", Answer::withStatus(200, "accepted"), 30, 200, false, "accepted"},
      {"204", Answer::withStatus(204), 30, 204, false, ""},
      {"304", Answer::withStatus(304), 30, 304, false, ""},
      {"404", Answer::withStatus(404, "none"), 30, 404, false, "none"},
      {"500", Answer::withStatus(500), 30, 500, false, ""},
      {"503", Answer::withStatus(503), 30, 503, false, ""},
      {"429", Answer::withStatus(429), 30, 429, false, ""},
      {"hang past the time-out", Answer::hang(), 1, 0, true, ""},
      {"reset after the request", Answer::reset(), 30, 0, true, ""},
      {"body cut short", Answer::cutBody("0123456789", 4), 30, 200, true, "0123"},
      {"refused", std::nullopt, 30, 0, true, ""},
  };
  // Runs the whole table over both schemes, each with its own server and service.
  for (const Scheme scheme : {Scheme::https, Scheme::http}) {
    SCOPED_TRACE(scheme == Scheme::https ? "https" : "http");
    LocalHTTPServer server(scheme);
    RefusingPort refusing;
    auto network = makeNetwork(server.caFile());
    int tag = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // A path per row keeps the server's answers apart, and the number in it doubles as the tag.
      const std::string path = "/case" + std::to_string(++tag);
      std::string url = server.url(path);
      if (c.answer) {
        server.setAnswer(path, *c.answer);
      } else {
        url = (scheme == Scheme::https ? "https" : "http") + std::string("://127.0.0.1:") +
              std::to_string(refusing.port()) + path;
      }
      // One row uses 1 second so that the hanging answer fails soon; the interval is set again for
      // each row, as the service is shared by them.
      network->setTimeoutInterval(c.timeout);
      EXPECT_FALSE(network->postURL(url, {1, 2, 3}, queue, false, record(*network, tag)).empty());
      auto outcome = waitFor(tag);
      ASSERT_TRUE(outcome);
      EXPECT_TRUE(outcome->onQueue);
      // The request must already count as ended when its completion runs, so that code in the
      // completion sees the service as idle.
      EXPECT_FALSE(outcome->inProgressInside);
      EXPECT_EQ(outcome->response ? outcome->response->statusCode : 0, c.status);
      EXPECT_EQ(outcome->error.has_value(), c.error);
      if (outcome->error) {
        EXPECT_EQ(outcome->error->domain, CurlNetwork::kErrorDomain);
      }
      EXPECT_EQ(outcome->body, c.body);
    }
    finish(*network);
    // Checked after `finish`, so a completion that came twice would be counted as 2 here.
    for (int t = 1; t <= tag; ++t) EXPECT_EQ(count(t), 1u) << "case " << t;
    std::lock_guard lock(mutex);
    // Tags start at 1 again for the next scheme; old outcomes would satisfy its waits at once.
    outcomes.clear();
  }
}

TEST_F(CurlNetworkTest, HeadersAndBodiesArriveUnchangedBothWays) {
  LocalHTTPServer server;
  std::string sent(70'000, '\0');
  // 131 is odd, so the pattern passes through all 256 byte values before it repeats: 0, 131, 6 and
  // so on. Zero bytes and line ends are among them, which would expose text handling on the way.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 % 256);
  std::string answered = sent.substr(0, 5000);
  Answer upload = Answer::withStatus(200, answered);
  upload.headers = {{"ETag", "\"v7\""}, {"Content-Type", "application/x-protobuf"}};
  server.setAnswer("/a", upload);
  // Set for the path alone, while the request below adds a query; the server matches without it.
  server.setAnswer("/config/app/1:123:ios:abc", Answer::withStatus(304));
  auto network = makeNetwork(server.caFile());

  network->postURL(server.url("/a?x=1"),
                   {{"Content-Type", "application/x-protobuf"}, {"X-Trace", "a b,c"}},
                   std::vector<std::uint8_t>(sent.begin(), sent.end()), queue, false,
                   record(*network, 1));
  auto posted = waitFor(1);
  ASSERT_TRUE(posted && posted->response);
  EXPECT_FALSE(posted->error);
  EXPECT_EQ(posted->body, answered);
  // Looked up in another case than the server sent, because header names do not depend on case.
  EXPECT_EQ(posted->response->header("etag"), "\"v7\"");
  EXPECT_EQ(posted->response->header("CONTENT-TYPE"), "application/x-protobuf");
  EXPECT_EQ(posted->response->expectedContentLength, 5000);

  network->getURL(server.url("/config/app/1:123:ios:abc?platform=ios"),
                  {{"If-None-Match", "\"etag-1\""},
                   {"If-Modified-Since", "Sat, 12 Dec 2026 10:00:00 GMT"}},
                  queue, false, record(*network, 2));
  auto fetched = waitFor(2);
  ASSERT_TRUE(fetched && fetched->response);
  EXPECT_EQ(fetched->response->statusCode, 304);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/a?x=1");
  EXPECT_EQ(requests[0].body, sent);
  EXPECT_EQ(requests[0].header("content-type"), "application/x-protobuf");
  EXPECT_EQ(requests[0].header("X-Trace"), "a b,c");
  EXPECT_FALSE(requests[0].header("Expect")) << "no wait for 100 Continue";
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/config/app/1:123:ios:abc");
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"etag-1\"");
  EXPECT_EQ(requests[1].header("If-Modified-Since"), "Sat, 12 Dec 2026 10:00:00 GMT");
  // The remote port is the client's end of the connection. A second connection open beside the
  // first would have a different one.
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort) << "the connection is reused";
}

// The upload names no type: its bytes go as binary, not as a form, which
// servers parse and limit (the local one refuses a form over 8 KiB).
TEST_F(CurlNetworkTest, ABodyWithoutATypeIsSentAsBinary) {
  LocalHTTPServer server;
  server.setAnswer("/a", Answer::withStatus(204));
  auto network = makeNetwork(server.caFile());
  // 20,000 bytes exceed the 8 KiB limit for forms, so the upload would be refused if it were sent
  // under libcurl's default type for a POST, which is a form. As form data, each `&` would also
  // separate fields.
  const std::vector<std::uint8_t> sent(20'000, 0x26);  // '&'
  network->postURL(server.url("/a"), {}, sent, queue, false, record(*network, 1));
  auto posted = waitFor(1);
  ASSERT_TRUE(posted && posted->response);
  EXPECT_EQ(posted->response->statusCode, 204);
  auto requests = server.requests("/a");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[0].body, std::string(sent.begin(), sent.end()));
}

TEST_F(CurlNetworkTest, HttpsFailsWithoutTheServersAuthority) {
  LocalHTTPServer server;
  server.setAnswer("/a", Answer::withStatus(200, "accepted"));
  platform::TemporaryDirectory other;
  // A well-formed certificate, but not the one the server presents, so the failure comes from
  // trust and not from an unreadable file.
  SelfSignedCertificate::make().writeCertificate(other.path() / "other.pem");
  const std::filesystem::path authorities[] = {other.path() / "other.pem", ""};
  int tag = 0;
  for (const auto& authority : authorities) {
    SCOPED_TRACE(authority.empty() ? "system authorities" : "another authority");
    auto network = makeNetwork(authority);
    network->postURL(server.url("/a"), {1}, queue, false, record(*network, ++tag));
    auto outcome = waitFor(tag);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->response);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, CURLE_PEER_FAILED_VERIFICATION);
  }
  // Verification fails during the TLS handshake, before any HTTP is sent, so the server has not
  // seen even one request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlNetworkTest, ACompletionCanStartTheNextRequest) {
  LocalHTTPServer server;
  // The answers are given in turn: the first request gets 503 and the one started from its
  // completion gets 200.
  server.setAnswers("/a", {Answer::withStatus(503), Answer::withStatus(200, "second")});
  auto network = makeNetwork(server.caFile());
  std::string nextIdentifier;
  // Made outside the first completion and captured there by reference; it must stay alive until
  // that completion has run, which the wait below ensures.
  auto second = record(*network, 2);
  network->postURL(server.url("/a"), {1}, queue, false,
                   [&, first = record(*network, 1)](const auto& response, const auto& body,
                                                    const auto& error) {
                     first(response, body, error);
                     nextIdentifier =
                         network->postURL(server.url("/a"), {2}, queue, false, second);
                   });
  auto outcome = waitFor(2);
  ASSERT_TRUE(outcome && outcome->response);
  EXPECT_EQ(outcome->response->statusCode, 200);
  EXPECT_EQ(outcome->body, "second");
  EXPECT_FALSE(outcome->inProgressInside);
  // Read on the queue because the first completion writes the identifier there. The queue is
  // serial, so the write is finished before this block runs.
  queue.sync([&] { EXPECT_FALSE(nextIdentifier.empty()); });
  ASSERT_EQ(server.requests("/a").size(), 2u);
  EXPECT_EQ(server.requests("/a")[1].number, 2u);
}

TEST_F(CurlNetworkTest, ARequestThatCannotStartAnswersNoIdentifierAndNeverCompletes) {
  LocalHTTPServer server;
  auto network = makeNetwork(server.caFile());
  std::vector<std::pair<int, std::int64_t>> logged;
  network->setLoggerDelegate([&](std::int64_t level, std::int64_t code, std::string_view,
                                 const LogContexts&) { logged.emplace_back(level, code); });
  // Covers an empty address, text that is no address, two schemes other than HTTP and an address
  // without a host. None may reach libcurl as a transfer, not even the schemes it can handle.
  const std::string urls[] = {"", "not a url", "ftp://127.0.0.1/a", "file:///etc/passwd",
                              "https://"};
  int tag = 0;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(network->postURL(url, {1}, queue, false, record(*network, ++tag)), "");
  }
  // A line break inside a header value would end the line and let the rest pass as a header of its
  // own, so the request is refused. The next one tries the same in a header name.
  EXPECT_EQ(network->getURL(server.url("/a"), {{"X-Bad", "a\r\nInjected: 1"}}, queue, false,
                            record(*network, ++tag)),
            "");
  EXPECT_EQ(network->getURL(server.url("/a"), {{"Bad\nName", "a"}}, queue, false,
                            record(*network, ++tag)),
            "");
  EXPECT_FALSE(network->hasUploadInProgress());
  finish(*network);
  EXPECT_EQ(network->postURL(server.url("/a"), {1}, queue, false, record(*network, ++tag)), "")
      << "shut down";
  // Flushes the queue once more, because the request after the shutdown could wrongly have posted
  // a completion.
  queue.sync([] {});
  EXPECT_EQ(total(), 0u);
  EXPECT_TRUE(server.requests().empty());
  // Each refusal is logged exactly once: five addresses, two headers and one request after the
  // shutdown make 8.
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(tag));
  for (const auto& [level, code] : logged) {
    EXPECT_EQ(level, 3);
    EXPECT_EQ(code, CurlNetwork::kLogRequestNotStarted);
  }
}

// A host under ".invalid" never resolves: the request fails at once, as a
// failed lookup does, with no transfer started and so no query sent.
TEST_F(CurlNetworkTest, AnInvalidHostFailsAtOnceAsAFailedLookupWithoutOne) {
  auto network = makeNetwork({});
  // The start of a request is logged only in debug mode. Without this, the later check that no
  // start was logged would pass even if a transfer had begun.
  network->setIsDebugModeEnabled(true);
  std::vector<std::int64_t> logged;
  network->setLoggerDelegate([&](std::int64_t, std::int64_t code, std::string_view, const LogContexts&) {
    logged.push_back(code);
  });
  // The host is recognised in upper case, with a final dot, and between user information and a
  // port. The error names the host as it was written, without user or port.
  const struct {
    const char* url;
    const char* host;
  } cases[] = {{"https://upload.measurement.invalid/a", "upload.measurement.invalid"},
               {"http://INVALID./x", "INVALID."},
               {"https://user@a.b.Invalid:8443/c?d", "a.b.Invalid"},
               {"HTTPS://x.invalid/a", "x.invalid"}};
  int tag = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    EXPECT_FALSE(network->postURL(test.url, {1}, queue, false, record(*network, ++tag)).empty());
    // False right after the call, since nothing was transferred. The caller still gets an
    // identifier and, later, a completion on its queue like that of any other request.
    EXPECT_FALSE(network->hasUploadInProgress());
    const auto outcome = waitFor(tag);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->onQueue);
    EXPECT_FALSE(outcome->response);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, CURLE_COULDNT_RESOLVE_HOST);
    EXPECT_EQ(outcome->error->description, std::string("Could not resolve host: ") + test.host);
  }
  EXPECT_EQ(std::count(logged.begin(), logged.end(), CurlNetwork::kLogRequestStarted), 0);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), CurlNetwork::kLogRequestFailed), tag);
  finish(*network);
  EXPECT_EQ(total(), static_cast<std::size_t>(tag));
}

TEST_F(CurlNetworkTest, ShutdownEndsARequestInFlightOnceWithAnError) {
  LocalHTTPServer server;
  server.setAnswer("/a", Answer::hang());
  auto network = makeNetwork(server.caFile());
  EXPECT_FALSE(network->postURL(server.url("/a"), {1}, queue, false, record(*network, 1)).empty());
  // Waits until the server has the request, so that the shutdown meets a transfer under way and
  // not one still to be started.
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_TRUE(network->hasUploadInProgress());
  // Shutdown still delivers the completion, with a cancellation error, whereas destroying the
  // service without it drops the completion, as the next test shows.
  finish(*network);
  ASSERT_EQ(count(1), 1u);
  auto outcome = waitFor(1);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->code, CurlNetwork::kErrorCancelled);
  EXPECT_FALSE(outcome->inProgressInside);
  network->shutdown();  // again: nothing more happens
  queue.sync([] {});
  EXPECT_EQ(total(), 1u);
}

TEST_F(CurlNetworkTest, DestroyingTheServiceInFlightDropsTheCompletion) {
  LocalHTTPServer server;
  server.setAnswer("/a", Answer::hang());
  auto network = makeNetwork(server.caFile());
  // The completion owns a resource: it must be released, not leaked.
  auto owned = std::make_shared<int>(1);
  // Taken before the pointer is moved into the completion. From then on the completion holds the
  // only strong reference, so the watch expires exactly when the completion is destroyed.
  std::weak_ptr<int> watch = owned;
  network->postURL(server.url("/a"), {1}, queue, false,
                   [owned = std::move(owned), completion = record(*network, 1)](
                       const auto& response, const auto& body, const auto& error) {
                     completion(response, body, error);
                   });
  ASSERT_TRUE(server.waitForRequests(1));
  network.reset();
  // Gives a completion that was posted by mistake the chance to run before the count is checked.
  queue.sync([] {});
  EXPECT_EQ(total(), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST_F(CurlNetworkTest, AnOversizedBodyFailsTheTransferButKeepsTheStatus) {
  LocalHTTPServer server;
  server.setAnswer("/a", Answer::withStatus(200, std::string(4096, 'x')));
  // The body of 4096 bytes is four times the limit of 1024 set here.
  auto network = makeNetwork(server.caFile(), 1024);
  network->postURL(server.url("/a"), {1}, queue, false, record(*network, 1));
  auto outcome = waitFor(1);
  ASSERT_TRUE(outcome && outcome->response);
  EXPECT_EQ(outcome->response->statusCode, 200);
  ASSERT_TRUE(outcome->error);
  // libcurl reports this code when the code that receives the body refuses data. The status line
  // had arrived before that, so the response is still handed over.
  EXPECT_EQ(outcome->error->code, CURLE_WRITE_ERROR);
}

// An answer longer than the request keeps ends at its head: the request
// completes as answered, holding only the head, and the rest is never read,
// so an answer that never ends holds the request no longer.
TEST_F(CurlNetworkTest, ALongOrEndlessAnswerEndsAtItsKeptHead) {
  // 100 MiB answered against 64 KiB kept. The gap is wide enough for the memory check below to
  // tell a body that was read in full from one that was cut off.
  constexpr std::size_t kAnswerBytes = 100u << 20;
  constexpr std::size_t kKeptBytes = 64 * 1024;
  const struct {
    std::string_view name;
    Answer answer;
    std::int64_t expectedContentLength;
  } cases[] = {
      {"long", Answer::generated(kAnswerBytes), static_cast<std::int64_t>(kAnswerBytes)},
      {"endless", Answer::endless(), -1},
  };
  LocalHTTPServer server(Scheme::http);
  auto network = makeNetwork(server.caFile());
  int tag = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setAnswer("/a", c.answer);
    // Starts the peak afresh for each case, so that the second is not measured against memory used
    // by the first.
    resetPeakResident();
    const std::int64_t baseline = peakResidentKiB();
    // This limit belongs to the one request and ends it without an error, unlike the limit of the
    // service, which makes the transfer fail.
    network->postURL(server.url("/a"), {}, {1}, queue, false,
                     DULNetwork::AnswerBodyLimit{kKeptBytes, true}, record(*network, ++tag));
    auto outcome = waitFor(tag);
    ASSERT_TRUE(outcome && outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 200);
    EXPECT_FALSE(outcome->error) << outcome->error->debugDescription();
    // Reports the length the server announced, 104,857,600 in the first case, and not the 65,536
    // bytes kept. The endless answer announces none, which gives -1.
    EXPECT_EQ(outcome->response->expectedContentLength, c.expectedContentLength);
    EXPECT_EQ(outcome->body.size(), kKeptBytes);
    // The peak is in KiB, so the bound is 16 MiB: room for ordinary buffers, but far below the 100
    // MiB answer.
    EXPECT_LT(peakResidentKiB() - baseline, 16 * 1024) << "memory grew with the answer";
  }
}

TEST_F(CurlNetworkTest, ConnectivityAndDiagnosticsReachTheDelegates) {
  LocalHTTPServer server;
  server.setAnswers("/a", {Answer::withStatus(200), Answer::reset()});
  auto network = makeNetwork(server.caFile());
  int told = 0;
  // The delegate is told of changes only. The service starts connected, so setting true does
  // nothing, the first false counts 1 and the repeated false adds nothing. The last change comes
  // after the delegate was removed, and the total stays 1.
  network->setReachabilityDelegate([&] { ++told; });
  EXPECT_TRUE(network->isNetworkConnected());
  network->setNetworkConnected(true);
  network->setNetworkConnected(false);
  network->setNetworkConnected(false);
  EXPECT_FALSE(network->isNetworkConnected());
  network->setReachabilityDelegate({});
  network->setNetworkConnected(true);
  EXPECT_EQ(told, 1);

  std::mutex logMutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> logged;
  network->setLoggerDelegate(
      [&](std::int64_t level, std::int64_t code, std::string_view, const LogContexts&) {
        // Locked because the service may log from a thread other than the test's.
        std::lock_guard lock(logMutex);
        logged.emplace_back(level, code);
      });
  network->setIsDebugModeEnabled(true);
  network->postURL(server.url("/a"), {1}, queue, false, record(*network, 1));
  ASSERT_TRUE(waitFor(1));
  // Switched off between the requests, so the second one leaves no start entry; its failure is
  // logged all the same, at level 4 instead of 7.
  network->setIsDebugModeEnabled(false);
  network->postURL(server.url("/a"), {1}, queue, false, record(*network, 2));
  ASSERT_TRUE(waitFor(2));
  // Ends the service before the log is compared, so no late entry can be missed or added during
  // the comparison.
  finish(*network);
  std::lock_guard lock(logMutex);
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {7, CurlNetwork::kLogRequestStarted},
      {7, CurlNetwork::kLogRequestFinished},
      {4, CurlNetwork::kLogRequestFailed}};
  EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace measurement::testing
