#pragma once

#include "measurement/foundation/Error.h"
#include "measurement/foundation/LogContext.h"
#include "platform/network/HTTPHeaders.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class DispatchQueue;
}

namespace measurement {

// HTTP statuses the measurement component tells apart.
inline constexpr int kDULNetworkHTTPStatusOK = 200;
inline constexpr int kDULNetworkHTTPStatusNoContent = 204;
inline constexpr int kDULNetworkHTTPStatusCodeNotModified = 304;
inline constexpr int kDULNetworkHTTPStatusCodeNotFound = 404;
// The service refuses traffic for now ("Too Many Requests").
inline constexpr int kDULNetworkHTTPStatusCodeCannotAcceptTraffic = 429;
inline constexpr int kDULNetworkHTTPStatusCodeUnavailable = 503;

using platform::network::HTTPHeaders;
using platform::network::headerNamesEqual;
using platform::network::headerValue;

struct HTTPResponse {
  int statusCode = 0;
  HTTPHeaders headers;
  // The body's announced length; -1 when unknown.
  std::int64_t expectedContentLength = -1;

  // A header's value, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// A request's answer: the response (none when the request failed before
// one arrived), the body and the transport error, if any.
using NetworkCompletion =
    std::function<void(const std::optional<HTTPResponse>& response,
                       const std::vector<std::uint8_t>& body, const std::optional<Error>& error)>;

// The HTTPS service of the measurement component. A started request
// completes exactly once, on the queue it was given, unless the service is
// destroyed first (it may then drop the completion); a request the service
// could not start answers an empty session identifier and never completes.
// Thread-safe.
class DULNetwork {
 public:
  // Receives the service's own diagnostics with its log levels.
  using LoggerDelegate = std::function<void(std::int64_t level, std::int64_t messageCode,
                                            std::string_view message, const LogContexts& contexts)>;
  // Told when the reachability of the service's host changes.
  using ReachabilityDelegate = std::function<void()>;

  virtual ~DULNetwork() = default;

  // Whether the service's host can be reached now.
  virtual bool isNetworkConnected() = 0;
  // Whether a started request has not completed yet; cleared just before
  // its completion runs.
  virtual bool hasUploadInProgress() = 0;

  // An empty delegate clears it.
  virtual void setReachabilityDelegate(ReachabilityDelegate delegate) = 0;
  virtual void setLoggerDelegate(LoggerDelegate delegate) = 0;
  virtual void setIsDebugModeEnabled(bool enabled) = 0;
  // Time-out of the requests started from now on.
  virtual void setTimeoutInterval(double seconds) = 0;

  // HTTPS POST and GET. The queue must outlive the request. Answers the
  // session identifier; empty when nothing was started.
  virtual std::string postURL(std::string_view url, const HTTPHeaders& headers,
                              std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                              bool usingBackgroundSession, NetworkCompletion completion) = 0;
  std::string postURL(std::string_view url, std::vector<std::uint8_t> payload,
                      platform::DispatchQueue& queue, bool usingBackgroundSession,
                      NetworkCompletion completion) {
    return postURL(url, {}, std::move(payload), queue, usingBackgroundSession,
                   std::move(completion));
  }
  virtual std::string getURL(std::string_view url, const HTTPHeaders& headers,
                             platform::DispatchQueue& queue, bool usingBackgroundSession,
                             NetworkCompletion completion) = 0;

  // How much of an answer's body a request keeps. Past `maxBodyBytes` the
  // transfer ends and the request completes as answered, with the head kept
  // (`discardRest`: the rest is never read), or the transfer fails.
  struct AnswerBodyLimit {
    std::size_t maxBodyBytes = 0;
    bool discardRest = false;
  };
  // A POST that keeps no more of its answer than `limit` allows. A service
  // that keeps no answers beyond its own cap may ignore the limit.
  virtual std::string postURL(std::string_view url, const HTTPHeaders& headers,
                              std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                              bool usingBackgroundSession, const AnswerBodyLimit& limit,
                              NetworkCompletion completion) {
    (void)limit;
    return postURL(url, headers, std::move(payload), queue, usingBackgroundSession,
                   std::move(completion));
  }

  // The platform's wake-up for a background session's events; `completion`
  // runs once they are handled.
  virtual void handleEventsForBackgroundURLSessionID(std::string_view identifier,
                                                     std::function<void()> completion) = 0;

  // The end of the process: ends the requests in flight (their completions
  // report the failure) and refuses new ones. Nothing for a service without
  // requests of its own.
  virtual void shutdown() {}
};

// The monitor level of one of the network service's log levels: 3 → 1,
// 4 → 4, 5 → 3, 6 → 6, 7 → 7, any other → 3.
std::int64_t monitorLevelForNetworkLogLevel(std::int64_t level);
// Logs one of the network service's messages through the current monitor at
// the mapped level, code and contexts unchanged: the delegate the
// measurement controller gives the service.
void logNetworkMessage(std::int64_t level, std::int64_t messageCode, std::string_view message,
                       const LogContexts& contexts = {});

}  // namespace measurement
