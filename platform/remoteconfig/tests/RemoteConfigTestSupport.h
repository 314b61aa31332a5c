#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace platform::remoteconfig::testing {

// An HTTP server on a free loopback port, answering GET on every path with
// the status and body it was last told, and counting the requests.
class ScriptedServer {
 public:
  ScriptedServer() {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++hits_;
      std::lock_guard lock(mutex_);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound already: a request waits in the backlog until the server accepts it.
    runner_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScriptedServer() {
    server_.stop();
    runner_.join();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  int hits() const { return hits_; }
  std::string url(const std::string& path = "/config") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread runner_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
};

}  // namespace platform::remoteconfig::testing
