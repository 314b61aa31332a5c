// The machine's network through GLib's GNetworkMonitor. The process has one
// such monitor, made by GLib on first request and bound for good to the
// main context that was the requesting thread's default: its changes are
// delivered by iterating that context. So the context is made once and
// never freed, and the thread of the monitor held here iterates it.

#include "platform/network/NetworkMonitor.h"

#include "platform/foundation/NoDestructor.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace platform {

namespace {

class GioNetworkMonitor;

// What outlives every GioNetworkMonitor: GLib's monitor and its context,
// and which of ours hears of its changes.
struct Hub {
  GMainContext* context = g_main_context_new();
  std::once_flag made;
  GNetworkMonitor* monitor = nullptr;
  // Guards `current`; held while it is told of a change.
  std::mutex currentMutex;
  GioNetworkMonitor* current = nullptr;
  std::mutex heldMutex;
  std::weak_ptr<NetworkMonitor> held;
  // Held by the thread that iterates the context: a monitor made while the
  // last one's thread is still ending waits for it, so only the thread being
  // stopped can take the stopping wake-up.
  std::mutex iteratingMutex;
};

Hub& hub() {
  static NoDestructor<Hub> instance;
  return *instance;
}

class GioNetworkMonitor final : public NetworkMonitor {
 public:
  GioNetworkMonitor() : NetworkMonitor(true) {
    {
      std::lock_guard lock(hub().currentMutex);
      hub().current = this;
    }
    thread_ = std::thread([this] { run(); });
  }

  // Not from an observer's call: that runs on the thread joined here.
  ~GioNetworkMonitor() override {
    {
      // Waits for a change being told. A monitor made since, while this one
      // was on its way out, stays the one told.
      std::lock_guard lock(hub().currentMutex);
      if (hub().current == this) hub().current = nullptr;
    }
    stopping_ = true;
    g_main_context_wakeup(hub().context);
    thread_.join();
  }

  bool isNetworkAvailable() const override {
    std::unique_lock lock(readMutex_);
    read_.wait(lock, [this] { return hasRead_; });
    return NetworkMonitor::isNetworkAvailable();
  }

 private:
  static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer) {
    std::lock_guard lock(hub().currentMutex);
    if (hub().current) hub().current->networkChanged(available != FALSE);
  }

  void run() {
    Hub& shared = hub();
    std::lock_guard iterating(shared.iteratingMutex);
    g_main_context_push_thread_default(shared.context);
    std::call_once(shared.made, [&shared] {
      // Made here, with the context as this thread's default, so its
      // changes come to the context; connected once, for the process.
      shared.monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
      g_signal_connect(shared.monitor, "network-changed", G_CALLBACK(onNetworkChanged), nullptr);
    });
    networkChanged(g_network_monitor_get_network_available(shared.monitor) != FALSE);
    {
      std::lock_guard lock(readMutex_);
      hasRead_ = true;
    }
    read_.notify_all();
    // A wake-up sent before the wait is not lost: it leaves the context's
    // wake-up descriptor readable.
    while (!stopping_) g_main_context_iteration(shared.context, TRUE);
    g_main_context_pop_thread_default(shared.context);
  }

  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex readMutex_;
  mutable std::condition_variable read_;
  bool hasRead_ = false;
};

}  // namespace

std::shared_ptr<NetworkMonitor> systemNetworkMonitor() {
  Hub& shared = hub();
  std::lock_guard lock(shared.heldMutex);
  auto held = shared.held.lock();
  if (!held) {
    held = std::make_shared<GioNetworkMonitor>();
    shared.held = held;
  }
  return held;
}

}  // namespace platform
