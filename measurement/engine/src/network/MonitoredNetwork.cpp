/*
 * Wraps another network service so that requests pass an optional gate and connectivity also
 * depends on a platform monitor. The post and get methods give throughGate a callable that starts
 * the inner request; it takes a ticket, starts the request with a wrapped completion, and gives
 * the ticket back once that has run. Reachability changes from the monitor and from the inner
 * service both end in one Delegate, which the callbacks hold weakly, so they do nothing once this
 * object is gone.
 */
#include "measurement/engine/MonitoredNetwork.h"

#include <arpa/inet.h>

#include <cassert>
#include <mutex>
#include <string>
#include <utility>

namespace measurement {

struct MonitoredNetwork::Delegate {
  std::mutex mutex;
  ReachabilityDelegate delegate;

  void tell() {
    // The function is copied out and called with the mutex released, so a delegate may itself call
    // setReachabilityDelegate without deadlock. A call can therefore still reach the old delegate
    // just after it was replaced.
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
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

MonitoredNetwork::MonitoredNetwork(std::shared_ptr<DULNetwork> inner,
                                   std::shared_ptr<platform::NetworkMonitor> monitor,
                                   std::string_view reachabilityHost, std::shared_ptr<RequestGate> gate)
    : inner_(std::move(inner)),
      monitor_(std::move(monitor)),
      loopback_(isLoopbackHost(reachabilityHost)),
      gate_(std::move(gate)),
      delegate_(std::make_shared<Delegate>()) {
  assert(inner_ && monitor_);
  // A loopback host does not depend on an outside connection, so monitor changes say nothing about
  // it.
  if (!loopback_) {
    subscription_ = monitor_->observe([weak = std::weak_ptr(delegate_)](bool) {
      if (auto delegate = weak.lock()) delegate->tell();
    });
  }
}

MonitoredNetwork::~MonitoredNetwork() = default;

bool MonitoredNetwork::isNetworkConnected() {
  // A gate that admits nothing more reads as no connection, whatever the inner service and the
  // monitor say.
  if (gate_ && !gate_->admits()) return false;
  return inner_->isNetworkConnected() && (loopback_ || monitor_->isNetworkAvailable());
}

void MonitoredNetwork::setLoggerDelegate(LoggerDelegate delegate) {
  {
    std::lock_guard lock(loggerMutex_);
    logger_ = delegate;
  }
  // Called after the lock is released, so the inner service never runs under loggerMutex_.
  inner_->setLoggerDelegate(std::move(delegate));
}

namespace {

// A request's place in the gate, left once its completion has run, or when
// the completion is dropped unrun (a service destroyed in flight).
class GatePass {
 public:
  GatePass(std::shared_ptr<RequestGate> gate, RequestGate::Ticket ticket) : gate_(std::move(gate)), ticket_(ticket) {}
  ~GatePass() { leave(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  void leave() {
    // The exchange empties gate_ first, so an explicit leave followed by the destructor gives the
    // ticket back once.
    if (gate_) std::exchange(gate_, nullptr)->leave(ticket_);
  }

 private:
  std::shared_ptr<RequestGate> gate_;
  RequestGate::Ticket ticket_;
};

}  // namespace

// Runs start at most once and before returning, which is why the callers' lambdas may capture
// their arguments by reference. An empty result means that no request was started.
template <class Start>
std::string MonitoredNetwork::throughGate(std::string_view method, std::string_view url,
                                          NetworkCompletion completion, Start&& start) {
  if (!gate_) return start(std::move(completion));
  // enter decides and counts in one step under the gate's lock; an earlier answer from
  // isNetworkConnected reserves nothing.
  const auto ticket = gate_->enter();
  if (!ticket) {
    LoggerDelegate logger;
    {
      std::lock_guard lock(loggerMutex_);
      logger = logger_;
    }
    if (logger) {
      logger(3, kLogRequestRefused,
             "Unable to start " + std::string(method) + " request to " + std::string(url) + ": the process is ending",
             {});
    }
    // On refusal the completion is dropped without being run, so the empty identifier is the
    // caller's only answer.
    return {};
  }
  auto pass = std::make_shared<GatePass>(gate_, *ticket);
  // The completion may start the next request: it is let through before
  // this one leaves, so the end never sees a moment without either.
  std::string session = start([pass, completion = std::move(completion)](const std::optional<HTTPResponse>& response,
                                                                           const std::vector<std::uint8_t>& body,
                                                                           const std::optional<Error>& error) {
    if (completion) completion(response, body, error);
    pass->leave();
  });
  // Nothing was started, so the ticket goes back now rather than when the inner service lets go of
  // the completion.
  if (session.empty()) pass->leave();
  return session;
}

std::string MonitoredNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                                      bool usingBackgroundSession, NetworkCompletion completion) {
  return throughGate("POST", url, std::move(completion), [&](NetworkCompletion counted) {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession, std::move(counted));
  });
}

std::string MonitoredNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                      std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                                      bool usingBackgroundSession, const AnswerBodyLimit& limit,
                                      NetworkCompletion completion) {
  return throughGate("POST", url, std::move(completion), [&](NetworkCompletion counted) {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession, limit,
                           std::move(counted));
  });
}

std::string MonitoredNetwork::getURL(std::string_view url, const HTTPHeaders& headers, platform::DispatchQueue& queue,
                                     bool usingBackgroundSession, NetworkCompletion completion) {
  return throughGate("GET", url, std::move(completion), [&](NetworkCompletion counted) {
    return inner_->getURL(url, headers, queue, usingBackgroundSession, std::move(counted));
  });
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
    // The monitor subscription stays, but tell then finds an empty function and does nothing.
    inner_->setReachabilityDelegate({});
  }
}

}  // namespace measurement
