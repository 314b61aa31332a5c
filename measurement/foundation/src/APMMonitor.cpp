/*
 * Prints log messages to the console and keeps a sampled record of the monitorable ones for
 * dispatch. logWithLevel decides on the caller's thread which of the two a message goes to;
 * printing, counting and saving run on one serial queue. Samples gather in pending_ under a mutex,
 * move to sampledData_ on the queue, and are saved to the monitor suite, with saves spaced out
 * unless a flush or a dispatch brings one forward. The constructor queues migration and loading
 * before anything else, then applies the debug and verbose settings.
 */
#include "measurement/foundation/APMMonitor.h"

#include "measurement/foundation/APMConfigStore.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Logger.h"
#include "platform/foundation/Random.h"

#include <algorithm>
#include <utility>

namespace measurement {

namespace {

using platform::plist::Value;

// Lower numbers are more severe; reserveConsoleLine relies on this order.
constexpr std::int64_t kNoticeLevel = 6;
constexpr std::int64_t kDebugLevel = 7;
constexpr std::int64_t kVerboseLevel = 8;
constexpr std::string_view kMonitorQueueLabel = "APMMonitorQueue";

constexpr std::int64_t kCodeDebugOn = 24000;
constexpr std::int64_t kCodeDebugOff = 24001;
constexpr std::int64_t kCodeVerboseOn = 24003;
constexpr std::int64_t kCodeVerboseOff = 24004;

// These states are stored in the monitor suite between runs, so their numbers must not change.
constexpr std::int64_t kMigrationNotDone = 0;
constexpr std::int64_t kMigrationCopied = 1;
constexpr std::int64_t kMigrationDone = 2;

template <std::size_t N>
bool containsAny(const std::vector<std::string>& arguments, const std::string_view (&wanted)[N]) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
    return std::find(std::begin(wanted), std::end(wanted), argument) != std::end(wanted);
  });
}

bool contains(const std::vector<std::string>& arguments, std::string_view wanted) {
  return std::find(arguments.begin(), arguments.end(), wanted) != arguments.end();
}

platform::LogLevel consoleLevel(std::int64_t level) {
  return static_cast<platform::LogLevel>(monitor_format::vendorLevelFromLogLevel(level));
}

// The stored form of the entry: [context, population, key, date].
std::optional<APMMonitoringSampledData::Entry> entryFromValue(const std::optional<Value>& value) {
  // A value of another shape or with a wrong element type is treated as no entry, so sampling
  // starts afresh.
  if (!value || !value->array() || value->array()->size() != 4) return std::nullopt;
  const auto& array = *value->array();
  const std::string* context = array[0].string();
  auto population = array[1].number();
  const std::string* key = array[2].string();
  auto date = array[3].date();
  if (!context || !population || !key || !date) return std::nullopt;
  std::int64_t count = APMConfigStore::int64FromValue(array[1]);
  // Held in range before it is narrowed to 32 bits: -5 becomes 0, and 3,000,000,000 becomes
  // 2,147,483,647.
  count = std::clamp<std::int64_t>(count, 0, std::numeric_limits<std::int32_t>::max());
  return APMMonitoringSampledData::Entry{*context, static_cast<std::int32_t>(count), *key,
                                         date->secondsSince1970};
}

// The order must match what entryFromValue reads, or saved entries are lost at the next start.
Value valueFromEntry(const APMMonitoringSampledData::Entry& entry) {
  return Value(platform::plist::Array{Value(entry.encodedContext), Value(entry.population),
                                      Value(entry.key), Value(platform::plist::Date{entry.timestamp})});
}

}  // namespace

APMMonitor::APMMonitor(std::int64_t libraryVersion)
    : APMMonitor(kNoticeLevel, APMASLLogger(), libraryVersion, Environment::standard()) {}

APMMonitor::APMMonitor(std::int64_t logLevel, APMASLLogger logger, std::int64_t libraryVersion,
                       Environment environment)
    : logLevel_(logLevel),
      logger_(logger),
      libraryVersion_(libraryVersion),
      environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : platform::SystemClock::shared()),
      random_(environment_.random ? *environment_.random : platform::SystemRandom::shared()),
      logTag_(kDefaultLogTag) {
  if (!environment_.classes) environment_.classes = &platform::ClassRegistry::shared();
  platform::QueueOptions options;
  options.clock = &clock_;
  options.console = &logger_.console();
  monitorQueue_ = std::make_unique<platform::SerialQueue>(std::string(kMonitorQueueLabel), options);
  // Queued before any message can be logged, so later blocks find the stored entry already loaded.
  monitorQueue_->async([this] {
    migrateMonitorDataOnMonitorQueue();
    loadMonitoringDataOnMonitorQueue();
  });

  // For a store install, neither stored settings nor launch arguments can turn on debug or verbose
  // logging.
  if (installedFromStore()) return;

  const auto& arguments = environment_.launchArguments;
  bool storedDebug = environment_.sharedPreferences->boolForKey(kDebugModeKey);
  bool storedVerbose = environment_.sharedPreferences->boolForKey(kVerboseLoggingKey);
  // When a core debug argument is given and the core class exists, this monitor leaves the
  // console's level alone.
  deferToCore_ = (contains(arguments, kArgCoreDebugDisabled) || contains(arguments, kArgCoreDebugEnabled)) &&
                 environment_.classes->classExists(kCoreConfigurationClass);

  // An argument that disables wins over both the stored setting and an enabling argument. Debug
  // mode is settled before verbose logging, which sets the final logLevel_ and reads
  // debugModeEnabled_ when switched off.
  if (containsAny(arguments, kArgDebugDisabled)) {
    setDebugModeEnabled(false);
  } else if (storedDebug || containsAny(arguments, kArgDebugEnabled)) {
    setDebugModeEnabled(true);
  }
  if (containsAny(arguments, kArgVerboseDisabled)) {
    setVerboseLoggingEnabled(false);
  } else if (storedVerbose || containsAny(arguments, kArgVerboseEnabled)) {
    setVerboseLoggingEnabled(true);
  }
}

APMMonitor::~APMMonitor() {
  try {
    // Saves what is still pending. Exceptions are swallowed because one leaving a destructor would
    // end the process.
    flush();
  } catch (...) {
    // A queue that is already closed has nothing left to run.
  }
  // Queued blocks capture this, so the queue is destroyed before the members they use.
  monitorQueue_.reset();
}

bool APMMonitor::installedFromStore() const {
  // Without a callback, the app counts as not installed from a store.
  return environment_.isInstalledFromStore && environment_.isInstalledFromStore();
}

bool APMMonitor::isLoggableLevel(std::int64_t level) const {
  return !monitor_format::isSilentLevel(level) &&
         platform::DULIsLoggableLevel(consoleLevel(level), logger_.console());
}

void APMMonitor::logWithLevel(std::int64_t level, std::int64_t messageCode,
                              std::optional<std::string_view> message, const LogContexts& contexts) {
  // Printing and sampling are decided separately: a message can be sampled though the console
  // would not take it.
  bool loggable = isLoggableLevel(level);
  bool monitorable = monitor_format::isMonitorableLevel(level);
  if (!loggable && !monitorable) return;
  // The verbose flag is a further gate: passing the console's level is not enough for a verbose
  // line.
  if (level >= kVerboseLevel && !verboseLoggingEnabled_) return;

  // The text is built only for a line that has a place to wait in.
  if (loggable && reserveConsoleLine(level)) {
    logToConsole(messageCode, monitor_format::stringWithLogMessage(message, contexts, encodeContexts_),
                 level);
  }
  if (monitorable) sample(level, message, contexts);
}

bool APMMonitor::reserveConsoleLine(std::int64_t level) {
  // Takes a place first and gives it back if there was none, so no lock is needed. With a maximum
  // of 2, the third waiting line sees 2 and is dropped.
  if (consoleBacklog_.fetch_add(1) < environment_.maxConsoleBacklog) return true;
  consoleBacklog_.fetch_sub(1);
  droppedConsoleLines_.fetch_add(1);
  std::int64_t mostSevere = droppedConsoleLevel_.load();
  // Lowers the stored level to the smallest number dropped so far. A failed exchange reloads
  // mostSevere, so the loop ends once another thread has stored a level at least as severe.
  while (level < mostSevere && !droppedConsoleLevel_.compare_exchange_weak(mostSevere, level)) {
  }
  return false;
}

void APMMonitor::logToConsole(std::int64_t messageCode, std::string text, std::int64_t level) {
  monitorQueue_->async([this, messageCode, text = std::move(text), level] {
    logger_.logMessage(text, logTag(), messageCode, level);
    // The place is given back only after printing, so the backlog counts lines waiting or being
    // printed. An earlier value of 1 means this was the last of them.
    if (consoleBacklog_.fetch_sub(1) != 1) return;
    // Caught up: the lines that found no place are told of, once, at the
    // level of the most severe of them.
    const std::int64_t dropped = droppedConsoleLines_.exchange(0);
    // Reset to the least severe level, so any more severe drop can replace it.
    const std::int64_t droppedLevel = droppedConsoleLevel_.exchange(kVerboseLevel);
    if (dropped == 0) return;
    logger_.logMessage(
        "Console lines dropped while the console fell behind. Count: " + std::to_string(dropped),
        logTag(), kCodeConsoleLinesDropped, droppedLevel);
  });
}

void APMMonitor::sample(std::int64_t level, std::optional<std::string_view> message,
                        const LogContexts& contexts) {
  // The entry's time is that of the message, not of the queue's turn.
  const double now = clock_.now();
  bool queueCount = false;
  {
    std::lock_guard lock(pendingMutex_);
    PendingSamples& pending = pending_;
    ++pending.count;
    if (pending.count == 1) pending.firstTime = now;
    // One of the waiting messages is kept, each with equal chance; only the
    // kept one's key and context are built.
    if (pending.count == 1 || random_.uniform(static_cast<std::uint64_t>(pending.count)) == 0) {
      pending.key = monitor_format::monitoringDataKey(message.value_or(std::string_view{}), level,
                                                      libraryVersion_);
      pending.encodedContext = monitor_format::encodedStringWithContextArray(contexts, false);
      std::string monitorContexts = apmMonitorContextsFromObjects(contexts);
      if (!monitorContexts.empty()) pending.encodedContext += "," + monitorContexts;
    }
    // One counting block serves the whole batch; the flag returns to false when that block takes
    // pending_.
    queueCount = !std::exchange(pending.countQueued, true);
  }
  // Queued after the mutex is released, so the queue is never entered with the lock held.
  if (queueCount) monitorQueue_->async([this] { countPendingSamplesOnMonitorQueue(); });
}

void APMMonitor::countPendingSamplesOnMonitorQueue() {
  {
    std::lock_guard lock(pendingMutex_);
    // Taking the batch also clears countQueued, so the next message queues a new block. This must
    // happen even for a count of 0, which clearMonitoringData leaves behind.
    PendingSamples pending = std::exchange(pending_, PendingSamples{});
    if (pending.count == 0) return;
    // Still under the mutex, since this draws from random_, which sample uses under the same lock.
    sampledData_.insertOrUpdateSampledData(pending.key, pending.encodedContext, pending.count,
                                           pending.firstTime,
                                           [this](std::uint64_t bound) { return random_.uniform(bound); });
  }
  saveMonitoringDataSoonOnMonitorQueue();
}

void APMMonitor::saveMonitoringDataSoonOnMonitorQueue() {
  if (savePutOff_) return;
  const double wait = lastSaveTime_ + kSaveInterval - clock_.now();
  // Saves at once if the interval since the last save has passed; otherwise the save is put off
  // for the time that remains.
  if (!(wait > 0)) {
    saveMonitoringDataOnMonitorQueue();
    return;
  }
  // One save waits at a time; what is counted meanwhile goes with it.
  savePutOff_ = true;
  putOffSave_ = monitorQueue_->asyncAfter(wait, [this] { savePutOffDataOnMonitorQueue(); });
}

void APMMonitor::savePutOffDataOnMonitorQueue() {
  // Called by the timer and by flush: whichever comes first does the save, and the other finds the
  // flag cleared. Without a waiting save, nothing is written.
  if (!std::exchange(savePutOff_, false)) return;
  putOffSave_.cancel();
  saveMonitoringDataOnMonitorQueue();
}

void APMMonitor::setDebugModeEnabled(bool enabled) {
  // For a store install, a request to enable takes the other branch, which also removes the stored
  // setting.
  if (enabled && !installedFromStore()) {
    logLevel_ = kDebugLevel;
    // The console's level is raised before the announcement, so that the line can pass it.
    if (!deferToCore_) platform::DULSetLoggerLevel(platform::LogLevel::Debug, logger_.console());
    environment_.sharedPreferences->setBool(true, kDebugModeKey);
    logWithLevel(kDebugLevel, kCodeDebugOn, "Debug mode is on");
    debugModeEnabled_ = true;
  } else {
    logLevel_ = kNoticeLevel;
    if (!deferToCore_) platform::DULSetLoggerLevel(platform::LogLevel::Notice, logger_.console());
    environment_.sharedPreferences->removeObjectForKey(kDebugModeKey);
    logWithLevel(kDebugLevel, kCodeDebugOff, "Debug mode is off");
    debugModeEnabled_ = false;
  }
}

void APMMonitor::setVerboseLoggingEnabled(bool enabled) {
  if (enabled && !installedFromStore()) {
    logLevel_ = kVerboseLevel;
    if (!deferToCore_) platform::DULSetLoggerLevel(platform::LogLevel::Debug, logger_.console());
    environment_.sharedPreferences->setBool(true, kVerboseLoggingKey);
    // Printed only when verbose logging was already on: the flag follows.
    logWithLevel(kVerboseLevel, kCodeVerboseOn, "Verbose logging is on");
    verboseLoggingEnabled_ = true;
  } else {
    // Said, and printed, while the console still takes verbose lines, so
    // switching verbose logging off is announced with or without debug mode.
    logWithLevel(kVerboseLevel, kCodeVerboseOff, "Verbose logging is off");
    // Printing happens on the queue, so this waits until the line is out before the level is
    // lowered. The method therefore blocks its caller.
    flush();
    // Falls back to the debug level if debug mode is on, so switching off verbose logging does not
    // end debug output.
    std::int64_t level = debugModeEnabled_ ? kDebugLevel : kNoticeLevel;
    logLevel_ = level;
    if (!deferToCore_) platform::DULSetLoggerLevel(consoleLevel(level), logger_.console());
    environment_.sharedPreferences->removeObjectForKey(kVerboseLoggingKey);
    verboseLoggingEnabled_ = false;
  }
}

void APMMonitor::setLogTag(std::string tag) {
  // The tag is set on a caller's thread but read on the monitor queue when a line is printed,
  // hence the mutex.
  std::lock_guard lock(logTagMutex_);
  logTag_ = std::move(tag);
}

std::string APMMonitor::logTag() const {
  std::lock_guard lock(logTagMutex_);
  return logTag_;
}

std::optional<std::string> APMMonitor::monitoringDataForDispatch(double samplePeriod,
                                                                 double lastSampledTimestamp) {
  return monitorQueue_->sync([&]() -> std::optional<std::string> {
    // Counts waiting messages first, so the dispatched data includes them.
    countPendingSamplesOnMonitorQueue();
    auto parameter = sampledData_.monitoringDataForDispatch(samplePeriod, lastSampledTimestamp, clock_.now());
    if (parameter) {
      // The save below writes the current state, so one that was put off would only repeat it.
      savePutOff_ = false;
      putOffSave_.cancel();
      saveMonitoringDataOnMonitorQueue();
    }
    return parameter;
  });
}

void APMMonitor::clearMonitoringData() {
  monitorQueue_->sync([this] {
    {
      // Messages logged before the clear are cleared with it.
      std::lock_guard lock(pendingMutex_);
      // Only the count is reset. countQueued stays set because its block may still be waiting;
      // that block finds 0 and clears the flag.
      pending_.count = 0;
    }
    // Removes the stored debug setting for later runs; debugModeEnabled_ keeps its value in this
    // one.
    environment_.sharedPreferences->removeObjectForKey(kDebugModeKey);
    environment_.sharedPreferences->removeObjectForKey(kHealthMonitorKey);
    environment_.monitorSuite->removeObjectForKey(kHealthMonitorKey);
    // With the stored entry gone, loading leaves sampledData_ empty, so a save still waiting
    // cannot bring the old data back.
    loadMonitoringDataOnMonitorQueue();
  });
}

void APMMonitor::flush() {
  monitorQueue_->sync([this] {
    // Counting may itself put off a save, so the forced save has to come second.
    countPendingSamplesOnMonitorQueue();
    savePutOffDataOnMonitorQueue();
  });
}

void APMMonitor::migrateMonitorDataOnMonitorQueue() {
  APMConfigStore& suite = *environment_.monitorSuite;
  APMConfigStore& shared = *environment_.sharedPreferences;
  std::int64_t state = suite.integerForKey(kMonitorMigrationStateKey);
  if (state == kMigrationNotDone) {
    auto old = shared.objectForKey(kHealthMonitorKey);
    // An entry already in the suite is kept and not overwritten by the older one.
    if (old && old->array() && !suite.objectForKey(kHealthMonitorKey)) {
      suite.setObject(*old, kHealthMonitorKey);
    }
    suite.setInteger(kMigrationCopied, kMonitorMigrationStateKey);
    // The copy is synchronized before the old entry is removed. If the process ends in between,
    // the next start finds the copied state and only repeats the removal.
    suite.synchronize();
    state = kMigrationCopied;
  }
  if (state == kMigrationCopied) {
    shared.removeObjectForKey(kHealthMonitorKey);
    shared.synchronize();
    suite.setInteger(kMigrationDone, kMonitorMigrationStateKey);
    suite.synchronize();
  }
}

void APMMonitor::loadMonitoringDataOnMonitorQueue() {
  sampledData_ = APMMonitoringSampledData(entryFromValue(environment_.monitorSuite->objectForKey(kHealthMonitorKey)));
}

void APMMonitor::saveMonitoringDataOnMonitorQueue() {
  lastSaveTime_ = clock_.now();
  const auto& entry = sampledData_.sampledData();
  if (entry) {
    environment_.monitorSuite->setObject(valueFromEntry(*entry), kHealthMonitorKey);
  } else {
    // Without an entry the key is removed, so the next start does not load an old one.
    environment_.monitorSuite->removeObjectForKey(kHealthMonitorKey);
  }
  environment_.monitorSuite->synchronize();
}

}  // namespace measurement
