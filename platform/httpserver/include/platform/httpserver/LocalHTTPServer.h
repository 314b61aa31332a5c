#pragma once

#include "platform/network/HTTPHeaders.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::httpserver {

// An HTTP or HTTPS server on 127.0.0.1 and a free port, inside the calling
// process, answering from a script and recording every request, for the
// network service's tests and for programs that need a measurement service
// on this machine.
//
// Each path has a list of answers used by request number (the first request
// to the path gets the first answer, and so on; the last answer repeats). A
// path without a script answers 404. Besides ordinary answers the script can
// hold faults: a hang (no answer until released or the server stops), a
// connection reset once the request is read, a body cut shorter than its
// Content-Length, and a body that never ends.
//
// An HTTPS server makes a fresh self-signed certificate for 127.0.0.1;
// clients trust `caFile()`. Note that a client that loses a reused
// connection before any answer (a reset) may send the request once more on
// a new connection, as libcurl does: the server then records it twice.
//
// Thread-safe. The destructor releases hangs and stops the server.
class LocalHTTPServer {
 public:
  enum class Scheme { http, https };

  struct Answer {
    enum class Fault {
      none,
      // Holds the request until `releaseHangs()` or the server stops, then
      // answers as scripted.
      hang,
      // Resets the connection after reading the request; nothing is answered.
      reset,
      // Announces the whole body but sends only `sentBytes` of it, then
      // closes the connection.
      cutBody,
    };

    int status = 200;
    network::HTTPHeaders headers;
    std::string body;
    Fault fault = Fault::none;
    std::size_t sentBytes = 0;
    // When set, the body is this many bytes made as they are sent, so a long
    // answer takes no memory of the server's.
    std::size_t generatedBodyBytes = 0;
    // When set, the body never ends: chunks are sent until the client goes
    // or the server stops.
    bool endlessBody = false;
    // How long the server takes before it answers: a slow server.
    std::chrono::milliseconds delay{0};

    static Answer withStatus(int status, std::string body = {});
    static Answer slow(std::chrono::milliseconds delay, int status = 200);
    static Answer generated(std::size_t bodyBytes, int status = 200);
    static Answer endless(int status = 200);
    static Answer hang();
    static Answer reset();
    static Answer cutBody(std::string body, std::size_t sentBytes, int status = 200);
  };

  struct Request {
    std::string method;
    // The path without the query; the whole target as sent.
    std::string path;
    std::string target;
    network::HTTPHeaders headers;
    std::string body;
    // 1 for the first request to this path, and so on.
    std::size_t number = 0;
    // The client's port: equal for requests on one connection.
    int remotePort = -1;
    // A header's value, the name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  // Starts listening on `port` (0: a free one) before it returns. Throws
  // std::runtime_error when it cannot.
  explicit LocalHTTPServer(Scheme scheme = Scheme::https, int port = 0);
  ~LocalHTTPServer();
  LocalHTTPServer(const LocalHTTPServer&) = delete;
  LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;
  // The certificate that HTTPS clients trust; empty for HTTP.
  const std::filesystem::path& caFile() const;

  // Replaces the script of `path` and restarts its request numbers.
  void setAnswers(std::string path, std::vector<Answer> answers);
  void setAnswer(std::string path, Answer answer) {
    setAnswers(std::move(path), {std::move(answer)});
  }

  // Every request so far in arrival order, or those to `path`.
  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view path) const;
  // Waits until at least `count` requests arrived, or `deadline` passed;
  // answers whether they did.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

  // Lets every hanging request go on to its answer.
  void releaseHangs();

  // Sees each request once it is recorded, before it is answered, and may
  // answer it otherwise: nothing keeps the scripted answer. Runs on the
  // thread serving the request, several at once when requests overlap; a
  // slow one holds only its request back. Set before requests arrive.
  using BeforeAnswer = std::function<std::optional<Answer>(const Request& request)>;
  void setBeforeAnswer(BeforeAnswer beforeAnswer);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::httpserver
