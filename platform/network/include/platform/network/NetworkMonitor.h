#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// Whether the machine has a network now, and word of every change.
// Thread-safe.
class NetworkMonitor {
 public:
  // Called with the new state on every change, on the monitor's thread (or
  // the caller's of `ManualNetworkMonitor::setNetworkAvailable`). Calls
  // never overlap.
  using Observer = std::function<void(bool available)>;

  // Keeps an observer registered; destroying it (or `cancel()`) removes
  // the observer and returns only once no call to it is under way, unless
  // it is destroyed from inside that call. May outlive the monitor.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { cancel(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void cancel();

   private:
    friend class NetworkMonitor;
    struct Observers;
    Subscription(std::weak_ptr<Observers> observers, std::uint64_t id)
        : observers_(std::move(observers)), id_(id) {}
    std::weak_ptr<Observers> observers_;
    std::uint64_t id_ = 0;
  };

  virtual ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  virtual bool isNetworkAvailable() const;
  [[nodiscard]] Subscription observe(Observer observer);

 protected:
  explicit NetworkMonitor(bool available);
  // Records the state; on a change every observer hears of it.
  void networkChanged(bool available);

 private:
  const std::shared_ptr<Subscription::Observers> observers_;
};

// A monitor whose state the caller sets: for tests, and for programs that
// know better than the machine.
class ManualNetworkMonitor final : public NetworkMonitor {
 public:
  explicit ManualNetworkMonitor(bool available = true) : NetworkMonitor(available) {}
  void setNetworkAvailable(bool available) { networkChanged(available); }
};

// The machine's network as the kernel's routing table shows it: available
// while the main table holds a default route, IPv4 or IPv6, that carries
// traffic (not an unreachable, blackhole or prohibit one). The first answer
// is read when the monitor is made; its changes arrive on a thread of its
// own, which runs while the monitor is held. Where the table cannot be read
// (a sandbox without netlink) the network counts as available, and one line
// in the log says why. One at a time per process: a call while one is held
// answers that one.
std::shared_ptr<NetworkMonitor> systemNetworkMonitor();

}  // namespace platform
