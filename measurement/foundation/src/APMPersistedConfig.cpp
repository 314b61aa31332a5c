/*
 * Keeps typed settings in two stores, a plist dictionary on disk that other processes may share
 * and the shared preferences. The access named in a setting picks the store, decides whether the
 * call goes through the serial queue, and tells afterWrite what must follow a write. The plist
 * store answers from memory and writes its file later, so a setter returns before its value is on
 * disk. One delayed block, guarded by lock_, asks for that write, and the synchronize methods
 * bring it forward or force it.
 */
#include "measurement/foundation/APMPersistedConfig.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistentDictionary.h"
#include "measurement/foundation/APMUserDefaults.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Random.h"

#include <atomic>

namespace measurement {

namespace {

using platform::plist::Data;
using platform::plist::Dictionary;
using platform::plist::Value;

constexpr std::string_view kQueueLabel = "APMPersistedConfig";
constexpr double kSynchronizeDelaySeconds = 1.0;
constexpr std::uint64_t kMillisecondsPerDay = 86'400'000;

constexpr std::int64_t kCodeNoSharedInstance = 27001;
constexpr std::int64_t kCodeUnsupportedDictionary = 27002;

}  // namespace

// Returns null for an empty suite name or when the store cannot be made, for example when its
// folder cannot be created, so callers must check the result.
std::unique_ptr<APMPersistedConfig> APMPersistedConfig::make(std::string_view suiteName, Environment environment) {
  if (suiteName.empty()) return nullptr;
  platform::Container container =
      environment.container ? *environment.container : platform::Container::processDefault();
  if (!environment.forgetPreferencesSuite) environment.forgetPreferencesSuite = forgetPreferencesSuite;
  // Runs before the store is made, because making the store reads its file at once.
  migratePreferencesSuiteFile(suiteName, container, environment.forgetPreferencesSuite);
  // The session number counts sessions: a process that read it before
  // another counted one never writes it back smaller. The app instance ID
  // and the midnight offset are made once for every process on the
  // settings: one made past the lock gives way to another process's.
  APMPersistentDictionary::Options options;
  options.clock = environment.clock;
  options.console = environment.console;
  options.growingKeys = {std::string(settings::sessionNumber.key)};
  options.onceKeys = {{std::string(settings::appInstanceID.key), "app instance ID"},
                      {std::string(settings::kMidnightOffsetKey), "midnight offset"}};
  options.lockWait = environment.lockWait;
  auto store = APMPersistentDictionary::make(suiteName, container, std::move(options));
  if (!store) return nullptr;
  return std::unique_ptr<APMPersistedConfig>(
      new APMPersistedConfig(std::string(suiteName), std::move(store), std::move(environment)));
}

namespace {
// Set once the shared instance was made, so the end of the process can
// write it without making it.
std::atomic<APMPersistedConfig*> madeSharedInstance = nullptr;
}  // namespace

// The static is initialized once, even with concurrent first callers, and the released pointer is
// never deleted. A failed make is not tried again: each later call logs and returns null.
APMPersistedConfig* APMPersistedConfig::sharedInstance() {
  static APMPersistedConfig* shared = [] {
    APMPersistedConfig* made = make(kPersistedConfigSuiteName).release();
    madeSharedInstance = made;
    return made;
  }();
  if (!shared) currentMonitor()->logWithLevel(1, kCodeNoSharedInstance, "PersistedConfig's shared instance is nil");
  return shared;
}

// Null until sharedInstance() has made the instance, and still null if that failed.
APMPersistedConfig* APMPersistedConfig::sharedInstanceIfMade() { return madeSharedInstance.load(); }

APMPersistedConfig::APMPersistedConfig(std::string name, std::unique_ptr<APMPersistentDictionary> store,
                                       Environment environment)
    : name_(std::move(name)),
      store_(std::move(store)),
      sharedPreferences_(environment.sharedPreferences ? environment.sharedPreferences
                                                       : APMUserDefaults::sharedUserDefaults()),
      random_(environment.random ? *environment.random : platform::SystemRandom::shared()) {
  platform::QueueOptions options;
  options.clock = environment.clock;
  options.console = environment.console;
  serialQueue_ = std::make_unique<platform::SerialQueue>(std::string(kQueueLabel), options);
}

// The delayed block captures this and uses store_, so it is cancelled and the queue goes first.
// Only then are the members destroyed, and store_ writes what is still pending in its own
// destructor.
APMPersistedConfig::~APMPersistedConfig() {
  cancelScheduledSynchronize();
  serialQueue_.reset();
}

APMConfigStore& APMPersistedConfig::storeFor(SettingAccess access) {
  return access == SettingAccess::SharedPreferences ? *sharedPreferences_ : *store_;
}

// Runs f on the store that the access picks and hands back its result. Since sync waits for f, the
// lambdas may capture the caller's locals by reference and move out of them.
template <class F>
auto APMPersistedConfig::onQueue(SettingAccess access, F&& f) {
  // Direct runs on the calling thread and so has no ordering with work on the queue.
  if (access == SettingAccess::Direct) return f(storeFor(access));
  return serialQueue_->sync([&] { return f(storeFor(access)); });
}

void APMPersistedConfig::afterWrite(SettingAccess access) {
  switch (access) {
    case SettingAccess::Typed:
      scheduleSynchronizeToDisk();
      break;
    case SettingAccess::SharedPreferences:
      // The enablement switch must survive a crash right after it is set.
      sharedPreferences_->synchronize();
      break;
    // Nothing more is asked for here, but a change in store_ still schedules the store's own write
    // a second later.
    case SettingAccess::NoSync:
    case SettingAccess::Direct:
      break;
  }
}

double APMPersistedConfig::get(const Setting<double>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) { return store.doubleForKey(setting.key); });
}

std::int64_t APMPersistedConfig::get(const Setting<std::int64_t>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) {
    return APMConfigStore::int64FromValue(store.objectForKey(setting.key));
  });
}

bool APMPersistedConfig::get(const Setting<bool>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) { return store.boolForKey(setting.key); });
}

std::optional<std::string> APMPersistedConfig::get(const Setting<std::string>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) { return store.stringForKey(setting.key); });
}

std::optional<NumberValue> APMPersistedConfig::get(const Setting<NumberValue>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) { return store.objectForKey(setting.key); });
}

std::optional<Dictionary> APMPersistedConfig::get(const Setting<Dictionary>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) { return store.dictionaryForKey(setting.key); });
}

std::optional<Data> APMPersistedConfig::get(const Setting<Data>& setting) {
  return onQueue(setting.access, [&](APMConfigStore& store) -> std::optional<Data> {
    auto value = store.objectForKey(setting.key);
    // A missing key and a value of another type both read as none.
    if (!value || !value->data()) return std::nullopt;
    return *value->data();
  });
}

void APMPersistedConfig::set(const Setting<double>& setting, double value) {
  onQueue(setting.access, [&](APMConfigStore& store) { return store.setDouble(value, setting.key); });
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<std::int64_t>& setting, std::int64_t value) {
  onQueue(setting.access, [&](APMConfigStore& store) { return store.setInteger(value, setting.key); });
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<bool>& setting, bool value) {
  // Stored as the number 1 or 0, so false is a stored value and does not remove the key.
  onQueue(setting.access, [&](APMConfigStore& store) { return store.setInteger(value ? 1 : 0, setting.key); });
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<std::string>& setting, std::optional<std::string> value) {
  onQueue(setting.access, [&](APMConfigStore& store) {
    // None reaches the store as none, which makes store_ drop the key.
    return store.setObject(value ? std::optional<Value>(Value(std::move(*value))) : std::nullopt, setting.key);
  });
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<NumberValue>& setting, std::optional<NumberValue> value) {
  // A value that is not a number is dropped before the store sees it: the old value stays and no
  // write is scheduled. None passes, and clears the setting.
  if (value && !value->isNumber()) return;
  onQueue(setting.access, [&](APMConfigStore& store) { return store.setObject(std::move(value), setting.key); });
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<Dictionary>& setting, std::optional<Dictionary> value) {
  bool stored = onQueue(setting.access, [&](APMConfigStore& store) {
    return store.setObject(value ? std::optional<Value>(Value(std::move(*value))) : std::nullopt, setting.key);
  });
  // The store refuses a dictionary holding something a plist cannot express and keeps the old
  // value, so the refusal shows only in this log.
  if (!stored) {
    currentMonitor()->logWithLevel(1, kCodeUnsupportedDictionary, "Unsupported value passed in dictionary");
  }
  afterWrite(setting.access);
}

void APMPersistedConfig::set(const Setting<Data>& setting, std::optional<Data> value) {
  onQueue(setting.access, [&](APMConfigStore& store) {
    return store.setObject(value ? std::optional<Value>(Value(std::move(*value))) : std::nullopt, setting.key);
  });
  afterWrite(setting.access);
}

// Returns seconds, making the offset on first use. The stored value is looked up twice: once
// cheaply, then again inside exclusively, which has read the file afresh, so an offset another
// process has just written is taken instead of a second one being drawn. The second look calls
// sync from work already on the queue, so it relies on nested sync.
double APMPersistedConfig::midnightOffset() {
  auto stored = [&]() -> std::optional<double> {
    auto value = onQueue(SettingAccess::Typed,
                         [](APMConfigStore& store) { return store.objectForKey(settings::kMidnightOffsetKey); });
    if (value && value->isNumber()) return *value->number();
    return std::nullopt;
  };
  if (auto offset = stored()) return *offset;
  // Drawn once for all the processes that share the settings: their days
  // must end together.
  double offset = 0;
  exclusively([&] {
    if (auto other = stored()) {
      offset = *other;
      return;
    }
    // Drawn in milliseconds and kept in seconds: a draw of 43,200,500 gives 43200.5.
    offset = static_cast<double>(random_.uniform(kMillisecondsPerDay)) / 1000.0;
    store_->setDouble(offset, settings::kMidnightOffsetKey);
  });
  return offset;
}

// Runs change on the queue while the store keeps its other writes out, after it has read the file
// again. If the folder's lock was had, the store tries to write before this returns; otherwise the
// change stays in memory and the write is retried, so afterWrite is not needed.
void APMPersistedConfig::exclusively(const std::function<void()>& change) {
  serialQueue_->sync([&] { store_->exclusively(change); });
}

// Marks the value as chosen, not merely made while the folder was locked, so another process's
// value does not replace it when the file is next read. A plain set is not enough: setting an
// equal value returns early and leaves the mark. The value goes to store_ whatever access the
// setting names.
void APMPersistedConfig::setDecided(const Setting<std::string>& setting, std::string value) {
  serialQueue_->sync([&] { store_->setDecidedObject(Value(std::move(value)), setting.key); });
  afterWrite(setting.access);
}

// Empties only store_; the shared preferences keep their values. The store schedules the write
// itself.
void APMPersistedConfig::clearValues() {
  serialQueue_->sync([&] { store_->clearAllData(); });
}

void APMPersistedConfig::synchronizeToDisk() {
  // A write may wait for another process's folder lock, so the main thread hands it to the queue.
  if (platform::isMainThread()) {
    scheduleSynchronizeToDisk();
    return;
  }
  // The settings live until the process ends and are never destroyed, so the
  // store's own write on destruction never comes: the owner asks for the
  // write here.
  store_->persistIfPending();
}

// Writes on the calling thread, even the main one, and waits for the folder's lock even if an
// earlier wait ran out.
void APMPersistedConfig::synchronizeToDiskNow() {
  cancelScheduledSynchronize();
  store_->persistAtEnd();
}

// Each call restarts the delay, but the store's own timer runs from its first unwritten change.
// With changes at 0 and 0.6 seconds, the store's write is due at 1.0 and this block at 1.6, where
// it does nothing if no change is pending.
void APMPersistedConfig::scheduleSynchronizeToDisk() {
  // Cancel and replace under one lock, so that of two concurrent calls one
  // block stays scheduled and none is left behind uncancelled.
  std::lock_guard lock(lock_);
  synchronizeBlock_.cancel();
  // Runs on the settings queue, which is never the main thread.
  synchronizeBlock_ = serialQueue_->asyncAfter(kSynchronizeDelaySeconds, [this] { store_->persistIfPending(); });
}

void APMPersistedConfig::cancelScheduledSynchronize() {
  std::lock_guard lock(lock_);
  synchronizeBlock_.cancel();
  synchronizeBlock_ = {};
}

void APMPersistedConfig::waitForQueuedWork() {
  // The empty block has its turn after the work queued ahead of it, so returning means that work
  // is done.
  serialQueue_->sync([] {});
}

}  // namespace measurement
