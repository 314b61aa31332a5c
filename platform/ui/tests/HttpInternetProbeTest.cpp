#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
}

TEST(HttpInternetProbeTest, RefusedConnectionCountsAsOffline) {
  // A port bound here but never listened on: nobody else can take it while
  // the socket lives, and every connection to it is refused at once.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_FALSE(probeOnce("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/"));
  ::close(socket);
}

}  // namespace
}  // namespace platform::ui
