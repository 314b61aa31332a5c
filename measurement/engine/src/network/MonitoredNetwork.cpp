#include "measurement/engine/MonitoredNetwork.h"

#include <arpa/inet.h>

#include <cassert>
#include <mutex>
#include <utility>

namespace measurement {

struct MonitoredNetwork::Delegate {
  std::mutex mutex;
  ReachabilityDelegate delegate;

  void tell() {
    ReachabilityDelegate told;
    {
      std::lock_guard lock(mutex);
      told = delegate;
    }
    if (told) told();
  }
};

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

MonitoredNetwork::MonitoredNetwork(std::shared_ptr<DULNetwork> inner,
                                   std::shared_ptr<platform::NetworkMonitor> monitor,
                                   std::string_view reachabilityHost)
    : inner_(std::move(inner)),
      monitor_(std::move(monitor)),
      loopback_(isLoopbackHost(reachabilityHost)),
      delegate_(std::make_shared<Delegate>()) {
  assert(inner_ && monitor_);
  if (!loopback_) {
    subscription_ = monitor_->observe([weak = std::weak_ptr(delegate_)](bool) {
      if (auto delegate = weak.lock()) delegate->tell();
    });
  }
}

MonitoredNetwork::~MonitoredNetwork() = default;

bool MonitoredNetwork::isNetworkConnected() {
  return inner_->isNetworkConnected() && (loopback_ || monitor_->isNetworkAvailable());
}

void MonitoredNetwork::setReachabilityDelegate(ReachabilityDelegate delegate) {
  {
    std::lock_guard lock(delegate_->mutex);
    delegate_->delegate = delegate;
  }
  // The wrapped service's own changes (a host that tells it) count too.
  if (delegate) {
    inner_->setReachabilityDelegate([weak = std::weak_ptr(delegate_)] {
      if (auto shared = weak.lock()) shared->tell();
    });
  } else {
    inner_->setReachabilityDelegate({});
  }
}

}  // namespace measurement
