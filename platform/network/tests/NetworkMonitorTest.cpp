#include "RouteMonitor.h"
#include "platform/foundation/Console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace platform {
namespace {

using detail::messageFits;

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

// Whether the route files the kernel writes for people show a default
// route that carries traffic: the same question, asked another way.
bool routeFilesShowDefaultRoute() {
  constexpr unsigned kUp = 0x0001, kReject = 0x0200;  // RTF_UP, RTF_REJECT
  std::ifstream ipv4("/proc/net/route");
  std::string line;
  std::getline(ipv4, line);  // the column names
  while (std::getline(ipv4, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, mask;
    unsigned flags = 0, count, use, metric;
    fields >> interface >> destination >> gateway >> std::hex >> flags >> count >> use >> metric >> mask;
    if (destination == "00000000" && mask == "00000000" && (flags & kUp) && !(flags & kReject)) return true;
  }
  std::ifstream ipv6("/proc/net/ipv6_route");
  while (std::getline(ipv6, line)) {
    std::istringstream fields(line);
    std::string destination, source, nextHop, metric, references, use;
    unsigned prefixLength = 1, sourceLength, flags = 0;
    fields >> destination >> std::hex >> prefixLength >> source >> sourceLength >> nextHop >> metric >> references >>
        use >> flags;
    if (prefixLength == 0 && (flags & kUp) && !(flags & kReject)) return true;
  }
  return false;
}

TEST(SystemNetworkMonitorTest, AgreesWithTheKernelsRouteFilesAndIsSharedWhileHeld) {
  auto monitor = systemNetworkMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->isNetworkAvailable(), routeFilesShowDefaultRoute());
  EXPECT_EQ(systemNetworkMonitor(), monitor);
  std::weak_ptr<NetworkMonitor> first = monitor;
  monitor.reset();
  EXPECT_TRUE(first.expired());
}

TEST(SystemNetworkMonitorTest, AnswersAvailableAndLogsOnceWhenItCannotOpenItsSocket) {
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  ConsoleCapture console;
  std::shared_ptr<NetworkMonitor> first, second;
  {
    // No descriptor can be opened: the same for the monitor as a sandbox
    // that refuses netlink sockets.
    rlimit none = limits;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    first = systemNetworkMonitor();
    const bool firstAnswer = first->isNetworkAvailable();
    first.reset();
    second = systemNetworkMonitor();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    EXPECT_TRUE(firstAnswer);
  }
  EXPECT_TRUE(second->isNetworkAvailable());
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 1u) << console.text();
  ASSERT_TRUE(lines[0].record);
  EXPECT_EQ(lines[0].record->level, LogLevel::Warning);
  EXPECT_THAT(lines[0].text, testing::HasSubstr("socket: Too many open files"));
}

// Readings of the table as a test scripts them, counted; each waited for
// across threads.
class Readings {
 public:
  // Answers the script's reading for each call in turn, the last one for
  // every call after.
  explicit Readings(std::vector<std::variant<bool, std::string>> script) : script_(std::move(script)) {}
  detail::RouteReading read() {
    return [this] {
      std::lock_guard lock(mutex_);
      const auto answer = script_[std::min(count_, script_.size() - 1)];
      ++count_;
      changed_.notify_all();
      return answer;
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::vector<std::variant<bool, std::string>> script_;
  std::size_t count_ = 0;
};

// A reading that fails (a dump timing out on a busy machine) is tried again
// after each retry delay in turn: one that then succeeds is told as any.
TEST(SystemNetworkMonitorRetryTest, ReadsTheTableAgainAfterAFailedReading) {
  using namespace std::chrono_literals;
  ConsoleCapture console;
  const std::string timedOut = "recv: Resource temporarily unavailable";
  Readings readings({timedOut, timedOut, false});
  auto monitor = detail::makeRouteNetworkMonitor(readings.read(), {1ms, 1ms});
  Heard heard;
  auto subscription = monitor->observe(heard.observer());
  EXPECT_EQ(heard.waitFor(1), false);
  EXPECT_FALSE(monitor->isNetworkAvailable());
  EXPECT_EQ(readings.count(), 3u);
  EXPECT_FALSE(console.contains("cannot be watched"));
  EXPECT_TRUE(console.contains("The routing table could not be read (" + timedOut + "); trying again."));
}

// Past the last delay the monitor gives up: the network counts as
// available and nothing is read again.
TEST(SystemNetworkMonitorRetryTest, GivesUpAfterTheLastRetry) {
  using namespace std::chrono_literals;
  ConsoleCapture console;
  Readings readings({std::string("route dump: Device or resource busy")});
  auto monitor = detail::makeRouteNetworkMonitor(readings.read(), {1ms, 1ms});
  ASSERT_TRUE(readings.waitFor(3));
  EXPECT_TRUE(monitor->isNetworkAvailable());
  monitor.reset();  // joins its thread, which has given up by now
  EXPECT_EQ(readings.count(), 3u);
  const std::string text = console.text();
  std::size_t retries = 0;
  for (std::size_t at = 0; (at = text.find("trying again", at)) != std::string::npos; ++at) ++retries;
  EXPECT_EQ(retries, 2u) << text;
}

// Changes the routes and links of the process's network namespace through
// rtnetlink, as `ip` would.
class RouteTable {
 public:
  RouteTable() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~RouteTable() {
    if (fd_ >= 0) ::close(fd_);
  }
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  // Each answers the kernel's error, 0 when it did as asked.
  int setUp(const char* interface, bool up) {
    ifinfomsg link{};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = static_cast<int>(::if_nametoindex(interface));
    link.ifi_flags = up ? IFF_UP : 0;
    link.ifi_change = IFF_UP;
    return send(RTM_NEWLINK, 0, link, {});
  }
  // A default route of `type` (RTN_UNICAST: through the loopback link) with
  // `metric`, which tells routes of one family apart.
  int addDefault(int family, unsigned char type, std::uint32_t metric) {
    return send(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, defaultRoute(family, type), attributes(type, metric));
  }
  int removeDefault(int family, unsigned char type, std::uint32_t metric) {
    return send(RTM_DELROUTE, 0, defaultRoute(family, type), attributes(type, metric));
  }

 private:
  using Attributes = std::vector<std::pair<unsigned short, std::uint32_t>>;

  static rtmsg defaultRoute(int family, unsigned char type) {
    rtmsg route{};
    route.rtm_family = static_cast<unsigned char>(family);
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_type = type;
    // A route straight out of a link reaches only that link in IPv4.
    route.rtm_scope = family == AF_INET && type == RTN_UNICAST ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    return route;
  }
  static Attributes attributes(unsigned char type, std::uint32_t metric) {
    Attributes list{{RTA_PRIORITY, metric}};
    if (type == RTN_UNICAST) list.emplace_back(RTA_OIF, ::if_nametoindex("lo"));
    return list;
  }

  template <typename Body>
  int send(unsigned short type, unsigned short flags, const Body& body, const Attributes& attributes) {
    std::vector<char> message(NLMSG_SPACE(sizeof(Body)));
    std::memcpy(NLMSG_DATA(reinterpret_cast<nlmsghdr*>(message.data())), &body, sizeof body);
    for (const auto& [attributeType, value] : attributes) {
      const std::size_t at = message.size();
      message.resize(at + RTA_SPACE(sizeof value));
      auto* attribute = reinterpret_cast<rtattr*>(message.data() + at);
      attribute->rta_type = attributeType;
      attribute->rta_len = RTA_LENGTH(sizeof value);
      std::memcpy(RTA_DATA(attribute), &value, sizeof value);
    }
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_len = static_cast<std::uint32_t>(message.size());
    header->nlmsg_type = type;
    header->nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | NLM_F_ACK | flags);
    header->nlmsg_seq = ++sequence_;
    if (::send(fd_, message.data(), message.size(), 0) < 0) return errno;
    alignas(nlmsghdr) char answer[4096];
    for (;;) {
      ssize_t size = ::recv(fd_, answer, sizeof answer, 0);
      if (size < 0) return errno;
      int remaining = static_cast<int>(size);
      for (auto* reply = reinterpret_cast<const nlmsghdr*>(answer); messageFits(reply, remaining);
           reply = NLMSG_NEXT(reply, remaining)) {
        if (reply->nlmsg_seq == sequence_ && reply->nlmsg_type == NLMSG_ERROR) {
          return -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
        }
      }
    }
  }

  int fd_;
  std::uint32_t sequence_ = 0;
};

// Whether this process may make a user namespace with a network namespace
// of its own: asked once, by a child that tries. The child is a bare clone:
// ThreadSanitizer's fork starts a thread of its own in the child, and only a
// lone thread may make a user namespace.
bool mayMakeNetworkNamespaces() {
  static const bool allowed = [] {
    const auto child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (child == 0) {
      ::syscall(SYS_exit_group, ::syscall(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return allowed;
}

// In a network namespace of its own, which starts with a loopback link that
// is down and no route: what the monitor makes of default routes added and
// removed. The first difference found, none when all went as expected.
std::string followDefaultRoutesInAFreshNamespace() {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return "unshare: " + std::string(std::strerror(errno));
  auto monitor = systemNetworkMonitor();
  if (monitor->isNetworkAvailable()) return "available without a route";
  Heard heard;
  auto subscription = monitor->observe(heard.observer());
  RouteTable routes;
  auto expect = [&](int error, const char* what) {
    return error == 0 ? std::string() : std::string(what) + ": " + std::strerror(error);
  };
  auto heardLast = [&](std::size_t count, bool state) -> std::string {
    const auto last = heard.waitFor(count);
    if (!last) return "heard " + std::to_string(heard.states().size()) + " changes, not " + std::to_string(count);
    if (*last != state || monitor->isNetworkAvailable() != state) {
      return "change " + std::to_string(count) + " was not to " + (state ? "available" : "unavailable");
    }
    return "";
  };
  const std::vector<std::function<std::string()>> steps = {
      [&] { return expect(routes.setUp("lo", true), "bringing lo up"); },
      // A route that refuses traffic is no network; one beside it that
      // carries traffic is.
      [&] { return expect(routes.addDefault(AF_INET, RTN_UNREACHABLE, 10), "adding an unreachable IPv4 default"); },
      [&] { return expect(routes.addDefault(AF_INET, RTN_UNICAST, 20), "adding an IPv4 default"); },
      [&] { return heardLast(1, true); },
      [&] { return expect(routes.removeDefault(AF_INET, RTN_UNICAST, 20), "removing the IPv4 default"); },
      [&] { return heardLast(2, false); },
      [&] { return expect(routes.addDefault(AF_INET6, RTN_PROHIBIT, 10), "adding a prohibiting IPv6 default"); },
      [&] { return expect(routes.addDefault(AF_INET6, RTN_UNICAST, 20), "adding an IPv6 default"); },
      [&] { return heardLast(3, true); },
      [&] { return expect(routes.removeDefault(AF_INET6, RTN_UNICAST, 20), "removing the IPv6 default"); },
      [&] { return heardLast(4, false); },
      // A link going down takes its IPv4 routes along, and no word is
      // said about each route.
      [&] { return expect(routes.addDefault(AF_INET, RTN_UNICAST, 20), "adding the IPv4 default again"); },
      [&] { return heardLast(5, true); },
      [&] { return expect(routes.setUp("lo", false), "bringing lo down"); },
      [&] { return heardLast(6, false); },
  };
  for (const auto& step : steps) {
    if (std::string failure = step(); !failure.empty()) return failure;
  }
  if (heard.states().size() != 6) return "heard more changes than there were";
  return "";
}

TEST(SystemNetworkMonitorDeathTest, FollowsDefaultRoutesInAFreshNetworkNamespace) {
  if (!mayMakeNetworkNamespaces()) {
    GTEST_SKIP() << "this machine does not let a process make a user namespace with its own network";
  }
  // A fresh process: a user namespace is only made by a single thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = followDefaultRoutesInAFreshNamespace();
        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        std::_Exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
