#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/remoteconfig/RemoteConfigSource.h"

namespace platform::remoteconfig {

struct DUZOvidudOdazarSettings {
  // A fetch within this many seconds of the last successful one (from the
  // same, unchanged source) reads nothing, whatever expiration it asks for.
  double minimumFetchInterval = 43200;
  // How long an HTTP fetch may take in all, in seconds.
  double fetchTimeout = 60;
};

enum class DUZOvidudOdazarFetchStatus : int {
  NoFetchYet = 0,  // nothing to fetch from: no source was named
  Success = 1,
  Failure = 2,
  Throttled = 3,  // the server asked for fewer fetches (HTTP 429)
};

inline constexpr const char* kDUZOvidudOdazarErrorDomain = "org.pellor.remoteconfig";

enum class DUZOvidudOdazarErrorCode : int {
  SourceUnreadable = 1,  // missing, unreadable or not a regular file
  SourceInvalid = 2,     // too large, or not one JSON object
  HttpStatus = 3,        // an HTTP status other than 200 and 429
  NetworkFailure = 4,    // no connection, time-out, broken transfer
  Throttled = 5,         // HTTP 429
  Abandoned = 6,         // given up by abandonFetches(): the program ends
};

struct DUZOvidudOdazarError {
  std::string domain = kDUZOvidudOdazarErrorDomain;
  int code = 0;
  std::string description;  // one line
};

// One config value: the bytes of its text.
class DUZOvidudOdazarValue {
 public:
  DUZOvidudOdazarValue() = default;
  explicit DUZOvidudOdazarValue(std::string bytes) : bytes_(std::move(bytes)) {}

  // Empty when the key has no active value.
  std::vector<std::uint8_t> dataValue() const { return {bytes_.begin(), bytes_.end()}; }
  const std::string& stringValue() const { return bytes_; }

 private:
  std::string bytes_;
};

// What the service is made with besides its container and source. Null
// pointers: the toolkit's main queue (platform::ui::mainQueue() at
// construction), the system clock, the shared console. Each must outlive the
// service.
struct DUZOvidudOdazarOptions {
  DispatchQueue* completionQueue = nullptr;
  Clock* clock = nullptr;
  Console* console = nullptr;
};

// The remote-config service. The source is one JSON object keyed by config
// key: a string member's value is its text, any other member's value its
// compact JSON text. A fetch reads the source into a fetched set; activation
// makes the fetched set the active one, which is what lookups answer.
//
// Fetches and activations run in call order on the service's own serial
// queue (files and HTTP are read there, never on the caller's thread); their
// completions always come later, on the completion queue. Lookups never wait
// for a fetch. Fetched and active values, the time and source of the last
// successful fetch persist in one JSON file under the container's
// Application Support, so a new service on the same container starts where
// the last one stopped.
//
// All methods are thread-safe.
class DUZOvidudOdazar {
 public:
  using FetchCompletion = std::function<void(DUZOvidudOdazarFetchStatus status,
                                             const std::optional<DUZOvidudOdazarError>& error)>;
  using ActivateCompletion =
      std::function<void(bool changed, const std::optional<DUZOvidudOdazarError>& error)>;

  // Sources above this size fail to fetch.
  static constexpr std::size_t kMaximumSourceBytes = 8 * 1024 * 1024;
  // The file, under the container's Application Support folder.
  static constexpr const char* kStateFileName = "remote-config.json";

  // Reads the state file now; a damaged one is renamed "<file>.corrupt" (or
  // "-2", "-3", ...) with one console line, and the service starts empty.
  DUZOvidudOdazar(Container container, std::optional<RemoteConfigSource> source,
                  DUZOvidudOdazarOptions options = {});
  // Finishes the fetches and activations already asked for (their
  // completions are still queued), then stops the service's queue.
  ~DUZOvidudOdazar();
  DUZOvidudOdazar(const DUZOvidudOdazar&) = delete;
  DUZOvidudOdazar& operator=(const DUZOvidudOdazar&) = delete;

  // The process's instance: the one installed, else one made on first use
  // with the process's container and source (see processSource()) that calls
  // back on the toolkit's main queue.
  static std::shared_ptr<DUZOvidudOdazar> remoteConfig();
  // Installs `service` as the process's instance (null: the next
  // remoteConfig() makes a default one anew) and returns the one it replaced.
  static std::shared_ptr<DUZOvidudOdazar> setRemoteConfig(std::shared_ptr<DUZOvidudOdazar> service);

  void setConfigSettings(DUZOvidudOdazarSettings settings);
  DUZOvidudOdazarSettings configSettings() const;

  // The active value under `key`; empty bytes when there is none.
  DUZOvidudOdazarValue configValueForKey(std::string_view key) const;

  // Reads the source unless the last successful fetch from this same source
  // is younger than max(`expirationDuration`, minimumFetchInterval) and, for
  // a file, the file is unchanged since; then it answers Success at once.
  // A read replaces the fetched set (not yet active) and answers Success; a
  // failure (see the error codes) keeps the fetched set and answers Failure,
  // or Throttled, with an error. Without a source: NoFetchYet, no error.
  void fetchWithExpirationDuration(double expirationDuration, FetchCompletion completion);

  // Makes what was fetched since the last activation the active set;
  // `changed` tells whether the active values differ from before. With
  // nothing fetched since, nothing changes. The error is never set today.
  void activateWithCompletion(ActivateCompletion completion);

  // Waits until every fetch and activation asked for so far has finished
  // and queued its completion. Not from a completion of this service when
  // the completion queue is this thread's: the completions wait for it.
  void waitUntilIdle();
  // The same for at most `limit`; answers whether all had finished.
  bool waitUntilIdle(std::chrono::milliseconds limit);

  // For a program that ends: the HTTP fetch under way stops at once, and
  // this and every later fetch fails with Abandoned without reading the
  // source. Their completions still come. Any thread.
  void abandonFetches();

  const std::optional<RemoteConfigSource>& source() const { return source_; }
  // Where the active values were fetched from (RemoteConfigSource::name),
  // which may be another source than this service's, from an earlier run;
  // nothing when none are active or a state file of an older form did not
  // record it.
  std::optional<std::string> activeSourceName() const;
  const std::filesystem::path& stateFilePath() const { return statePath_; }

 private:
  struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  struct LastSuccess {
    double time = 0;
    std::string sourceIdentity;
    std::optional<FileStamp> stamp;
  };
  using Values = std::map<std::string, std::string, std::less<>>;
  struct ReadOutcome;

  void loadState();
  void setStateAside(const std::string& reason);
  void saveState();
  void log(LogLevel level, const std::string& message) const;
  // Runs `work` on the service's queue, counted as unfinished until it ran.
  void enqueue(std::function<void()> work);

  // On the service's queue.
  std::pair<DUZOvidudOdazarFetchStatus, std::optional<DUZOvidudOdazarError>> fetchNow(
      double expiration);
  bool activateNow();
  ReadOutcome readFile(const std::filesystem::path& path) const;
  ReadOutcome readHttp(const std::string& url, double timeout);
  static std::optional<FileStamp> stampOf(const std::filesystem::path& path);

  const std::optional<RemoteConfigSource> source_;
  const std::filesystem::path statePath_;
  DispatchQueue& completionQueue_;
  Clock& clock_;
  Console& console_;

  mutable std::mutex mutex_;  // guards settings_, active_ and activeFrom_
  DUZOvidudOdazarSettings settings_;
  Values active_;
  std::optional<std::string> activeFrom_;

  // Touched only on the service's queue (and in the constructor).
  std::optional<Values> fetched_;
  std::optional<std::string> fetchedFrom_;
  std::optional<LastSuccess> lastSuccess_;
  bool stateWritable_ = true;

  // How many fetches and activations were asked for and have not finished.
  std::mutex idleMutex_;
  std::condition_variable idle_;
  std::size_t unfinished_ = 0;

  // The transfer under way, woken when fetches are abandoned.
  std::mutex transferMutex_;
  void* transfer_ = nullptr;  // the libcurl multi handle, while it runs
  std::atomic<bool> abandoned_ = false;

  // Last: its blocks use the members above, so it stops before they go.
  SerialQueue queue_;
};

}  // namespace platform::remoteconfig
