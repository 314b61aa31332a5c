/*
 * Reads a JSON object of config values from a file or over HTTP, keeps it as a fetched set, and
 * turns that set into the active one when asked. Public calls wrap their work in enqueue(), which
 * runs it in order on the service's serial queue and hands the completion to another queue. The
 * fetched set and the last success belong to that serial queue and need no lock, while the active
 * values are shared with lookups under mutex_. A successful fetch and an effective activation both
 * save the state as JSON, and the constructor loads it back. An HTTP transfer shares its multi
 * handle under a separate mutex, so that another thread can wake it.
 */
#include "platform/remoteconfig/DUZOvidudOdazar.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/foundation/Files.h"
#include "platform/network/Curl.h"
#include "platform/ui/MainQueueLink.h"

namespace platform::remoteconfig {

namespace {

using Json = nlohmann::json;

constexpr const char* kSubsystem = "org.pellor.remoteconfig";
constexpr const char* kCorruptSuffix = ".corrupt";
// Bounds the search for a free name in setStateAside(): the names run from ".corrupt" through
// ".corrupt-100".
constexpr int kMaxFilesAside = 100;
// Written by saveState() and compared by loadState(), which sets aside a file that has another
// version or none.
constexpr int kStateVersion = 1;
// Deeper documents are refused before parsing: printing a value back as
// compact text recurses once per level.
constexpr int kMaximumNesting = 512;

// How deep arrays and objects nest in `text`, counted outside strings; stops
// counting once past `limit`.
int nestingDepth(std::string_view text, int limit) {
  // For [{"a":"["}] the two opening brackets outside strings raise the depth to 2, the bracket
  // inside the string is skipped, and the result is 2. Brackets need not match here: a malformed
  // text is left for the parser to refuse.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      // A backslash shields just the next character, so an escaped quote does not end the string,
      // while the quote after a doubled backslash does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // The result is then limit + 1, which is all a caller needs to see that the limit was
      // passed.
      if (deepest > limit) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

struct Parsed {
  std::optional<Json> json;
  std::string error;  // one line, when `json` is empty
};

// Turns parser exceptions into a one-line error, so callers test `json` instead of catching. The
// depth check has to come first, because a document that parses may later be printed by
// valueText().
Parsed parseJson(std::string_view text) {
  if (nestingDepth(text, kMaximumNesting) > kMaximumNesting) {
    return {std::nullopt, "it nests deeper than " + std::to_string(kMaximumNesting) + " levels"};
  }
  try {
    return {Json::parse(text), {}};
  } catch (const Json::exception& e) {
    std::string message = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] ".
    if (std::size_t end = message.find("] ");
        message.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    std::replace(message.begin(), message.end(), '\n', ' ');
    return {std::nullopt, message};
  }
}

// A member's value as the service keeps it: a string's text, any other
// value's compact JSON text.
std::string valueText(const Json& value) {
  // The string "5" and the number 5 both become the text 5, and {"a": 1} becomes {"a":1}; the
  // original JSON type is not kept.
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Accepts an object whose members are all strings and nothing else. A null also gives nullopt,
// which is how loadState() notices a missing "active" member.
std::optional<std::map<std::string, std::string, std::less<>>> stringObject(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return std::nullopt;
    values.emplace(key, value.get<std::string>());
  }
  return values;
}

// Joins both parts into one integer that compares exactly and survives the state file unrounded: 2
// s and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

DUZOvidudOdazarError makeError(DUZOvidudOdazarErrorCode code, std::string description) {
  DUZOvidudOdazarError error;
  error.code = static_cast<int>(code);
  error.description = std::move(description);
  return error;
}

struct ProcessInstance {
  std::mutex mutex;
  std::shared_ptr<DUZOvidudOdazar> service;
};

ProcessInstance& processInstance() {
  // Being heap-allocated and never freed, the mutex and pointer stay usable for code that still
  // runs while other statics are destroyed at exit.
  static ProcessInstance* instance = new ProcessInstance;  // never destroyed
  return *instance;
}

bool curlReady() {
  // The static's initialisation runs once even when threads race to it. A failure is remembered
  // too, so later HTTP fetches in this process fail with NetworkFailure without trying again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

DUZOvidudOdazarError abandonedError(const std::string& source) {
  return makeError(DUZOvidudOdazarErrorCode::Abandoned,
                   "Cannot fetch from " + source + ": abandoned as the program ends");
}

struct Body {
  std::string bytes;
  bool tooLarge = false;
};

// libcurl calls this for each piece of the answer and treats a return other than the piece's
// length as a write error. The flag lets readHttp() tell an oversized answer from a network fault.
// An answer of exactly 8388608 bytes still passes.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  Body& body = *static_cast<Body*>(user);
  std::size_t length = size * count;
  if (body.bytes.size() + length > DUZOvidudOdazar::kMaximumSourceBytes) {
    body.tooLarge = true;
    return 0;  // makes libcurl stop the transfer
  }
  body.bytes.append(data, length);
  return length;
}

}  // namespace

// What readFile() and readHttp() hand to fetchNow(). The bytes count only when `error` is empty;
// `stamp` is filled for files and stays empty for HTTP.
struct DUZOvidudOdazar::ReadOutcome {
  std::optional<DUZOvidudOdazarError> error;  // set on failure
  bool throttled = false;
  std::string bytes;
  std::optional<FileStamp> stamp;
};

DUZOvidudOdazar::DUZOvidudOdazar(Container container, std::optional<RemoteConfigSource> source,
                                 DUZOvidudOdazarOptions options)
    : source_(std::move(source)),
      statePath_(container.applicationSupportDirectory() / kStateFileName),
      completionQueue_(options.completionQueue ? *options.completionQueue
                                               : platform::ui::mainQueue()),
      clock_(options.clock ? *options.clock : SystemClock::shared()),
      console_(options.console ? *options.console : Console::shared()),
      queue_("org.pellor.remoteconfig", QueueOptions{options.clock, options.console}) {
  // No work can have been queued yet, so this thread may touch the members that later belong to
  // the queue.
  loadState();
}

DUZOvidudOdazar::~DUZOvidudOdazar() {
  queue_.shutdown();
}

std::shared_ptr<DUZOvidudOdazar> DUZOvidudOdazar::remoteConfig() {
  // The lock is held while the default service is built, state file included, so callers racing on
  // first use get the same instance.
  std::lock_guard lock(processInstance().mutex);
  if (!processInstance().service) {
    processInstance().service =
        std::make_shared<DUZOvidudOdazar>(Container::processDefault(), processSource());
  }
  return processInstance().service;
}

std::shared_ptr<DUZOvidudOdazar> DUZOvidudOdazar::setRemoteConfig(
    std::shared_ptr<DUZOvidudOdazar> service) {
  std::lock_guard lock(processInstance().mutex);
  // The replaced service goes back to the caller, so if that was its last reference, its
  // destructor drains its queue after this lock is released, not under it.
  return std::exchange(processInstance().service, std::move(service));
}

void DUZOvidudOdazar::setConfigSettings(DUZOvidudOdazarSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

DUZOvidudOdazarSettings DUZOvidudOdazar::configSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Returns a copy, so the value stays valid when an activation replaces the set. A missing key and
// a key whose text is empty look the same to the caller.
DUZOvidudOdazarValue DUZOvidudOdazar::configValueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = active_.find(key);
  return found == active_.end() ? DUZOvidudOdazarValue() : DUZOvidudOdazarValue(found->second);
}

std::optional<std::string> DUZOvidudOdazar::activeSourceName() const {
  std::lock_guard lock(mutex_);
  return activeFrom_;
}

void DUZOvidudOdazar::fetchWithExpirationDuration(double expirationDuration,
                                                  FetchCompletion completion) {
  enqueue([this, expirationDuration, completion = std::move(completion)]() mutable {
    auto [status, error] = fetchNow(expirationDuration);
    if (!completion) return;
    // The block captures the completion and its results but not `this`, so it may run after the
    // service is gone. It is queued before enqueue() counts the work as finished, which is what
    // lets the waiting methods promise that completions are already queued.
    completionQueue_.async([completion = std::move(completion), status = status,
                            error = std::move(error)] { completion(status, error); });
  });
}

void DUZOvidudOdazar::activateWithCompletion(ActivateCompletion completion) {
  enqueue([this, completion = std::move(completion)]() mutable {
    bool changed = activateNow();
    if (!completion) return;
    completionQueue_.async(
        [completion = std::move(completion), changed] { completion(changed, std::nullopt); });
  });
}

void DUZOvidudOdazar::enqueue(std::function<void()> work) {
  {
    // Counted before the block is queued: otherwise the block could finish first and take the
    // unsigned count below zero.
    std::lock_guard lock(idleMutex_);
    ++unfinished_;
  }
  queue_.async([this, work = std::move(work)] {
    // A destructor does the counting down, so it happens after work() however that is left, and a
    // timed waiter is not left with a count that never drops.
    struct Finished {
      DUZOvidudOdazar& service;
      ~Finished() {
        std::lock_guard lock(service.idleMutex_);
        --service.unfinished_;
        service.idle_.notify_all();
      }
    } finished{*this};
    work();
  });
}

void DUZOvidudOdazar::waitUntilIdle() {
  // The queue is serial, so this empty block gets its turn after everything queued before it.
  queue_.sync([] {});
}

bool DUZOvidudOdazar::waitUntilIdle(std::chrono::milliseconds limit) {
  // Waits for the count to reach zero, so work that other threads add in the meantime is waited
  // for as well.
  std::unique_lock lock(idleMutex_);
  return idle_.wait_for(lock, limit, [this] { return unfinished_ == 0; });
}

void DUZOvidudOdazar::abandonFetches() {
  // The flag is set under the same lock that guards transfer_. Either a handle is registered and
  // gets woken, or readHttp() registers it later and sees the flag at the top of its loop. The
  // lock also keeps the handle alive during the wake-up.
  std::lock_guard lock(transferMutex_);
  abandoned_ = true;
  if (transfer_) curl_multi_wakeup(static_cast<CURLM*>(transfer_));
}

std::pair<DUZOvidudOdazarFetchStatus, std::optional<DUZOvidudOdazarError>>
DUZOvidudOdazar::fetchNow(double expiration) {
  if (!source_) return {DUZOvidudOdazarFetchStatus::NoFetchYet, std::nullopt};
  // One copy serves the whole fetch; settings changed meanwhile apply from the next one.
  const DUZOvidudOdazarSettings settings = configSettings();
  const bool isFile = source_->kind() == RemoteConfigSource::Kind::File;
  const std::string identity = source_->identity();
  const std::string shown = source_->name();
  if (abandoned_) return {DUZOvidudOdazarFetchStatus::Failure, abandonedError(shown)};
  // Taken before the read, so the age of a fetch counts from its start and a slow transfer does
  // not lengthen the window.
  const double now = clock_.now();

  // The longer of the two wins: with an expiration of 0 and a minimum of 43200, a success 600
  // seconds old still answers without a read. Infinite or NaN values count as 0, so an infinite
  // expiration does not block reads for good.
  double window =
      std::max(std::isfinite(expiration) ? expiration : 0.0,
               std::isfinite(settings.minimumFetchInterval) ? settings.minimumFetchInterval : 0.0);
  if (lastSuccess_ && lastSuccess_->sourceIdentity == identity) {
    // A clock set back makes the last fetch look as if from the future: read.
    double age = now - lastSuccess_->time;
    // For a file, the window holds only while its stamp still matches. If the file has vanished,
    // stampOf() gives nothing, the comparison fails, and the read below reports the error.
    if (age >= 0 && age < window &&
        (!isFile || (lastSuccess_->stamp && stampOf(source_->path()) == lastSuccess_->stamp))) {
      return {DUZOvidudOdazarFetchStatus::Success, std::nullopt};
    }
  }

  ReadOutcome read =
      isFile ? readFile(source_->path()) : readHttp(source_->url(), settings.fetchTimeout);
  if (read.error) {
    return {read.throttled ? DUZOvidudOdazarFetchStatus::Throttled
                           : DUZOvidudOdazarFetchStatus::Failure,
            std::move(read.error)};
  }
  Parsed parsed = parseJson(read.bytes);
  if (!parsed.json) {
    return {
        DUZOvidudOdazarFetchStatus::Failure,
        makeError(DUZOvidudOdazarErrorCode::SourceInvalid,
                  "Cannot fetch from " + shown + ": it is not valid JSON (" + parsed.error + ")")};
  }
  const Json& document = *parsed.json;
  if (!document.is_object()) {
    return {DUZOvidudOdazarFetchStatus::Failure,
            makeError(DUZOvidudOdazarErrorCode::SourceInvalid,
                      "Cannot fetch from " + shown + ": it holds a JSON " + document.type_name() +
                          ", not one object")};
  }
  Values values;
  for (const auto& [key, value] : document.items()) values.emplace(key, valueText(value));

  // Reached once the whole document has been converted, so the failures above leave both the
  // fetched set and the last success as they were. The stamp saved here is the one the next call
  // compares.
  fetched_ = std::move(values);
  fetchedFrom_ = shown;
  lastSuccess_ = LastSuccess{now, identity, read.stamp};
  saveState();
  return {DUZOvidudOdazarFetchStatus::Success, std::nullopt};
}

bool DUZOvidudOdazar::activateNow() {
  if (!fetched_) return false;
  bool changed = false;
  {
    // The lock ends with this block because saveState() takes mutex_ again, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard lock(mutex_);
    // Compared before the move empties the fetched set. Fetching {"a":"1"} over an active
    // {"a":"1"} gives false, yet the source name is still updated and saved.
    changed = *fetched_ != active_;
    active_ = std::move(*fetched_);
    activeFrom_ = std::move(fetchedFrom_);
  }
  // Moving out of an optional leaves it engaged. Without the reset, the next activation would take
  // the emptied map for a new set and wipe the active values.
  fetched_.reset();
  fetchedFrom_.reset();
  saveState();
  return changed;
}

std::optional<DUZOvidudOdazar::FileStamp> DUZOvidudOdazar::stampOf(
    const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

DUZOvidudOdazar::ReadOutcome DUZOvidudOdazar::readFile(const std::filesystem::path& path) const {
  ReadOutcome outcome;
  // Moves the whole outcome out, so fields set before the call travel with the error.
  auto fail = [&](DUZOvidudOdazarErrorCode code, const std::string& why) {
    outcome.error = makeError(code, "Cannot fetch from " + path.string() + ": " + why);
    return std::move(outcome);
  };
  // O_NONBLOCK keeps the open itself from hanging on a pipe without a writer, before the file type
  // can be checked. O_NOCTTY keeps a terminal from becoming the process's controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(DUZOvidudOdazarErrorCode::SourceUnreadable, std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks and the stamp describe the very file
  // being read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0)
    return fail(DUZOvidudOdazarErrorCode::SourceUnreadable, std::strerror(errno));
  // A pipe or device could block the queue or never end.
  if (!S_ISREG(info.st_mode))
    return fail(DUZOvidudOdazarErrorCode::SourceUnreadable, "not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaximumSourceBytes) {
    return fail(DUZOvidudOdazarErrorCode::SourceInvalid,
                "it holds " + std::to_string(info.st_size) + " bytes, more than " +
                    std::to_string(kMaximumSourceBytes));
  }
  // Stamped before reading: a change made while we read shows as a change
  // next time rather than being missed.
  outcome.stamp =
      FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                nanoseconds(info.st_ctim)};
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DUZOvidudOdazarErrorCode::SourceUnreadable, std::strerror(errno));
    }
    if (n == 0) break;
    // The size check above saw the file at one moment; this one holds the limit if it grows during
    // the loop.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaximumSourceBytes) {
      return fail(
          DUZOvidudOdazarErrorCode::SourceInvalid,
          "it grew beyond " + std::to_string(kMaximumSourceBytes) + " bytes while being read");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  outcome.bytes = std::move(bytes);
  return outcome;
}

DUZOvidudOdazar::ReadOutcome DUZOvidudOdazar::readHttp(const std::string& url,
                                                       double timeout) {
  ReadOutcome outcome;
  auto fail = [&](DUZOvidudOdazarErrorCode code, const std::string& why) {
    outcome.error = makeError(code, "Cannot fetch from " + url + ": " + why);
    return std::move(outcome);
  };
  std::unique_ptr<CURL, CurlDeleter> curl(curlReady() ? curl_easy_init() : nullptr);
  // Driven here rather than by curl_easy_perform, so that abandonFetches()
  // can wake the wait for the answer.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl ? curl_multi_init() : nullptr);
  if (!curl || !multi) {
    return fail(DUZOvidudOdazarErrorCode::NetworkFailure,
                platform::network::curlUnavailable().value_or("the HTTP client could not be set up"));
  }

  // Zero would mean no limit to libcurl; a bad setting falls back to the default.
  if (!(timeout > 0) || !std::isfinite(timeout)) timeout = DUZOvidudOdazarSettings{}.fetchTimeout;
  // The lower bound matters because the cast truncates: 0.0002 s is 0.2 ms, which would become 0,
  // no limit at all. 60 s gives 60000, and anything above a day is cut to 86400000.
  const long timeoutMs = static_cast<long>(std::clamp(timeout * 1000.0, 1.0, 86'400'000.0));
  Body body;
  char message[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // The transfer runs on the service's queue, and libcurl's signal-based time-outs are not meant
  // for programs with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
  CURLcode code = CURLE_OK;
  bool abandoned = false;
  curl_multi_add_handle(multi.get(), handle);
  {
    std::lock_guard lock(transferMutex_);
    transfer_ = multi.get();
  }
  for (bool done = false; !done;) {
    // Tested on each pass, the first included, which catches a call to abandonFetches() made
    // before transfer_ was set.
    if (abandoned_) {
      abandoned = true;
      break;
    }
    int running = 0;
    if (const CURLMcode failed = curl_multi_perform(multi.get(), &running); failed != CURLM_OK) {
      // Any code but CURLE_OK leads to the NetworkFailure branch below; the text comes from
      // `message`, which is preferred over the code's own.
      code = CURLE_FAILED_INIT;
      std::snprintf(message, sizeof message, "%s", curl_multi_strerror(failed));
      break;
    }
    int queued = 0;
    while (const CURLMsg* finished = curl_multi_info_read(multi.get(), &queued)) {
      if (finished->msg != CURLMSG_DONE) continue;
      code = finished->data.result;
      done = true;
    }
    // Until the transfer's sockets or timers call, or abandonFetches() wakes it.
    if (!done) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  {
    // Must come before the multi handle is freed on return, or abandonFetches() could wake a
    // handle that no longer exists.
    std::lock_guard lock(transferMutex_);
    transfer_ = nullptr;
  }
  curl_multi_remove_handle(multi.get(), handle);
  // Tested first, since an abandoned transfer leaves `code` at CURLE_OK and would otherwise be
  // reported as a strange HTTP status.
  if (abandoned) {
    outcome.error = abandonedError(url);
    return outcome;
  }
  // Has to precede the check of `code`: appendBody() stopping the transfer also shows up there, as
  // a plain write error.
  if (body.tooLarge) {
    return fail(DUZOvidudOdazarErrorCode::SourceInvalid,
                "the answer is longer than " + std::to_string(kMaximumSourceBytes) + " bytes");
  }
  if (code != CURLE_OK) {
    return fail(DUZOvidudOdazarErrorCode::NetworkFailure,
                message[0] ? message : curl_easy_strerror(code));
  }
  // With redirects followed, this is the status of the last answer. Just 200 counts as success, so
  // a 204 without a body fails here.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 429) {
    outcome.throttled = true;
    return fail(DUZOvidudOdazarErrorCode::Throttled,
                "the server answered HTTP 429 (too many requests)");
  }
  if (status != 200) {
    return fail(DUZOvidudOdazarErrorCode::HttpStatus,
                "the server answered HTTP " + std::to_string(status));
  }
  outcome.bytes = std::move(body.bytes);
  return outcome;
}

void DUZOvidudOdazar::log(LogLevel level, const std::string& message) const {
  console_.log(level, kSubsystem, message);
}

void DUZOvidudOdazar::loadState() {
  Result<std::string> read = files::readFile(statePath_);
  if (!read) {
    // No state file is the normal first start: nothing is logged and saving stays allowed.
    if (read.error().systemError == ENOENT) return;
    stateWritable_ = false;
    log(LogLevel::Error, "Cannot read remote-config state " + statePath_.string() + " (" +
                             read.error().message +
                             "); the service starts empty and will not save over it.");
    return;
  }
  Parsed parsed = parseJson(read.value());
  if (!parsed.json) return setStateAside(parsed.error);
  const Json& state = *parsed.json;
  if (!state.is_object()) return setStateAside("it is not a JSON object");
  if (state.value("version", Json()) != Json(kStateVersion))
    return setStateAside("its version is not 1");

  // Everything is parsed into locals and assigned at the end, so a file found damaged halfway
  // leaves no partly loaded state behind.
  std::optional<Values> active = stringObject(state.value("active", Json()));
  if (!active) return setStateAside("\"active\" is not an object of strings");
  std::optional<Values> fetched;
  if (state.contains("fetched")) {
    fetched = stringObject(state["fetched"]);
    if (!fetched) return setStateAside("\"fetched\" is not an object of strings");
  }
  // Where each set came from: absent in files of an older form.
  std::optional<std::string> activeFrom, fetchedFrom;
  for (auto [member, into] : {std::pair{"activeFrom", &activeFrom}, std::pair{"fetchedFrom", &fetchedFrom}}) {
    if (!state.contains(member)) continue;
    if (!state[member].is_string()) return setStateAside("\"" + std::string(member) + "\" is not a string");
    *into = state[member].get<std::string>();
  }
  std::optional<LastSuccess> last;
  if (state.contains("lastFetch")) {
    const Json& entry = state["lastFetch"];
    // value() with a null default turns a missing member into one of the wrong type, so a single
    // test covers both cases.
    if (!entry.is_object() || !entry.value("time", Json()).is_number() ||
        !entry.value("source", Json()).is_string()) {
      return setStateAside("\"lastFetch\" lacks its time or source");
    }
    last =
        LastSuccess{entry["time"].get<double>(), entry["source"].get<std::string>(), std::nullopt};
    if (entry.contains("file")) {
      const Json& file = entry["file"];
      const char* fields[] = {"device", "inode", "size", "modified", "changed"};
      for (const char* field : fields) {
        // The object test comes first because value() throws when called on anything else.
        if (!file.is_object() || !file.value(field, Json()).is_number_integer()) {
          return setStateAside("\"lastFetch.file\" lacks \"" + std::string(field) + "\"");
        }
      }
      last->stamp =
          FileStamp{file["device"].get<std::uint64_t>(), file["inode"].get<std::uint64_t>(),
                    file["size"].get<std::int64_t>(), file["modified"].get<std::int64_t>(),
                    file["changed"].get<std::int64_t>()};
    }
  }
  {
    std::lock_guard lock(mutex_);
    active_ = std::move(*active);
    activeFrom_ = std::move(activeFrom);
  }
  fetched_ = std::move(fetched);
  fetchedFrom_ = std::move(fetchedFrom);
  // With the last success restored, the fetch window carries on across restarts.
  lastSuccess_ = std::move(last);
}

void DUZOvidudOdazar::setStateAside(const std::string& reason) {
  for (int n = 1; n <= kMaxFilesAside; ++n) {
    std::filesystem::path aside = statePath_;
    aside += kCorruptSuffix;
    if (n > 1) aside += "-" + std::to_string(n);
    std::error_code error;
    // A rename would replace an existing file, so a free name is looked for first.
    // symlink_status() does not follow links, so a dangling link counts as taken too.
    if (std::filesystem::symlink_status(aside, error).type() !=
        std::filesystem::file_type::not_found)
      continue;
    std::filesystem::rename(statePath_, aside, error);
    // stateWritable_ stays true after a successful rename, and the next save creates a fresh file.
    // After a failed one, saving is turned off below so that the damaged file is not overwritten.
    if (error) break;
    log(LogLevel::Error, "Remote-config state " + statePath_.string() + " is damaged (" + reason +
                             "); it was kept as " + aside.filename().string() +
                             " and the service starts empty.");
    return;
  }
  stateWritable_ = false;
  log(LogLevel::Error,
      "Remote-config state " + statePath_.string() + " is damaged (" + reason +
          ") and cannot be moved aside; the service starts empty and will not save over it.");
}

void DUZOvidudOdazar::saveState() {
  if (!stateWritable_) return;
  Json state = Json::object();
  state["version"] = kStateVersion;
  {
    // Held just to copy the active set into the JSON; lookups do not wait for the disk write
    // further down.
    std::lock_guard lock(mutex_);
    state["active"] = active_;
    if (activeFrom_) state["activeFrom"] = *activeFrom_;
  }
  if (fetched_) state["fetched"] = *fetched_;
  if (fetchedFrom_) state["fetchedFrom"] = *fetchedFrom_;
  if (lastSuccess_) {
    Json last = {{"time", lastSuccess_->time}, {"source", lastSuccess_->sourceIdentity}};
    if (const auto& stamp = lastSuccess_->stamp) {
      last["file"] = {{"device", stamp->device},
                      {"inode", stamp->inode},
                      {"size", stamp->size},
                      {"modified", stamp->modifiedNanoseconds},
                      {"changed", stamp->changedNanoseconds}};
    }
    state["lastFetch"] = std::move(last);
  }
  // Values came from parsed JSON, so they are valid UTF-8; replacing keeps a
  // save from throwing should one ever not be.
  std::string text = state.dump(1, '\t', false, Json::error_handler_t::replace);
  Result<void> saved = files::createDirectories(statePath_.parent_path());
  if (saved) saved = files::writeFileAtomically(statePath_, text + "\n");
  // A failed save does not fail the fetch or activation that caused it, and stateWritable_ is
  // untouched, so the next one tries again.
  if (!saved) {
    log(LogLevel::Error, "Cannot save remote-config state to " + statePath_.string() + " (" +
                             saved.error().message + "); the values stay in memory.");
  }
}

}  // namespace platform::remoteconfig
