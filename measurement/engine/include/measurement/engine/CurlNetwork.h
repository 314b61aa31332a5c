#pragma once

#include "measurement/engine/DULNetwork.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace measurement {

// The network service over libcurl. One thread of its own drives every
// transfer, so connections and TLS sessions to the same host are reused.
// Completions are posted to the queue each request names.
//
// A started request completes exactly once, with an error whenever the
// transfer failed (timeout, refused or reset connection, cut body, failed
// verification) and with the response whenever its status line arrived, even
// if the transfer failed afterwards. `shutdown()` ends the requests in flight
// with a cancellation error. Destroying the service without `shutdown()`
// drops the completions of requests still in flight instead of running
// them, since the queues they named may already be gone.
//
// Only "http" and "https" URLs are accepted; TLS peers are always verified.
// Thread-safe.
class CurlNetwork final : public DULNetwork {
 public:
  // The error domain of failed transfers; the code is libcurl's result code,
  // or one of the codes below.
  static constexpr std::string_view kErrorDomain = "CurlNetworkErrorDomain";
  // The service shut down with the request in flight.
  static constexpr std::int64_t kErrorCancelled = -1;

  // The service's own diagnostics (logger delegate codes).
  static constexpr std::int64_t kLogRequestStarted = 901001;
  static constexpr std::int64_t kLogRequestFinished = 901002;
  static constexpr std::int64_t kLogRequestFailed = 901003;
  static constexpr std::int64_t kLogRequestNotStarted = 901004;

  struct Options {
    // A PEM file of the authorities that TLS peers must chain to; empty:
    // the system's.
    std::string caFile;
    // Time allowed to connect, within the transfer time-out.
    double connectTimeoutSeconds = 15;
    // Time-out of a whole transfer until `setTimeoutInterval` says otherwise.
    double timeoutSeconds = 60;
    // A longer response body fails the transfer rather than filling memory,
    // unless the request gives a limit of its own.
    std::size_t maxResponseBytes = 32u << 20;
  };

  explicit CurlNetwork(Options options);
  ~CurlNetwork() override;
  CurlNetwork(const CurlNetwork&) = delete;
  CurlNetwork& operator=(const CurlNetwork&) = delete;

  // The host tells the service whether the network is up (connected at
  // first); a change tells the reachability delegate, on the caller's
  // thread.
  void setNetworkConnected(bool connected);

  // Ends every request in flight with `kErrorCancelled` and refuses new
  // ones. Idempotent; not to be called from the logger delegate, which runs
  // on the network thread.
  void shutdown() override;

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
  std::string postURL(std::string_view url, const HTTPHeaders& headers,
                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                      bool usingBackgroundSession, const AnswerBodyLimit& limit,
                      NetworkCompletion completion) override;
  std::string getURL(std::string_view url, const HTTPHeaders& headers,
                     platform::DispatchQueue& queue, bool usingBackgroundSession,
                     NetworkCompletion completion) override;
  // There are no background sessions here: runs `completion` at once.
  void handleEventsForBackgroundURLSessionID(std::string_view identifier,
                                             std::function<void()> completion) override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace measurement
