#pragma once

#include "measurement/engine/DULNetwork.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

// A network service that answers from a script instead of the wire, for
// tests. Requests are recorded; each is answered by the next scripted
// answer for its URL's path (the last one repeats; 200 with an empty body
// when nothing is scripted). A started request's completion runs exactly
// once, on the queue it was given, right after the request (or, while
// completions are held, when the test releases them); "in progress" is
// cleared just before it runs. A request scripted as not started answers an
// empty identifier and never completes. Thread-safe.
class FakeNetwork final : public DULNetwork {
 public:
  struct Answer {
    int statusCode = kDULNetworkHTTPStatusOK;
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;
    // Set: the request fails without a response.
    std::optional<Error> transportError;
    // With a transport error: the status and headers arrived before the
    // transfer failed (a body cut short), so both are answered.
    bool responseBeforeError = false;
    // The service does not start the request.
    bool notStarted = false;
  };

  struct Request {
    std::string method;  // "POST" or "GET"
    std::string url;
    HTTPHeaders headers;
    std::vector<std::uint8_t> body;
    bool usingBackgroundSession = false;
    double timeout = 0;
    // Empty when the request was not started.
    std::string identifier;
  };

  // Answers for requests to `path` ("/a", "/config/app/1:123:ios:abc"), used
  // in order.
  void setAnswers(std::string path, std::vector<Answer> answers);
  void setAnswer(std::string path, Answer answer) {
    setAnswers(std::move(path), {std::move(answer)});
  }

  // Changing the connectivity tells the reachability delegate, on the
  // caller's thread.
  void setNetworkConnected(bool connected);

  // While held, completions wait until released; releasing queues them on
  // their queues in request order and answers how many there were.
  void holdCompletions(bool hold);
  std::size_t releaseCompletions();

  std::vector<Request> requests() const;
  bool isDebugModeEnabled() const;
  bool hasReachabilityDelegate() const;
  // Sends a diagnostic through the logger delegate, as the real service
  // would.
  void emitLog(std::int64_t level, std::int64_t messageCode, std::string_view message);

  bool isNetworkConnected() override;
  bool hasUploadInProgress() override;
  void setReachabilityDelegate(ReachabilityDelegate delegate) override;
  void setLoggerDelegate(LoggerDelegate delegate) override;
  void setIsDebugModeEnabled(bool enabled) override;
  void setTimeoutInterval(double seconds) override;
  using DULNetwork::postURL;
  std::string postURL(std::string_view url, const HTTPHeaders& headers,
                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                      bool usingBackgroundSession, NetworkCompletion completion) override;
  std::string getURL(std::string_view url, const HTTPHeaders& headers,
                     platform::DispatchQueue& queue, bool usingBackgroundSession,
                     NetworkCompletion completion) override;
  void handleEventsForBackgroundURLSessionID(std::string_view identifier,
                                             std::function<void()> completion) override;

 private:
  struct Pending {
    platform::DispatchQueue* queue;
    std::function<void()> deliver;
  };

  std::string start(std::string method, std::string_view url, const HTTPHeaders& headers,
                    std::vector<std::uint8_t> body, platform::DispatchQueue& queue,
                    bool usingBackgroundSession, NetworkCompletion completion);
  Answer nextAnswer(const std::string& path);
  void deliver(Pending pending);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>, std::less<>> answers_;
  std::vector<Request> requests_;
  std::vector<Pending> held_;
  bool holding_ = false;
  bool connected_ = true;
  bool debugMode_ = false;
  double timeout_ = 60;
  std::shared_ptr<std::atomic<std::size_t>> inFlight_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t nextIdentifier_ = 1;
  ReachabilityDelegate reachabilityDelegate_;
  LoggerDelegate loggerDelegate_;
};

// The path of an absolute URL, without query or fragment ("/" when empty).
std::string pathOfURL(std::string_view url);

}  // namespace measurement::testing
