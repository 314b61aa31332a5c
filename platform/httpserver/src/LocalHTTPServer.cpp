/*
 * Runs a real HTTP or HTTPS server on the loopback address inside the calling process and answers
 * from scripts, including broken answers such as a hang, a reset or a body cut short. The
 * constructor binds the port and starts the listening thread; the library's worker threads then
 * enter Impl::handle, which records the request, picks its answer, waits if told to and fills in
 * the response. Worker threads and the public methods share their state under one mutex, and one
 * condition variable announces new requests, releases and shutdown. Destruction wakes the waiting
 * handlers before it stops and joins the server.
 */
#include "platform/httpserver/LocalHTTPServer.h"

#include "platform/httpserver/SelfSignedCertificate.h"

#include "platform/foundation/TemporaryDirectory.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace platform::httpserver {

namespace {

constexpr const char* kHost = "127.0.0.1";
// Even a hang the test forgot to release ends at last.
constexpr auto kLongestHang = std::chrono::seconds(60);

// The headers libcpp-httplib adds to a request for its handlers.
bool isAddedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Gives the port in host byte order, or -1 for other address families, such as Unix sockets, so
// that they can't match a real port.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The descriptor of the server's end of a plain connection, found by its two
// ports among the process's sockets; -1 when there is none.
int connectionSocket(int localPort, int remotePort) {
  DIR* directory = opendir("/proc/self/fd");
  if (!directory) return -1;
  int found = -1;
  while (dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Entries that are not plain numbers, such as "." and "..", and the descriptor of this
    // directory listing itself are passed over.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(directory)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    // getpeername fails for the listening socket, and both calls fail for files and pipes, so only
    // connected sockets get past here.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
      continue;
    // A client in this same process has the ports swapped: with the server on 8080 and the client
    // on 50000, only the server's end has 8080 as local and 50000 as remote.
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(directory);
  return found;
}

// Resets a connection whose descriptor the server library still owns: with
// lingering off, closing the last reference sends a reset instead of an
// orderly end. A dead socket pair put in the descriptor's place closes it
// without the library noticing; the library then reads the end of the
// stand-in, its writes fail, and its own close closes the stand-in.
void resetConnection(int fd) {
  linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  close(pair[1]);
  // dup2 closes the old socket and refills its number in one step, so no other thread can be given
  // that number in between and have its file closed by the library.
  dup2(pair[0], fd);
  close(pair[0]);
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The BIO reads straight from the string's memory without a copy, so the string must outlive it.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

LocalHTTPServer::Answer LocalHTTPServer::Answer::withStatus(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::generated(std::size_t bodyBytes, int status) {
  Answer answer;
  answer.status = status;
  answer.generatedBodyBytes = bodyBytes;
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::endless(int status) {
  Answer answer;
  answer.status = status;
  answer.endlessBody = true;
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::slow(std::chrono::milliseconds delay, int status) {
  Answer answer;
  answer.status = status;
  answer.delay = delay;
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::hang() {
  Answer answer;
  answer.fault = Fault::hang;
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::reset() {
  Answer answer;
  answer.fault = Fault::reset;
  return answer;
}

LocalHTTPServer::Answer LocalHTTPServer::Answer::cutBody(std::string body, std::size_t sentBytes,
                                                         int status) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.fault = Fault::cutBody;
  // Capped at the body's size, since the provider in handle reads this many bytes from it: 50
  // asked of a 10-byte body becomes 10.
  answer.sentBytes = std::min(sentBytes, answer.body.size());
  return answer;
}

std::optional<std::string> LocalHTTPServer::Request::header(std::string_view name) const {
  return network::headerValue(headers, name);
}

// The mutex guards the data declared after it. What comes before it is set up by the constructor
// and then read without the lock, except listenEnded, which the listening thread sets and is
// therefore atomic.
class LocalHTTPServer::Impl {
 public:
  Impl(Scheme scheme, int requestedPort);
  ~Impl();

  void handle(const httplib::Request& request, httplib::Response& response);

  Scheme scheme;
  platform::TemporaryDirectory directory{"pellor-server"};
  std::filesystem::path caFile;
  std::unique_ptr<httplib::Server> server;
  int port = -1;
  std::thread thread;
  std::atomic<bool> listenEnded = false;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::vector<Answer>, std::less<>> answers;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::vector<Request> requests;
  // A count and not a flag: each hanging request waits for it to differ from the value it saw on
  // arrival. One release from 3 to 4 frees the requests that saw 3, while a later one sees 4 and
  // hangs until the next release.
  std::uint64_t releases = 0;
  bool stopping = false;
  BeforeAnswer beforeAnswer;
};

LocalHTTPServer::Impl::Impl(Scheme scheme, int requestedPort) : scheme(scheme) {
  if (scheme == Scheme::https) {
    const SelfSignedCertificate certificate = SelfSignedCertificate::make();
    caFile = directory.path() / "ca.pem";
    certificate.writeCertificate(caFile);
    auto certificateBio = memoryBio(certificate.certificatePEM);
    auto keyBio = memoryBio(certificate.privateKeyPEM);
    std::unique_ptr<X509, X509Free> x509(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!x509 || !key) throw std::runtime_error("local server: unreadable test certificate");
    // The server takes its own references.
    server = std::make_unique<httplib::SSLServer>(x509.get(), key.get());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) throw std::runtime_error("local server: cannot set up");
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  const std::string everyPath = ".*";
  server->Get(everyPath, handler);
  server->Post(everyPath, handler);
  server->Put(everyPath, handler);
  server->Delete(everyPath, handler);
  // Short, because stopping waits for idle connections to time out.
  server->set_keep_alive_timeout(2);
  if (requestedPort == 0) {
    port = server->bind_to_any_port(kHost);
  } else if (server->bind_to_port(kHost, requestedPort)) {
    port = requestedPort;
  }
  // A failed bind by either route leaves the port at zero or below, so one check covers both. It
  // comes before the thread starts, because the destructor, which joins the thread, doesn't run
  // when a constructor throws.
  if (port <= 0) {
    throw std::runtime_error("local server: cannot listen on 127.0.0.1" +
                             (requestedPort ? ":" + std::to_string(requestedPort) : std::string()));
  }
  thread = std::thread([this] {
    // A write to a connection the client has dropped must fail, not end
    // the process; the library's worker threads inherit this mask.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    server->listen_after_bind();
    listenEnded = true;
  });
  // A stop before the library's loop runs would be lost and leave it
  // waiting in accept for good; the loop starts within moments.
  while (!server->is_running() && !listenEnded) std::this_thread::yield();
}

// The order matters: handlers in a hang or delay, and endless bodies, must see the flag first, or
// the join would wait for them. The join also comes before the members are destroyed, as the
// workers use them through this.
LocalHTTPServer::Impl::~Impl() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  server->stop();
  thread.join();
}

void LocalHTTPServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  Request recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  recorded.target = request.target;
  recorded.body = request.body;
  // Requests sent over one kept-alive connection show the same remote port.
  recorded.remotePort = request.remote_port;
  for (const auto& [name, value] : request.headers) {
    if (isAddedByServer(name)) continue;
    auto& joined = recorded.headers[name];
    // A header sent more than once becomes one entry: "a" and then "b" are kept as "a, b".
    joined = joined.empty() ? value : joined + ", " + value;
  }

  Answer answer;
  BeforeAnswer before;
  std::uint64_t releasesBefore = 0;
  {
    std::lock_guard lock(mutex);
    recorded.number = ++counts[request.path];
    auto script = answers.find(request.path);
    if (script == answers.end() || script->second.empty()) {
      answer = Answer::withStatus(404, "no answer scripted for " + request.path);
    } else {
      // The last answer repeats once the script runs out: with two answers, request 1 gets index
      // 0, and requests 2 and 3 both get index 1, as min(3, 2) - 1 = 1.
      answer = script->second[std::min(recorded.number, script->second.size()) - 1];
    }
    requests.push_back(recorded);
    before = beforeAnswer;
    // A release from here on lets this request go, though it waits below.
    releasesBefore = releases;
  }
  changed.notify_all();
  // Called without the lock, so the callback may use the server's own methods, which take the same
  // mutex. This request's answer is already chosen by then; only a returned answer replaces it.
  if (before) {
    if (std::optional<Answer> other = before(recorded)) answer = std::move(*other);
  }
  {
    std::unique_lock lock(mutex);
    if (answer.fault == Answer::Fault::hang) {
      changed.wait_for(lock, kLongestHang, [&] { return stopping || releases != releasesBefore; });
    }
    // A release does not shorten a delay; only shutdown does. An answer with both a hang and a
    // delay waits for one after the other.
    if (answer.delay.count() > 0) changed.wait_for(lock, answer.delay, [&] { return stopping; });
  }

  if (answer.fault == Answer::Fault::reset) {
    int fd = -1;
    // A TLS request carries its SSL object, which knows the descriptor; for a plain one it has to
    // be looked up by its ports.
    if (request.ssl) {
      fd = SSL_get_fd(request.ssl);
    } else {
      fd = connectionSocket(request.local_port, request.remote_port);
    }
    if (fd >= 0) resetConnection(fd);
    response.status = 500;  // written to the stand-in, so never seen
    return;
  }

  response.status = answer.status;
  std::string contentType = "application/octet-stream";
  for (const auto& [name, value] : answer.headers) {
    // The content type goes to the library along with the body below, so it is kept apart from the
    // other headers.
    if (network::headerNamesEqual(name, "Content-Type")) {
      contentType = value;
    } else {
      response.set_header(name, value);
    }
  }
  // The full size is announced but not delivered: with a body of 100 bytes and 40 to send, the
  // client is promised 100 and gets 40. The body is captured by value because the provider runs
  // after this method has returned.
  if (answer.fault == Answer::Fault::cutBody) {
    // The provider sends the first bytes and then refuses, which makes the
    // library close the connection with the rest of the body owed.
    response.set_content_provider(
        answer.body.size(), contentType,
        [body = answer.body, sent = answer.sentBytes](std::size_t, std::size_t,
                                                      httplib::DataSink& sink) {
          if (sent > 0) sink.write(body.data(), sent);
          return false;
        });
    return;
  }
  // These statuses have no body in HTTP, so any body the answer asks for is dropped; its headers
  // are already set.
  if (answer.status == 204 || answer.status == 304) return;
  if (answer.endlessBody) {
    response.set_chunked_content_provider(contentType, [this](std::size_t, httplib::DataSink& sink) {
      static constexpr std::array<char, 64 * 1024> kChunk{};
      {
        // Checked before each chunk, so a client that keeps reading can't hold up shutdown. The
        // lock is let go before the write, which may block on a slow client.
        std::lock_guard lock(mutex);
        if (stopping) return false;
      }
      return sink.write(kChunk.data(), kChunk.size());
    });
    return;
  }
  if (answer.generatedBodyBytes > 0) {
    response.set_content_provider(
        answer.generatedBodyBytes, contentType,
        [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          static constexpr std::array<char, 64 * 1024> kChunk{};
          (void)offset;
          // The library calls again with what is left until the whole size is sent: 100000 bytes
          // go out as 65536 and then 34464. All bytes are zero, so the offset makes no difference.
          return sink.write(kChunk.data(), std::min(length, kChunk.size()));
        });
    return;
  }
  response.set_content(answer.body, contentType);
}

LocalHTTPServer::LocalHTTPServer(Scheme scheme, int port)
    : impl_(std::make_unique<Impl>(scheme, port)) {}

LocalHTTPServer::~LocalHTTPServer() = default;

int LocalHTTPServer::port() const { return impl_->port; }

// The text is appended as it stands, so it should start with a slash and be escaped already.
std::string LocalHTTPServer::url(std::string_view pathAndQuery) const {
  return std::string(impl_->scheme == Scheme::https ? "https://" : "http://") + kHost + ":" +
         std::to_string(impl_->port) + std::string(pathAndQuery);
}

const std::filesystem::path& LocalHTTPServer::caFile() const { return impl_->caFile; }

void LocalHTTPServer::setAnswers(std::string path, std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mutex);
  // Numbering for this path starts again at 1, so the new script begins with its first answer.
  // Requests already recorded stay in the list.
  impl_->counts.erase(path);
  impl_->answers[std::move(path)] = std::move(answers);
}

std::vector<LocalHTTPServer::Request> LocalHTTPServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, because worker threads may append to the list as soon as the lock is released.
  return impl_->requests;
}

std::vector<LocalHTTPServer::Request> LocalHTTPServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Request> matching;
  for (const auto& request : impl_->requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// Counts requests on all paths since the server started, and counts each on arrival, before its
// answer goes out. Returns false if the deadline passes first.
bool LocalHTTPServer::waitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline,
                                 [&] { return impl_->requests.size() >= count; });
}

void LocalHTTPServer::setBeforeAnswer(BeforeAnswer beforeAnswer) {
  std::lock_guard lock(impl_->mutex);
  impl_->beforeAnswer = std::move(beforeAnswer);
}

void LocalHTTPServer::releaseHangs() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

}  // namespace platform::httpserver
