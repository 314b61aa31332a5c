#pragma once

#include "measurement/engine/DULNetwork.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace measurement {

// A network service that hands every request to another one and keeps each
// exchange: what was asked and what came back. Programs and tests use it to
// report what a run sent and to wait until every request it started has
// been answered and its completion has run. Thread-safe.
class RecordingNetwork final : public DULNetwork {
 public:
  struct Exchange {
    std::string method;  // "POST" or "GET"
    std::string url;
    std::vector<std::uint8_t> requestBody;
    bool started = false;
    bool completed = false;
    // Set once completed: the response's status (0 when none arrived), the
    // body and the transport error.
    int status = 0;
    std::vector<std::uint8_t> responseBody;
    std::optional<Error> error;
  };

  explicit RecordingNetwork(std::shared_ptr<DULNetwork> inner);

  DULNetwork& inner() { return *inner_; }
  std::vector<Exchange> exchanges() const;
  // Started requests whose completion has not finished running.
  std::size_t unfinished() const;
  // Waits until every started request's completion has run, at most
  // `deadline`; answers whether they all did.
  bool waitUntilFinished(std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;

  bool isNetworkConnected() override { return inner_->isNetworkConnected(); }
  bool hasUploadInProgress() override { return inner_->hasUploadInProgress(); }
  void shutdown() override { inner_->shutdown(); }
  void setReachabilityDelegate(ReachabilityDelegate delegate) override {
    inner_->setReachabilityDelegate(std::move(delegate));
  }
  void setLoggerDelegate(LoggerDelegate delegate) override {
    inner_->setLoggerDelegate(std::move(delegate));
  }
  void setIsDebugModeEnabled(bool enabled) override { inner_->setIsDebugModeEnabled(enabled); }
  void setTimeoutInterval(double seconds) override { inner_->setTimeoutInterval(seconds); }
  using DULNetwork::postURL;
  std::string postURL(std::string_view url, const HTTPHeaders& headers,
                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                      bool usingBackgroundSession, NetworkCompletion completion) override;
  std::string postURL(std::string_view url, const HTTPHeaders& headers,
                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                      bool usingBackgroundSession, const AnswerBodyLimit& limit,
                      NetworkCompletion completion) override;
  std::string getURL(std::string_view url, const HTTPHeaders& headers,
                     platform::DispatchQueue& queue, bool usingBackgroundSession,
                     NetworkCompletion completion) override;
  void handleEventsForBackgroundURLSessionID(std::string_view identifier,
                                             std::function<void()> completion) override {
    inner_->handleEventsForBackgroundURLSessionID(identifier, std::move(completion));
  }

 private:
  // Shared with the completions, which may run after the service is gone.
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable finished;
    std::vector<Exchange> exchanges;
    std::size_t unfinished = 0;
  };

  // Records the request, lets `start` begin it with a completion that
  // records the answer, and notes whether it started.
  template <class Start>
  std::string record(std::string method, std::string_view url,
                     const std::vector<std::uint8_t>& body, NetworkCompletion completion,
                     Start&& start);

  const std::shared_ptr<DULNetwork> inner_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace measurement
