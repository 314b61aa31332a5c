#include <gtest/gtest.h>

#include <httplib.h>

#include <future>
#include <thread>

#include "platform/ui/HttpInternetProbe.h"

namespace platform::ui {
namespace {

bool probeOnce(const std::string& url) {
  std::promise<bool> answer;
  HttpInternetProbe probe(url, 10);
  probe.probe([&](bool online) { answer.set_value(online); });
  return answer.get_future().get();
}

TEST(HttpInternetProbeTest, AnyHttpResponseCountsAsOnline) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  int port = server.bind_to_any_port("127.0.0.1");
  // Bound already: a connection waits in the backlog until the server accepts it.
  std::thread runner([&] { server.listen_after_bind(); });
  EXPECT_TRUE(probeOnce("http://127.0.0.1:" + std::to_string(port) + "/"));
  server.stop();
  runner.join();
  // Nobody listens there any more: offline.
  EXPECT_FALSE(probeOnce("http://127.0.0.1:" + std::to_string(port) + "/"));
}

}  // namespace
}  // namespace platform::ui
