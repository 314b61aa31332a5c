#pragma once

#include "measurement/foundation/APMASLLogger.h"
#include "measurement/foundation/APMMonitoringSampledData.h"
#include "measurement/foundation/LogContext.h"

#include "platform/dispatch/CancelToken.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ClassRegistry;
class Clock;
class Console;
class Random;
class SerialQueue;
}  // namespace platform

namespace measurement {

class APMConfigStore;

// The one diagnostics path of the measurement component. Every message has a
// level (0-2 errors, 3-5 warnings, 6 notice, 7 debug, 8 verbose), a code, a
// text and context objects. The monitor prints it to the console when the
// level is loggable and samples it into the health record when the level is
// monitorable (1, 2, 4, 5).
//
// Thread-safe: log from any thread; logging never blocks on the console or
// the preferences. Console writes, sample updates and saves run on the
// monitor's own serial queue, in the order of the calls. What waits there is
// bounded whatever the flood of messages: at most `kMaxConsoleBacklog`
// console lines (further ones are dropped and their number printed once the
// console has caught up), the samples not yet counted (one pick and a
// count), and one save of the health entry, which is written at most once
// every `kSaveInterval` seconds.
class APMMonitor {
 public:
  static constexpr std::size_t kMaxConsoleBacklog = 1000;
  static constexpr double kSaveInterval = 1;
  // The line that tells how many console lines were dropped.
  static constexpr std::int64_t kCodeConsoleLinesDropped = 24010;

  // What the monitor works with besides its console writer. Null pointers
  // mean the process-wide class registry, clock and random source; each must
  // outlive the monitor. The stores are required.
  struct Environment {
    // The application's own preferences (stored switches, the health entry's
    // old place).
    std::shared_ptr<APMConfigStore> sharedPreferences;
    // The monitor's own suite (the health entry, the migration state).
    std::shared_ptr<APMConfigStore> monitorSuite;
    std::vector<std::string> launchArguments;
    // Installed from the store; empty means no.
    std::function<bool()> isInstalledFromStore;
    const platform::ClassRegistry* classes = nullptr;
    platform::Clock* clock = nullptr;
    platform::Random* random = nullptr;
    // Console lines that may wait at once.
    std::size_t maxConsoleBacklog = kMaxConsoleBacklog;

    // The process's own: standard preferences and the monitor suite, the
    // process's launch arguments and installation source.
    static Environment standard();
  };

  // A monitor at level 6 over the standard environment and console.
  explicit APMMonitor(std::int64_t libraryVersion);
  // Reads the launch arguments and stored switches (not when installed from
  // the store) and queues the loading of the stored health entry.
  APMMonitor(std::int64_t logLevel, APMASLLogger logger, std::int64_t libraryVersion,
             Environment environment);
  // Waits for the monitor's queued work to finish.
  ~APMMonitor();
  APMMonitor(const APMMonitor&) = delete;
  APMMonitor& operator=(const APMMonitor&) = delete;

  // Never fails and never throws; the text is built only when the level
  // will be printed or sampled.
  void logWithLevel(std::int64_t level, std::int64_t messageCode,
                    std::optional<std::string_view> message, const LogContexts& contexts = {});
  template <class... Contexts>
    requires(sizeof...(Contexts) >= 1 && sizeof...(Contexts) <= 3 &&
             (std::constructible_from<LogContext, Contexts> && ...))
  void logWithLevel(std::int64_t level, std::int64_t messageCode,
                    std::optional<std::string_view> message, Contexts&&... contexts) {
    logWithLevel(level, messageCode, message, LogContexts{LogContext(std::forward<Contexts>(contexts))...});
  }

  // The health parameter for a bundle once the sampled entry is older than
  // `samplePeriod` seconds ("0:" for a whole period without a sample), else
  // nothing. Waits for the monitor queue; not to be called from it.
  std::optional<std::string> monitoringDataForDispatch(double samplePeriod,
                                                       double lastSampledTimestamp);
  // Forgets the stored health entry and the stored debug switch.
  void clearMonitoringData();

  void setDebugModeEnabled(bool enabled);
  // Switching verbose logging off prints its announcement before the console
  // level drops, so it waits for the monitor queue.
  void setVerboseLoggingEnabled(bool enabled);
  bool isDebugModeEnabled() const { return debugModeEnabled_; }
  bool isVerboseLoggingEnabled() const { return verboseLoggingEnabled_; }

  void setLogLevel(std::int64_t level) { logLevel_ = level; }
  std::int64_t logLevel() const { return logLevel_; }

  // Whether console lines show encoded contexts instead of descriptions.
  void setEncodeContexts(bool encode) { encodeContexts_ = encode; }
  bool encodeContexts() const { return encodeContexts_; }

  // The console category of the monitor's lines.
  void setLogTag(std::string tag);
  std::string logTag() const;

  std::int64_t libraryVersion() const { return libraryVersion_; }
  // The vendor core owns the console level; the monitor leaves it alone.
  bool defersConsoleLevel() const { return deferToCore_; }

  // Waits until the work queued so far (console lines, samples, saves) has
  // run; a save put off to keep to the save interval is written now.
  void flush();

  // Whether a message of `level` would be printed now.
  bool isLoggableLevel(std::int64_t level) const;

 private:
  bool installedFromStore() const;
  // A place in the console backlog, or false (the line is counted as
  // dropped) when it is full.
  bool reserveConsoleLine(std::int64_t level);
  void logToConsole(std::int64_t messageCode, std::string text, std::int64_t level);
  void sample(std::int64_t level, std::optional<std::string_view> message, const LogContexts& contexts);
  void migrateMonitorDataOnMonitorQueue();
  void loadMonitoringDataOnMonitorQueue();
  // Counts the samples that wait into the health entry and saves it, now
  // or once the save interval has passed.
  void countPendingSamplesOnMonitorQueue();
  void saveMonitoringDataSoonOnMonitorQueue();
  // Writes a save that was put off, if any.
  void savePutOffDataOnMonitorQueue();
  void saveMonitoringDataOnMonitorQueue();

  std::atomic<std::int64_t> logLevel_;
  APMASLLogger logger_;
  const std::int64_t libraryVersion_;
  Environment environment_;
  platform::Clock& clock_;
  platform::Random& random_;
  bool deferToCore_ = false;
  std::atomic<bool> debugModeEnabled_ = false;
  std::atomic<bool> verboseLoggingEnabled_ = false;
  std::atomic<bool> encodeContexts_ = false;
  mutable std::mutex logTagMutex_;
  std::string logTag_;
  // Console lines waiting on the monitor queue, and those dropped (with the
  // most severe level among them) since the count was last printed.
  std::atomic<std::size_t> consoleBacklog_ = 0;
  std::atomic<std::int64_t> droppedConsoleLines_ = 0;
  std::atomic<std::int64_t> droppedConsoleLevel_ = 8;
  // Monitorable messages not yet counted into the health entry: how many,
  // and one of them drawn uniformly. Guarded by `pendingMutex_`, which
  // also serialises the random source.
  struct PendingSamples {
    std::int64_t count = 0;
    std::string key;
    std::string encodedContext;
    double firstTime = 0;
    bool countQueued = false;
  };
  std::mutex pendingMutex_;
  PendingSamples pending_;
  // Touched only on the monitor queue.
  APMMonitoringSampledData sampledData_;
  bool savePutOff_ = false;
  double lastSaveTime_ = -1e300;
  platform::CancelToken putOffSave_;
  // Declared last: destroyed first, so no queued block outlives the fields.
  std::unique_ptr<platform::SerialQueue> monitorQueue_;
};

}  // namespace measurement
