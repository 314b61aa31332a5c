/*
 * Sends HTTP requests with libcurl and posts each answer to the queue its caller chose. A request
 * is checked and prepared on the calling thread, put in a list under a mutex, and picked up by a
 * single network thread that runs the transfers through one multi handle. That thread and the
 * libcurl handles are made for the first request that needs them. Stopping wakes and joins the
 * thread, after which new requests are refused. A refused request returns an empty identifier and
 * its completion is not called; otherwise the identifier names the request.
 */
#include "measurement/engine/CurlNetwork.h"
#include "measurement/engine/MeasurementEndpoints.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/Curl.h"
#include "platform/network/HostNames.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace measurement {

namespace {

// libcurl's process-wide set-up, once, before the first handle; libcurl
// counts the calls, so another part of the program doing its own is fine.
bool curlReady() {
  // The result is kept, so a failed set-up is not tried again. Initialising a local static is
  // thread-safe, which allows first requests from several threads at once.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The deleters let unique_ptr own libcurl's C objects, each paired with the release function
// libcurl gives for its type.
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// The result is a view into `text`, so it must not outlive the buffer. It also takes off the line
// end that libcurl leaves on header lines.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A header whose name or value could end the line would smuggle further
// headers into the request.
bool isSafeHeader(std::string_view name, std::string_view value) {
  // A NUL counts as well, because the finished line goes to libcurl as a C string and would end
  // there. A colon in the name would move the point where the value begins.
  const auto breaksLine = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (name.empty() || name.find(':') != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), breaksLine) &&
         std::none_of(value.begin(), value.end(), breaksLine);
}

// The host of `url`, as libcurl reads it, when it is an absolute http or
// https URL with one; else nothing.
std::optional<std::string> acceptedHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<std::string> accepted;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string_view s(scheme);
    if ((s == "http" || s == "https") && host[0] != '\0') accepted = host;
  }
  // Both pointers start out null, so freeing them is right even when only one part, or neither,
  // was read.
  curl_free(scheme);
  curl_free(host);
  return accepted;
}

// libcurl takes these options as a long: 2.5 seconds becomes 2500.
long milliseconds(double seconds) {
  return static_cast<long>(std::llround(seconds * 1000));
}

}  // namespace

// The state behind the service, shared by the callers' threads and the
// network thread.
class CurlNetwork::Engine {
 public:
  explicit Engine(Options options);
  ~Engine();

  // One request from start() to finish(). libcurl keeps raw pointers to this object and into its
  // payload and error buffer, so it is made on the heap and only its unique_ptr moves: from
  // incoming_ to the map in run(), then to finish().
  struct Transfer {
    EasyHandle easy;
    HeaderList headers;
    std::vector<std::uint8_t> payload;
    std::string url;
    std::string identifier;
    // Borrowed: the queue must stay alive until the completion has been posted to it.
    platform::DispatchQueue* queue = nullptr;
    NetworkCompletion completion;
    AnswerBodyLimit limit;
    // Filled by libcurl's callbacks on the network thread.
    bool statusSeen = false;
    // The body passed the limit and the request fails. The next flag marks the other outcome,
    // where the kept head counts as a full answer. Both make libcurl report a write error, so
    // run() needs them to tell the cases apart.
    bool bodyTooLarge = false;
    bool bodyCut = false;
    HTTPResponse response;
    std::vector<std::uint8_t> body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
  };

  std::string start(std::string_view method, std::string_view url, const HTTPHeaders& headers,
                    std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                    const AnswerBodyLimit& limit, NetworkCompletion completion);
  // Stops the network thread and waits for it; `deliver` ends the requests
  // in flight with a cancellation error, otherwise they are dropped.
  void stop(bool deliver);

  void log(std::int64_t level, std::int64_t code, std::string message);

  // Never changes after construction, which is why it is read without the lock.
  const Options options;
  // Guards the settings and delegates below as well as the private members marked so. Where
  // stopMutex_ is needed too, that one is taken first.
  std::mutex mutex;
  bool connected = true;
  bool debugMode = false;
  double timeoutSeconds;
  ReachabilityDelegate reachabilityDelegate;
  LoggerDelegate loggerDelegate;
  // Requests accepted for the network thread and not yet finished, GETs included. Atomic, so it
  // can be read and lowered without the mutex.
  std::atomic<std::size_t> inFlight = 0;

 private:
  void run();
  void finish(std::unique_ptr<Transfer> transfer, std::optional<Error> error);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);

  // libcurl, the handles and the network thread, made for the first
  // request: a run that makes none never loads libcurl. False when they
  // cannot be made, or the service stopped first.
  bool started();

  // The share goes after the multi handle whose transfers used it.
  std::unique_ptr<CURLSH, ShareCleanup> share_;
  // Driven by the network thread alone. Other threads call only curl_multi_wakeup on it, the one
  // multi function libcurl allows from another thread.
  std::unique_ptr<CURLM, MultiCleanup> multi_;
  // Guarded by `mutex`.
  std::vector<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  bool deliverOnStop_ = false;
  std::uint64_t nextIdentifier_ = 1;
  std::mutex stopMutex_;
  bool startTried_ = false;  // guarded by stopMutex_
  std::thread thread_;
};

// The time-out is read through `this->` because the parameter of the same name has already been
// moved from.
CurlNetwork::Engine::Engine(Options options)
    : options(std::move(options)), timeoutSeconds(this->options.timeoutSeconds) {}

bool CurlNetwork::Engine::started() {
  // Under the stop lock: a stop either comes first and nothing starts, or
  // finds the thread to join.
  std::lock_guard stopLock(stopMutex_);
  // Later calls reuse the outcome of the first attempt. After a stop this can still be true, so
  // start() checks stopping_ again before it queues a transfer.
  if (startTried_) return multi_ != nullptr;
  startTried_ = true;
  {
    std::lock_guard lock(mutex);
    if (stopping_) return false;
  }
  if (!curlReady()) return false;
  multi_.reset(curl_multi_init());
  share_.reset(curl_share_init());
  if (!multi_ || !share_) {
    // A null multi_ is what marks the failed attempt for later calls.
    multi_.reset();
    return false;
  }
  // Only the network thread touches the share, so it needs no locks.
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // Started last, since run() uses both handles without a lock.
  thread_ = std::thread([this] { run(); });
  return true;
}

CurlNetwork::Engine::~Engine() { stop(false); }

void CurlNetwork::Engine::log(std::int64_t level, std::int64_t code, std::string message) {
  LoggerDelegate delegate;
  {
    std::lock_guard lock(mutex);
    // Copied out and called after the lock is released, so the delegate may use the service's
    // setters. It can run on the network thread, so it must not shut the service down: that would
    // make the thread join itself.
    delegate = loggerDelegate;
  }
  if (delegate) delegate(level, code, message, {});
}

std::string CurlNetwork::Engine::start(std::string_view method, std::string_view url,
                                       const HTTPHeaders& headers,
                                       std::vector<std::uint8_t> payload,
                                       platform::DispatchQueue& queue,
                                       const AnswerBodyLimit& limit,
                                       NetworkCompletion completion) {
  // Logs the reason and gives the empty identifier that tells the caller nothing was started.
  auto refuse = [&](std::string_view why) {
    log(3, kLogRequestNotStarted,
        "Unable to start " + std::string(method) + " request to " + std::string(url) + ": " +
            std::string(why));
    return std::string();
  };
  auto shutDown = [this] {
    std::lock_guard lock(mutex);
    return stopping_;
  };
  if (shutDown()) return refuse("the network component has shut down");
  // The component's own placeholder addresses are known without libcurl,
  // which a run that sends nothing then never loads.
  std::optional<std::string> host;
  if (url.starts_with("https://") || url.starts_with("http://")) {
    if (std::string plain = hostOfURL(url); platform::network::neverResolves(plain)) host = std::move(plain);
  }
  if (!host) {
    if (const auto missing = platform::network::curlUnavailable()) return refuse(*missing);
    if (!curlReady()) return refuse("the network component is unavailable");
    host = acceptedHost(std::string(url));
    if (!host) return refuse("not an absolute http or https URL");
  }
  if (platform::network::neverResolves(*host)) {
    // libcurl would ask the resolver, and send a query that must fail: the
    // request fails at once as that lookup would, before any transfer.
    std::string identifier;
    {
      std::lock_guard lock(mutex);
      if (stopping_) return refuse("the network component has shut down");
      identifier = "curl-session-" + std::to_string(nextIdentifier_++);
    }
    // Carries the same code libcurl uses for a failed lookup, so callers handle both alike. This
    // request never enters incoming_ and is not counted in inFlight.
    Error error(std::string(kErrorDomain), CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: " + *host);
    log(4, kLogRequestFailed, "Request to " + std::string(url) + " failed: " + *error.description);
    queue.async([completion = std::move(completion), error = std::move(error)] {
      if (completion) completion(std::nullopt, {}, error);
    });
    return identifier;
  }
  // False may mean a failed set-up or a stop that came in between; the second look at the flag
  // picks the right reason.
  if (!started()) {
    if (shutDown()) return refuse("the network component has shut down");
    return refuse("the network component is unavailable");
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->url = std::string(url);
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return refuse("no transfer handle");

  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so `list` is
    // replaced only on success.
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer) list = longer;
    return longer != nullptr;
  };
  // Turns false at the first line that cannot be added, and && then skips the later ones. The list
  // built so far still goes to the transfer, which frees it.
  bool headersOK = true;
  for (const auto& [name, value] : headers) {
    if (!isSafeHeader(name, value)) return refuse("a header breaks the line");
    // "Name;" sends a header whose value is empty; "Name:" would remove it.
    headersOK = headersOK && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Without this libcurl holds a larger body back for a second waiting for
  // "100 Continue".
  if (method == "POST") headersOK = headersOK && append("Expect:");
  // libcurl would call the bytes a form ("application/x-www-form-urlencoded"),
  // which servers parse, limit or refuse; they are opaque binary.
  if (method == "POST" && !headerValue(headers, "Content-Type"))
    headersOK = headersOK && append("Content-Type: application/octet-stream");
  transfer->headers.reset(list);
  if (!headersOK) return refuse("out of memory for the headers");

  double timeout;
  {
    std::lock_guard lock(mutex);
    // Copied once: a later setTimeoutInterval() affects only requests started after it.
    timeout = timeoutSeconds;
  }
  CURL* easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  // A second guard besides acceptedHost(): libcurl itself refuses other protocols for this handle.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this libcurl may use signals for time-outs, which does not work in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds(timeout));
  // Connecting never gets longer than the whole request: with a time-out of 10 seconds and a
  // connect limit of 30, both are 10.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   milliseconds(std::min(timeout, options.connectTimeoutSeconds)));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl check that the certificate names the host, in addition to the chain
  // check above.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // With no file given, libcurl keeps its default certificate store.
  if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
  // A proxy from the environment never stands between us and this machine.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers.get());
  if (method == "POST") {
    // libcurl does not copy POSTFIELDS, so the bytes must be in the transfer before their address
    // is taken.
    transfer->payload = std::move(payload);
    static const char kEmpty[] = "";
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The size is stated because the payload is binary; otherwise libcurl would measure it as a C
    // string and stop at the first zero byte.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer->payload.size()));
    // A null pointer would make libcurl ask a read callback for the body, so an empty payload is
    // sent as an empty string instead.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                     transfer->payload.empty()
                         ? kEmpty
                         : reinterpret_cast<const char*>(transfer->payload.data()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  transfer->queue = &queue;
  transfer->completion = std::move(completion);
  transfer->limit = limit;

  std::string identifier;
  bool debug = false;
  {
    std::lock_guard lock(mutex);
    // Tested under the same lock as the push: a transfer is either seen by the thread's last round
    // or not queued at all.
    if (!stopping_) {
      identifier = "curl-session-" + std::to_string(nextIdentifier_++);
      transfer->identifier = identifier;
      // Counted before the network thread can see the transfer; otherwise finish() could lower the
      // unsigned counter below zero.
      ++inFlight;
      incoming_.push_back(std::move(transfer));
      debug = debugMode;
    }
  }
  // Refused only here, after the lock is released, because log() takes the same mutex.
  if (identifier.empty()) return refuse("the network component has shut down");
  // Ends the wait in run() at once; without it a new request could sit idle for up to a second.
  curl_multi_wakeup(multi_.get());
  if (debug) log(7, kLogRequestStarted, "Started " + std::string(method) + " " + std::string(url));
  return identifier;
}

void CurlNetwork::Engine::stop(bool deliver) {
  // Serialises shutdown() against the destructor's stop and makes the join
  // happen once.
  std::lock_guard stopLock(stopMutex_);
  {
    std::lock_guard lock(mutex);
    // The first stop decides. After shutdown() the destructor's call returns here, and the network
    // thread is already gone.
    if (stopping_) return;
    stopping_ = true;
    deliverOnStop_ = deliver;
  }
  // No request ever needed the thread, so there is nothing to wake or join.
  if (!thread_.joinable()) return;
  curl_multi_wakeup(multi_.get());
  thread_.join();
}

// Called by libcurl for one header line at a time. It returns the full length for every line,
// understood or not, since any other count would fail the transfer.
std::size_t CurlNetwork::Engine::onHeader(char* data, std::size_t size, std::size_t count,
                                          void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line = trimmed(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    // A status line starts a response: an interim one (100 Continue) is
    // followed by the real one, whose headers alone are kept.
    int status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 200 OK" this is "200 OK", and from_chars stops at the space with 200.
      // Without a number the status stays 0.
      const auto digits = line.substr(space + 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), status);
    }
    transfer.response = HTTPResponse{};
    transfer.response.statusCode = status;
    // Only a final status counts. If the transfer breaks after a 100, statusSeen is still false
    // and the completion gets no response.
    transfer.statusSeen = status >= 200;
    return length;
  }
  const auto colon = line.find(':');
  // Skips the blank line that ends the headers and lines without a name.
  if (colon == std::string_view::npos || colon == 0) return length;
  const std::string_view name = trimmed(line.substr(0, colon));
  const std::string_view value = trimmed(line.substr(colon + 1));
  auto& headers = transfer.response.headers;
  // A repeated header joins the first, whatever the case of its name.
  const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& entry) {
    return headerNamesEqual(entry.first, name);
  });
  if (same == headers.end()) {
    headers.emplace(std::string(name), std::string(value));
  } else {
    // Two lines "A: 1" and "a: 2" end up as one entry "A" with the value "1, 2".
    same->second.append(", ").append(value);
  }
  return length;
}

std::size_t CurlNetwork::Engine::onBody(char* data, std::size_t size, std::size_t count,
                                        void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes stored,
  // room is 2: a block of 2 still fits, a block of 5 is over.
  const std::size_t room = transfer.limit.maxBodyBytes - std::min(transfer.body.size(), transfer.limit.maxBodyBytes);
  if (length > room) {
    if (!transfer.limit.discardRest) {
      transfer.bodyTooLarge = true;
      // The block holds at least one byte here, so 0 always differs from its length, and libcurl
      // ends the transfer with CURLE_WRITE_ERROR.
      return 0;  // fails the transfer
    }
    // The head is all the request keeps: the rest is not read, so an
    // answer that never ends holds the request no longer than a short one.
    transfer.body.insert(transfer.body.end(), data, data + room);
    transfer.bodyCut = true;
    return 0;  // ends the transfer
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  return length;
}

void CurlNetwork::Engine::run() {
  // Owns the transfers being worked on. libcurl's messages name only the easy handle, so that is
  // the key.
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> incoming;
    bool stopping;
    bool deliver;
    {
      std::lock_guard lock(mutex);
      // The list and the stop flag are read in one locked step. As start() adds nothing once the
      // flag is set, the round that sees it also holds the last requests.
      incoming.swap(incoming_);
      stopping = stopping_;
      deliver = deliverOnStop_;
    }
    for (auto& transfer : incoming) {
      CURL* easy = transfer->easy.get();
      if (stopping) {
        // Not begun any more, only put with the running ones so that the loop below ends them all.
        active.emplace(easy, std::move(transfer));
        continue;
      }
      // Set here and not in start(), which keeps the unlocked share on this one thread.
      curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
      if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy); added != CURLM_OK) {
        // The transfer never ran, yet its caller still gets the completion, with the error.
        finish(std::move(transfer), Error(std::string(kErrorDomain), CURLE_FAILED_INIT,
                                          curl_multi_strerror(added)));
        continue;
      }
      active.emplace(easy, std::move(transfer));
    }
    if (stopping) {
      for (auto& [easy, transfer] : active) {
        curl_multi_remove_handle(multi_.get(), easy);
        if (deliver) {
          finish(std::move(transfer), Error(std::string(kErrorDomain), kErrorCancelled,
                                            "The network component shut down"));
        } else {
          // finish() is not called for a dropped request, so the count is lowered here. Its
          // completion never runs.
          --inFlight;
        }
      }
      // Leaving the function frees the remaining transfers on this thread, before stop() returns
      // from its join.
      return;
    }

    int running = 0;
    // Does what is possible without blocking; the waiting is left to the poll at the end of the
    // round.
    curl_multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // Handle and result are copied first because the message is no longer valid once the handle
      // has been removed.
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      auto found = active.find(easy);
      if (found == active.end()) continue;
      auto transfer = std::move(found->second);
      active.erase(found);
      // Must come before finish(), which destroys the transfer: an easy handle has to leave the
      // multi handle before it is cleaned up.
      curl_multi_remove_handle(multi_.get(), easy);
      std::optional<Error> error;
      // A transfer ended at its kept head completes as answered.
      if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer->bodyCut)) {
        // The limit comes first, as libcurl's own text would mention only a failed write. Next is
        // the detail in the error buffer, then the general text for the code.
        std::string description = transfer->bodyTooLarge
                                      ? "Response body exceeds " +
                                            std::to_string(transfer->limit.maxBodyBytes) + " bytes"
                                  : transfer->errorBuffer[0] != '\0'
                                      ? std::string(transfer->errorBuffer)
                                      : std::string(curl_easy_strerror(result));
        error = Error(std::string(kErrorDomain), result, std::move(description));
      }
      finish(std::move(transfer), std::move(error));
    }
    // Returns early on socket activity or a wake-up, including one sent before the wait began. The
    // second is only the upper bound.
    curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
  }
}

void CurlNetwork::Engine::finish(std::unique_ptr<Transfer> transfer, std::optional<Error> error) {
  std::optional<HTTPResponse> response;
  if (transfer->statusSeen) {
    response = std::move(transfer->response);
    curl_off_t length = -1;
    // Has to be asked while the easy handle is alive. libcurl reports -1 when the server gave no
    // length.
    if (curl_easy_getinfo(transfer->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
        CURLE_OK)
      response->expectedContentLength = length;
  }
  bool debug;
  {
    std::lock_guard lock(mutex);
    debug = debugMode;
  }
  // Failures are logged in any mode, successes only in debug mode. An error does not hide what
  // arrived: the completion still gets the response, if there was a final status, and the body so
  // far.
  if (error) {
    log(4, kLogRequestFailed,
        "Request to " + transfer->url + " failed: " + error->description.value_or(""));
  } else if (debug) {
    log(7, kLogRequestFinished,
        "Request to " + transfer->url + " answered " +
            std::to_string(response ? response->statusCode : 0) +
            (transfer->bodyCut ? ", the answer's body cut to its first " +
                                     std::to_string(transfer->limit.maxBodyBytes) + " bytes"
                               : std::string()));
  }
  // Cleared before the completion is posted, so the completion may start
  // the next request.
  --inFlight;
  transfer->queue->async([completion = std::move(transfer->completion),
                          response = std::move(response), body = std::move(transfer->body),
                          error = std::move(error)] {
    if (completion) completion(response, body, error);
  });
}

// --- The service ---

CurlNetwork::CurlNetwork(Options options) : engine_(std::make_unique<Engine>(std::move(options))) {}

CurlNetwork::~CurlNetwork() = default;

// Blocks until the network thread has ended. Requests in flight have their completions posted with
// kErrorCancelled, so they may run after this returns.
void CurlNetwork::shutdown() { engine_->stop(true); }

void CurlNetwork::setNetworkConnected(bool connected) {
  ReachabilityDelegate delegate;
  {
    std::lock_guard lock(engine_->mutex);
    if (engine_->connected == connected) return;
    engine_->connected = connected;
    // Called outside the lock, so the delegate can ask isNetworkConnected() without a deadlock.
    // Setting the state it already has tells nobody.
    delegate = engine_->reachabilityDelegate;
  }
  if (delegate) delegate();
}

bool CurlNetwork::isNetworkConnected() {
  // Only what setNetworkConnected() last stored. start() does not consult it, so requests are
  // tried in either state.
  std::lock_guard lock(engine_->mutex);
  return engine_->connected;
}

bool CurlNetwork::hasUploadInProgress() { return engine_->inFlight.load() > 0; }

void CurlNetwork::setReachabilityDelegate(ReachabilityDelegate delegate) {
  std::lock_guard lock(engine_->mutex);
  engine_->reachabilityDelegate = std::move(delegate);
}

void CurlNetwork::setLoggerDelegate(LoggerDelegate delegate) {
  std::lock_guard lock(engine_->mutex);
  engine_->loggerDelegate = std::move(delegate);
}

void CurlNetwork::setIsDebugModeEnabled(bool enabled) {
  std::lock_guard lock(engine_->mutex);
  engine_->debugMode = enabled;
}

void CurlNetwork::setTimeoutInterval(double seconds) {
  // Nothing sensible comes of a non-positive or endless time-out.
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  std::lock_guard lock(engine_->mutex);
  engine_->timeoutSeconds = seconds;
}

std::string CurlNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                 std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                                 bool, NetworkCompletion completion) {
  // Without a limit from the caller the configured maximum applies, and a larger answer is an
  // error rather than a cut body.
  return engine_->start("POST", url, headers, std::move(payload), queue,
                        {engine_->options.maxResponseBytes, false}, std::move(completion));
}

std::string CurlNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                 std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                                 bool, const AnswerBodyLimit& limit,
                                 NetworkCompletion completion) {
  AnswerBodyLimit kept = limit;
  // A caller can lower the configured maximum but not raise it: asking for 500 bytes where 200 are
  // allowed gives 200. Its choice between cutting and failing is kept.
  kept.maxBodyBytes = std::min(kept.maxBodyBytes, engine_->options.maxResponseBytes);
  return engine_->start("POST", url, headers, std::move(payload), queue, kept, std::move(completion));
}

std::string CurlNetwork::getURL(std::string_view url, const HTTPHeaders& headers,
                                platform::DispatchQueue& queue, bool,
                                NetworkCompletion completion) {
  return engine_->start("GET", url, headers, {}, queue, {engine_->options.maxResponseBytes, false},
                        std::move(completion));
}

void CurlNetwork::handleEventsForBackgroundURLSessionID(std::string_view,
                                                        std::function<void()> completion) {
  // There are no background sessions to wait for, so the completion runs at once, on the calling
  // thread.
  if (completion) completion();
}

}  // namespace measurement
