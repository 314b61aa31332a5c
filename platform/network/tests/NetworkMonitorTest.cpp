#include "platform/network/NetworkMonitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace {

// What an observer heard, waited for across threads.
class Heard {
 public:
  NetworkMonitor::Observer observer() {
    return [this](bool available) {
      std::lock_guard lock(mutex_);
      states_.push_back(available);
      changed_.notify_all();
    };
  }
  std::vector<bool> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // The state heard last, once `count` changes were heard; none when they
  // did not come in time.
  std::optional<bool> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return states_.size() >= count; })) return std::nullopt;
    return states_.back();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> states_;
};

TEST(ManualNetworkMonitorTest, ObserversHearEachChangeUntilTheyCancel) {
  ManualNetworkMonitor monitor;
  EXPECT_TRUE(monitor.isNetworkAvailable());
  Heard first, second;
  auto keep = monitor.observe(first.observer());
  std::optional<NetworkMonitor::Subscription> dropped = monitor.observe(second.observer());

  monitor.setNetworkAvailable(true);  // no change, no call
  monitor.setNetworkAvailable(false);
  EXPECT_FALSE(monitor.isNetworkAvailable());
  dropped.reset();
  monitor.setNetworkAvailable(true);
  EXPECT_EQ(first.states(), (std::vector<bool>{false, true}));
  EXPECT_EQ(second.states(), (std::vector<bool>{false}));

  // An observer may cancel itself, and a subscription may outlive its
  // monitor.
  NetworkMonitor::Subscription self;
  int calls = 0;
  self = monitor.observe([&](bool) {
    ++calls;
    self.cancel();
  });
  monitor.setNetworkAvailable(false);
  monitor.setNetworkAvailable(true);
  EXPECT_EQ(calls, 1);
  std::optional<ManualNetworkMonitor> gone(std::in_place);
  auto outliving = gone->observe([](bool) {});
  gone.reset();
  outliving.cancel();
}

// A GNetworkMonitor of the test's own, which GLib takes for the process's
// monitor: as GLib's own monitors do, it keeps the main context that was
// the thread's default when it was made and reports changes through it.
struct TestGlibMonitor {
  GObject parent;
  GMainContext* context;
  gboolean available;
};
struct TestGlibMonitorClass {
  GObjectClass parent;
};
enum { kPropertyAvailable = 1, kPropertyMetered, kPropertyConnectivity };

void test_glib_monitor_interface_init(GNetworkMonitorInterface*) {}
void test_glib_monitor_initable_init(GInitableIface* initable) {
  initable->init = [](GInitable*, GCancellable*, GError**) -> gboolean { return TRUE; };
}

G_DEFINE_TYPE_WITH_CODE(TestGlibMonitor, test_glib_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, test_glib_monitor_initable_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, test_glib_monitor_interface_init))

void test_glib_monitor_init(TestGlibMonitor* monitor) {
  monitor->context = g_main_context_ref_thread_default();
  monitor->available = TRUE;
}

void test_glib_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* monitor = reinterpret_cast<TestGlibMonitor*>(object);
  if (id == kPropertyAvailable) g_value_set_boolean(value, monitor->available);
  if (id == kPropertyMetered) g_value_set_boolean(value, FALSE);
  if (id == kPropertyConnectivity) g_value_set_enum(value, G_NETWORK_CONNECTIVITY_FULL);
}

void test_glib_monitor_class_init(TestGlibMonitorClass* type) {
  auto* object = G_OBJECT_CLASS(type);
  object->get_property = test_glib_monitor_get_property;
  g_object_class_override_property(object, kPropertyAvailable, "network-available");
  g_object_class_override_property(object, kPropertyMetered, "network-metered");
  g_object_class_override_property(object, kPropertyConnectivity, "connectivity");
}

// The state the next announcement sets. Read through an atomic: what GLib
// hands between threads it orders with locks of its own, which
// ThreadSanitizer does not see.
std::atomic<bool> announced{true};

// Sets the state and announces it on the monitor's context; one at a time.
void announce(TestGlibMonitor* monitor, bool available) {
  announced = available;
  g_main_context_invoke(
      monitor->context,
      [](gpointer data) -> gboolean {
        auto* glib = static_cast<TestGlibMonitor*>(data);
        glib->available = announced.load();
        g_signal_emit_by_name(glib, "network-changed", glib->available);
        return G_SOURCE_REMOVE;
      },
      monitor);
}

TEST(SystemNetworkMonitorTest, FollowsGLibsMonitorThroughItsContext) {
  g_io_extension_point_register(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
  g_io_extension_point_implement(G_NETWORK_MONITOR_EXTENSION_POINT_NAME, test_glib_monitor_get_type(),
                                 "pellor-test", 1000);
  auto monitor = systemNetworkMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(systemNetworkMonitor(), monitor);
  EXPECT_TRUE(monitor->isNetworkAvailable());
  auto* glib = reinterpret_cast<TestGlibMonitor*>(g_network_monitor_get_default());
  ASSERT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(glib, test_glib_monitor_get_type()));
  ASSERT_NE(glib->context, g_main_context_default()) << "made on the monitor's own thread";

  Heard heard;
  auto subscription = monitor->observe(heard.observer());
  announce(glib, false);
  EXPECT_EQ(heard.waitFor(1), false);
  EXPECT_FALSE(monitor->isNetworkAvailable());
  announce(glib, true);
  EXPECT_EQ(heard.waitFor(2), true);

  // A monitor made after the first one went still hears GLib's, whose
  // context the first one's thread no longer iterates.
  subscription.cancel();
  std::weak_ptr<NetworkMonitor> first = monitor;
  monitor.reset();
  EXPECT_TRUE(first.expired());
  monitor = systemNetworkMonitor();
  Heard again;
  auto resubscribed = monitor->observe(again.observer());
  announce(glib, false);
  EXPECT_EQ(again.waitFor(1), false);
  EXPECT_FALSE(monitor->isNetworkAvailable());
  announce(glib, true);
  EXPECT_EQ(again.waitFor(2), true);
}

}  // namespace
}  // namespace platform
