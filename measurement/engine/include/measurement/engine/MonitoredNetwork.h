#pragma once

#include "measurement/engine/DULNetwork.h"

#include "platform/network/NetworkMonitor.h"

#include <memory>
#include <string>
#include <string_view>

namespace measurement {

// A network service whose host counts as reachable only while both the
// service it wraps and the machine's network monitor say so; a loopback
// host needs no network and follows the wrapped service alone. The
// reachability delegate hears of every change of either, on the thread that
// saw it. Everything else is the wrapped service's. Thread-safe.
class MonitoredNetwork final : public DULNetwork {
 public:
  MonitoredNetwork(std::shared_ptr<DULNetwork> inner, std::shared_ptr<platform::NetworkMonitor> monitor,
                   std::string_view reachabilityHost);
  ~MonitoredNetwork() override;
  MonitoredNetwork(const MonitoredNetwork&) = delete;
  MonitoredNetwork& operator=(const MonitoredNetwork&) = delete;

  const std::shared_ptr<DULNetwork>& inner() const { return inner_; }

  bool isNetworkConnected() override;
  bool hasUploadInProgress() override { return inner_->hasUploadInProgress(); }
  void shutdown() override { inner_->shutdown(); }
  void setReachabilityDelegate(ReachabilityDelegate delegate) override;
  void setLoggerDelegate(LoggerDelegate delegate) override { inner_->setLoggerDelegate(std::move(delegate)); }
  void setIsDebugModeEnabled(bool enabled) override { inner_->setIsDebugModeEnabled(enabled); }
  void setTimeoutInterval(double seconds) override { inner_->setTimeoutInterval(seconds); }
  using DULNetwork::postURL;
  std::string postURL(std::string_view url, const HTTPHeaders& headers, std::vector<std::uint8_t> payload,
                      platform::DispatchQueue& queue, bool usingBackgroundSession,
                      NetworkCompletion completion) override {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession, std::move(completion));
  }
  std::string postURL(std::string_view url, const HTTPHeaders& headers, std::vector<std::uint8_t> payload,
                      platform::DispatchQueue& queue, bool usingBackgroundSession, const AnswerBodyLimit& limit,
                      NetworkCompletion completion) override {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession, limit,
                           std::move(completion));
  }
  std::string getURL(std::string_view url, const HTTPHeaders& headers, platform::DispatchQueue& queue,
                     bool usingBackgroundSession, NetworkCompletion completion) override {
    return inner_->getURL(url, headers, queue, usingBackgroundSession, std::move(completion));
  }
  void handleEventsForBackgroundURLSessionID(std::string_view identifier, std::function<void()> completion) override {
    inner_->handleEventsForBackgroundURLSessionID(identifier, std::move(completion));
  }

 private:
  struct Delegate;

  const std::shared_ptr<DULNetwork> inner_;
  const std::shared_ptr<platform::NetworkMonitor> monitor_;
  const bool loopback_;
  // Shared with the monitor's observer, which may be called while this
  // service goes away.
  const std::shared_ptr<Delegate> delegate_;
  platform::NetworkMonitor::Subscription subscription_;
};

// Whether `host` (as `hostOfURL` answers it) names this machine: "localhost",
// an address in 127.0.0.0/8, or [::1].
bool isLoopbackHost(std::string_view host);

}  // namespace measurement
