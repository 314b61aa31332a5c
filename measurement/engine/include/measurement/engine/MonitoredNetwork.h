#pragma once

#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/RequestGate.h"

#include "platform/network/NetworkMonitor.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace measurement {

// A network service whose host counts as reachable only while both the
// service it wraps and the machine's network monitor say so; a loopback
// host needs no network and follows the wrapped service alone. The
// reachability delegate hears of every change of either, on the thread that
// saw it.
//
// With a gate, each request starts only through it, and counts there until
// its completion has run: once the gate refuses, a request answers no
// identifier and the host counts as unreachable, so the component neither
// starts one nor records a failure for one it did not try. Everything else
// is the wrapped service's. Thread-safe.
class MonitoredNetwork final : public DULNetwork {
 public:
  // Logged (level 3) for a request the gate refused.
  static constexpr std::int64_t kLogRequestRefused = 901005;

  MonitoredNetwork(std::shared_ptr<DULNetwork> inner, std::shared_ptr<platform::NetworkMonitor> monitor,
                   std::string_view reachabilityHost, std::shared_ptr<RequestGate> gate = nullptr);
  ~MonitoredNetwork() override;
  MonitoredNetwork(const MonitoredNetwork&) = delete;
  MonitoredNetwork& operator=(const MonitoredNetwork&) = delete;

  const std::shared_ptr<DULNetwork>& inner() const { return inner_; }

  bool isNetworkConnected() override;
  bool hasUploadInProgress() override { return inner_->hasUploadInProgress(); }
  void shutdown() override { inner_->shutdown(); }
  void setReachabilityDelegate(ReachabilityDelegate delegate) override;
  void setLoggerDelegate(LoggerDelegate delegate) override;
  void setIsDebugModeEnabled(bool enabled) override { inner_->setIsDebugModeEnabled(enabled); }
  void setTimeoutInterval(double seconds) override { inner_->setTimeoutInterval(seconds); }
  using DULNetwork::postURL;
  std::string postURL(std::string_view url, const HTTPHeaders& headers, std::vector<std::uint8_t> payload,
                      platform::DispatchQueue& queue, bool usingBackgroundSession,
                      NetworkCompletion completion) override;
  std::string postURL(std::string_view url, const HTTPHeaders& headers, std::vector<std::uint8_t> payload,
                      platform::DispatchQueue& queue, bool usingBackgroundSession, const AnswerBodyLimit& limit,
                      NetworkCompletion completion) override;
  std::string getURL(std::string_view url, const HTTPHeaders& headers, platform::DispatchQueue& queue,
                     bool usingBackgroundSession, NetworkCompletion completion) override;
  void handleEventsForBackgroundURLSessionID(std::string_view identifier, std::function<void()> completion) override {
    inner_->handleEventsForBackgroundURLSessionID(identifier, std::move(completion));
  }

 private:
  struct Delegate;

  // Lets `start` begin the request through the gate, with a completion
  // that leaves the gate once it has run.
  template <class Start>
  std::string throughGate(std::string_view method, std::string_view url, NetworkCompletion completion,
                          Start&& start);

  const std::shared_ptr<DULNetwork> inner_;
  const std::shared_ptr<platform::NetworkMonitor> monitor_;
  const bool loopback_;
  const std::shared_ptr<RequestGate> gate_;
  std::mutex loggerMutex_;
  LoggerDelegate logger_;
  // Shared with the monitor's observer, which may be called while this
  // service goes away.
  const std::shared_ptr<Delegate> delegate_;
  platform::NetworkMonitor::Subscription subscription_;
};

// Whether `host` (as `hostOfURL` answers it) names this machine: "localhost",
// an address in 127.0.0.0/8, or [::1].
bool isLoopbackHost(std::string_view host);

}  // namespace measurement
