#include "platform/network/NetworkMonitor.h"

#include <atomic>
#include <utility>

namespace platform {

struct NetworkMonitor::Subscription::Observers {
  explicit Observers(bool available) : available(available) {}

  std::atomic<bool> available;
  // Held while observers are called and while one is added or removed, so
  // a removal waits for a call under way. Recursive: an observer may
  // subscribe or cancel from inside its call.
  std::recursive_mutex mutex;
  std::map<std::uint64_t, Observer> byID;
  std::uint64_t nextID = 1;
};

NetworkMonitor::Subscription::Subscription(Subscription&& other) noexcept
    : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {}

NetworkMonitor::Subscription& NetworkMonitor::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    observers_ = std::move(other.observers_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void NetworkMonitor::Subscription::cancel() {
  auto observers = observers_.lock();
  observers_.reset();
  if (!observers || id_ == 0) return;
  std::lock_guard lock(observers->mutex);
  observers->byID.erase(std::exchange(id_, 0));
}

NetworkMonitor::NetworkMonitor(bool available)
    : observers_(std::make_shared<Subscription::Observers>(available)) {}

NetworkMonitor::~NetworkMonitor() = default;

bool NetworkMonitor::isNetworkAvailable() const {
  return observers_->available.load();
}

NetworkMonitor::Subscription NetworkMonitor::observe(Observer observer) {
  std::lock_guard lock(observers_->mutex);
  const std::uint64_t id = observers_->nextID++;
  observers_->byID.emplace(id, std::move(observer));
  return Subscription(observers_, id);
}

void NetworkMonitor::networkChanged(bool available) {
  std::lock_guard lock(observers_->mutex);
  if (observers_->available.exchange(available) == available) return;
  // A copy: an observer may cancel itself or another one meanwhile; a
  // cancelled one is skipped.
  const auto observers = observers_->byID;
  for (const auto& [id, observer] : observers) {
    if (observers_->byID.count(id)) observer(available);
  }
}

}  // namespace platform
