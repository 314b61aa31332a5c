/*
 * Coordinates experiment clients, the snapshots they read flags from, and the task manager that
 * fetches and stores them. Snapshots live in three maps by SDK name: pending, activated and
 * launched; activation moves a pending one into the other two. Changes to these maps run as blocks
 * on one serial queue, which makes multi-step updates follow each other whole. The task manager
 * reports back through the delegate methods, which queue their work too. A fetched snapshot is
 * first kept as pending, then handed over for storage, and its owner is notified once the task
 * manager reports it stored.
 */
#include "measurement/config/APMEManager.h"

#include "measurement/config/APMEDatabase.h"
#include "measurement/config/APMEExperimentRequestBuilder.h"
#include "measurement/config/APMETaskManager.h"

#include "measurement/wire/APMPBFlagFunctions.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kQueueLabel = "APMEExperimentSerialQueue";
// The library's full version; the server is told it without the last three
// digits.
constexpr std::string_view kLibraryVersionString = "10000000";
// A start that takes longer is not waited for: the store is a local file, so
// only something gone wrong takes this long.
constexpr auto kStoredSnapshotsWait = std::chrono::seconds(10);

const APMEMonitor& log() {
  return APMEManager::monitor();
}

// Drops the last three digits and parses the rest, so "10000000" becomes 10000. Text shorter than
// four characters, or with anything but digits in the part kept, gives 0.
std::int64_t versionFromString(std::string_view text) {
  if (text.size() < 4) return 0;
  text.remove_suffix(3);
  std::int64_t version = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  return error == std::errc() && end == text.data() + text.size() ? version : 0;
}

}  // namespace

// --- Creation ---

std::shared_ptr<APMEManager> APMEManager::make(std::shared_ptr<ExperimentTaskManager> taskManager,
                                               Environment environment) {
  auto manager = std::make_shared<APMEManager>(std::move(taskManager), std::move(environment));
  // The delegate is set here and not in the constructor because it needs the shared pointer that
  // owns the manager, which does not exist until construction is over.
  manager->taskManager_->setDelegate(manager);
  return manager;
}

std::shared_ptr<APMEManager> APMEManager::sharedInstance() {
  // Only the shared manager is started on creation; one obtained from make waits for its caller to
  // call startTaskManager.
  static const auto instance = [] {
    auto manager = make(std::make_shared<APMETaskManager>());
    manager->startTaskManager();
    return manager;
  }();
  return instance;
}

const APMEMonitor& APMEManager::monitor() {
  static const APMEMonitor instance;
  return instance;
}

std::int64_t APMEManager::version() {
  return versionFromString(kLibraryVersionString);
}

// Absent environment parts fall back to the shared platform objects. The queue receives the
// environment's clock as it is, null included, not the fallback chosen for clock_.
APMEManager::APMEManager(std::shared_ptr<ExperimentTaskManager> taskManager,
                         Environment environment)
    : taskManager_(std::move(taskManager)),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      mainQueue_(environment.mainQueue ? *environment.mainQueue : platform::MainQueue::shared()),
      requestBuilder_(environment.requestBuilder ? std::move(environment.requestBuilder)
                                                 : APMEExperimentRequestBuilder::sharedInstance()),
      queue_(std::string(kQueueLabel),
             platform::QueueOptions{environment.clock, environment.console}) {
  assert(taskManager_);
}

APMEManager::~APMEManager() = default;

double APMEManager::now() const {
  return clock_.now();
}

void APMEManager::startTaskManager() {
  {
    // The state must say loading before the task manager starts, or a waiter could find notStarted
    // and return at once. A later call leaves loading or done as it is.
    std::lock_guard lock(loadMutex_);
    if (load_ == Load::notStarted) load_ = Load::loading;
  }
  taskManager_->startTaskManager();
}

// Blocks only while a load is under way: before a start, or after the load has ended either way,
// it returns at once. On a timeout it logs and returns, so the caller cannot take its return as
// proof that snapshots are there.
void APMEManager::waitForStoredSnapshots() {
  // What is waited for arrives through this queue.
  if (queue_.isCurrent()) return;
  std::unique_lock lock(loadMutex_);
  if (!loaded_.wait_for(lock, kStoredSnapshotsWait, [this] { return load_ != Load::loading; })) {
    log().logWithLevel(2, 800029, "Stored snapshots were not loaded in time. Seconds",
                       static_cast<std::int64_t>(kStoredSnapshotsWait.count()));
  }
}

// Reached after a failed start as well as a good one, since waiters need to know that loading is
// over, not that it worked.
void APMEManager::storedSnapshotsLoaded() {
  {
    std::lock_guard lock(loadMutex_);
    load_ = Load::done;
  }
  loaded_.notify_all();
}

// --- The serial queue ---

void APMEManager::dispatchAsyncOnSerialQueue(std::function<void()> block) {
  queue_.async([block = std::move(block)] {
    log().runCatchingExceptions(block, 800017, "Exception on async Experimentation serial queue");
  });
}

// The block is captured by reference, which is sound because sync does not return until it has
// run. Callers rely on the same thing when they fill their own locals from inside it.
void APMEManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) {
  queue_.sync([&block] {
    log().runCatchingExceptions(block, 800018, "Exception on sync Experimentation serial queue");
  });
}

// --- Clients ---

std::shared_ptr<APMEClient> APMEManager::registerClient(const APMESDKProperty& property,
                                                        const APMEDefaultFlags& defaultFlags) {
  // Everything is checked before anything is queued, so a refused registration leaves no trace in
  // the maps or the request builder.
  if (property.name.empty()) {
    log().logWithLevel(0, 800001, "Cannot register experiment client with no SDK name");
    return nullptr;
  }
  std::map<std::string, APMPBFlag, std::less<>> flagsByName;
  std::vector<APMPBFlag> flags;
  // One flag that cannot be built refuses the whole registration; the valid flags before it are
  // dropped with it.
  for (const auto& [name, value] : defaultFlags) {
    const NANOObject nameObject = name;
    auto flag = apmFlagWithNameAndValue(&nameObject, &value);
    if (!flag) {
      log().logWithLevel(0, 800002,
                         "Cannot register experiment client invalid flags. Flag name, value", name,
                         nanoClassName(value));
      return nullptr;
    }
    // The map takes its copy before the flag is moved into the vector. The other order would store
    // a moved-from flag as the default.
    flagsByName.insert_or_assign(name, *flag);
    flags.push_back(std::move(*flag));
  }
  // The client gets a weak pointer to the manager, while the manager's map holds the client
  // strongly; two strong pointers would keep both alive for good.
  auto client = std::make_shared<APMEClient>(property, std::move(flags), weak_from_this());
  // The caller gets its client before this block has run. Flag lookups and activation go through
  // the same queue and so come after it, but readers outside the queue may not see the SDK yet.
  dispatchAsyncOnSerialQueue([this, client, flagsByName = std::move(flagsByName)]() mutable {
    const std::string& name = client->SDKName();
    if (registeredClientsBySDKName_.contains(name)) {
      log().logWithLevel(3, 800003,
                         "Registered an SDK that has already registered. Default flags will be "
                         "overwritten. SDK name",
                         name);
    }
    registeredClientsBySDKName_.set(name, client);
    defaultFlagsBySDKName_.set(name, std::move(flagsByName));
    // From here on the SDK is part of the experiment requests; registering it again replaces its
    // property there too.
    requestBuilder_->addSDKProperty(client->SDKProperty());
    log().logWithLevel(8, 800005, "Registered client", name);
  });
  return client;
}

std::shared_ptr<ExperimentClient> APMEManager::registerSDKProperty(
    const APMESDKProperty& property, const APMEDefaultFlags& defaultFlags) {
  return registerClient(property, defaultFlags);
}

std::shared_ptr<APMEClient> APMEManager::clientForSDKName(std::string_view SDKName) {
  if (SDKName.empty()) {
    log().logWithLevel(0, 800007, "Cannot get client for empty SDK name");
    return nullptr;
  }
  std::shared_ptr<APMEClient> client;
  // Going through the queue makes registrations queued earlier visible. An unknown name leaves the
  // client null.
  dispatchSyncOnSerialQueue(
      [&] { client = registeredClientsBySDKName_.get(SDKName).value_or(nullptr); });
  return client;
}

// --- Flags and snapshots ---

std::vector<std::uint64_t> APMEManager::experimentIDs() {
  std::vector<std::int32_t> ids;
  for (const auto& [name, client] : registeredClientsBySDKName_.snapshot()) {
    // An SDK with a diversion key of its own is left out of the list; only those relying on the
    // identity's key are counted.
    const auto& ownKey = client->SDKProperty().diversionKey;
    if (ownKey && !ownKey->empty()) continue;
    activatedSnapshotsBySDKName_.read(name, [&](const APMESnapshot* snapshot) {
      if (!snapshot) return;
      for (const auto& [id, experiment] : snapshot->experimentsByExperimentID()) ids.push_back(id);
    });
  }
  // Sorting happens on the signed values, before the conversion: IDs 5 and -1 sort as -1, 5 and
  // come out as 4294967295, 5. An ID found in several snapshots is listed once for each.
  std::sort(ids.begin(), ids.end());
  std::vector<std::uint64_t> answer;
  answer.reserve(ids.size());
  // Bundles carry them as unsigned 32-bit numbers.
  for (std::int32_t id : ids) answer.push_back(static_cast<std::uint32_t>(id));
  return answer;
}

std::optional<NANOObject> APMEManager::flagValueForFlagName(std::string_view flagName,
                                                            std::string_view SDKName) {
  if (SDKName.empty()) {
    log().logWithLevel(0, 800010, "Cannot retrieve flag value for empty SDK name");
    return std::nullopt;
  }
  if (flagName.empty()) {
    log().logWithLevel(0, 800011, "Cannot retrieve flag value for empty flag name");
    return std::nullopt;
  }
  std::optional<NANOObject> value;
  // Running on the queue keeps a lookup from seeing a half-finished activation, in which the
  // launched part is already set and the activated part is not.
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClientsBySDKName_.contains(SDKName)) {
      log().logWithLevel(3, 800012, "SDK is not registered yet", SDKName);
      return;
    }
    auto defaults = defaultFlagsBySDKName_.get(SDKName);
    if (!defaults) {
      log().logWithLevel(3, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name",
                         SDKName, flagName);
      return;
    }
    // Gives nullopt for a missing snapshot, a missing flag and a flag without a value alike, so
    // each of them lets the search move on to the next source.
    auto fromSnapshot = [&](const Snapshots& snapshots) -> std::optional<NANOObject> {
      return snapshots.read(SDKName,
                            [&](const APMESnapshot* snapshot) -> std::optional<NANOObject> {
                              if (!snapshot) return std::nullopt;
                              auto flag = snapshot->flagByName(flagName);
                              return flag ? apmFlagValue(&*flag) : std::nullopt;
                            });
    };
    log().logWithLevel(8, 800015,
                       "Looking up the flag in the activated snapshot. SDK name, flag name",
                       SDKName, flagName);
    // The first source with a value wins. A flag that is 1 in the activated snapshot, 2 in the
    // launched one and 3 by default gives 1; without an activated snapshot it gives 2, and without
    // either 3.
    if ((value = fromSnapshot(activatedSnapshotsBySDKName_))) return;
    log().logWithLevel(8, 800016,
                       "Looking up the flag in the launched snapshot. SDK name, flag name", SDKName,
                       flagName);
    if ((value = fromSnapshot(launchedSnapshotsBySDKName_))) return;
    log().logWithLevel(8, 800019, "Looking up the default flag. SDK name, flag name", SDKName,
                       flagName);
    auto it = defaults->find(flagName);
    if (it != defaults->end()) value = apmFlagValue(&it->second);
    if (!value)
      log().logWithLevel(8, 800014, "No default flag value. SDK name, flag name", SDKName,
                         flagName);
  });
  return value;
}

// The error is filled only for an empty name. A nil name, or an SDK with nothing pending, returns
// false and is only logged.
bool APMEManager::activateSnapshotOfSDK(std::optional<std::string_view> SDKName, Error* error) {
  if (!SDKName) {
    log().logWithLevel(3, 800021, "Cannot activate a pending snapshot for a nil SDK name");
    return false;
  }
  if (SDKName->empty()) {
    if (error) *error = Error(std::string(kAPMEErrorDomain), 800022, "SDK name cannot be empty");
    log().logWithLevel(3, 800022, "Cannot activate a pending snapshot for an empty SDK name");
    return false;
  }
  const std::string name(*SDKName);
  bool activated = false;
  dispatchSyncOnSerialQueue([&] {
    auto pending = pendingSnapshotsBySDKName_.get(name);
    if (!pending) {
      log().logWithLevel(3, 800023, "No pending snapshot to activate. SDK name", name);
      return;
    }
    // One timestamp serves the snapshots in memory and the stored rows, so both age alike and the
    // store can tell this pending row from a later fetch.
    const double timestamp = now();
    std::vector<APMEExperiment> experiments;
    for (const auto& [id, experiment] : pending->experimentsByExperimentID()) {
      // Splits the snapshot the same way as the database does, so that memory now and the stored
      // tables after the next start agree.
      if (id != APMEDatabase::kLaunchedExperimentID) {
        experiments.push_back(experiment);
        continue;
      }
      if (auto launched = APMESnapshot::initWithSDKName(name, {experiment})) {
        launched->timestamp = timestamp;
        launchedSnapshotsBySDKName_.set(name, std::move(*launched));
      }
    }
    auto snapshot = APMESnapshot::initWithSDKName(name, experiments);
    // Returning here leaves the pending snapshot in its map, so a later call can try again.
    if (!snapshot) return;
    snapshot->timestamp = timestamp;
    activatedSnapshotsBySDKName_.set(name, std::move(*snapshot));
    pendingSnapshotsBySDKName_.erase(name);
    // The map entry is gone by now, but the local copy still holds the full snapshot, launched
    // experiment included. It is moved away last, after its experiments have been read.
    taskManager_->activatePendingSnapshot(std::move(*pending), timestamp);
    activated = true;
    log().logWithLevel(8, 800028, "Successfully activated a snapshot of SDK", name);
  });
  return activated;
}

// Answers -1 for an empty or unregistered name, -2 when there is no activated snapshot or its
// timestamp is practically 0, 1 when it is older than the stale age, and 0 otherwise.
int APMEManager::activatedSnapshotStatusOfSDKName(std::string_view SDKName) {
  if (SDKName.empty()) {
    log().logWithLevel(0, 800024, "Cannot get the activated snapshot status for an empty SDK name");
    return -1;
  }
  if (!registeredClientsBySDKName_.contains(SDKName)) return -1;
  auto snapshot = activatedSnapshotsBySDKName_.get(SDKName);
  if (!snapshot || snapshot->timestamp <= DBL_EPSILON) return -2;
  // The distance is taken without its sign, so a timestamp far in the future, as after the clock
  // was set back, counts as stale too. A snapshot exactly at the limit is still fresh.
  return std::fabs(now() - snapshot->timestamp) > APMEDatabase::kStaleSnapshotAge ? 1 : 0;
}

void APMEManager::resetToDefaultsOfSDKName(std::string_view SDKName) {
  if (SDKName.empty()) {
    log().logWithLevel(0, 800025, "Cannot reset to defaults for an empty SDK name");
    return;
  }
  // Only the activated snapshot is dropped, in memory and through the task manager. Lookups then
  // go on to the launched snapshot and the registered defaults; without an activated snapshot
  // nothing is changed.
  dispatchSyncOnSerialQueue([&] {
    if (!activatedSnapshotsBySDKName_.erase(SDKName)) {
      log().logWithLevel(0, 800026, "Cannot reset to defaults for unregistered SDK name", SDKName);
      return;
    }
    taskManager_->resetToDefaultsForSDKName(std::string(SDKName));
    log().logWithLevel(8, 800027, "Reset all experiments to default. SDK name", SDKName);
  });
}

// Clients and default flags stay registered, so lookups go on working from the defaults. The call
// returns before the block has run.
void APMEManager::reset() {
  dispatchAsyncOnSerialQueue([this] {
    taskManager_->reset();
    activatedSnapshotsBySDKName_.clear();
    pendingSnapshotsBySDKName_.clear();
    launchedSnapshotsBySDKName_.clear();
  });
}

void APMEManager::clearAndDelete() {
  // Telling the task manager and clearing the maps share one block, so no other queued work sees
  // one done without the other.
  dispatchAsyncOnSerialQueue([this] {
    taskManager_->clearAndDelete();
    activatedSnapshotsBySDKName_.clear();
    pendingSnapshotsBySDKName_.clear();
    launchedSnapshotsBySDKName_.clear();
  });
}

std::optional<APMESnapshot> APMEManager::activatedSnapshot(std::string_view SDKName) const {
  return activatedSnapshotsBySDKName_.get(SDKName);
}
std::optional<APMESnapshot> APMEManager::pendingSnapshot(std::string_view SDKName) const {
  return pendingSnapshotsBySDKName_.get(SDKName);
}
std::optional<APMESnapshot> APMEManager::launchedSnapshot(std::string_view SDKName) const {
  return launchedSnapshotsBySDKName_.get(SDKName);
}

// --- The task manager's delegate ---

bool APMEManager::taskManagerShouldFetchExperiments() {
  for (const auto& [name, client] : registeredClientsBySDKName_.snapshot()) {
    auto delegate = client->delegate();
    if (!delegate || !delegate->respondsToShouldFetchExperimentsForClient() ||
        delegate->shouldFetchExperimentsForClient(*client)) {
      return true;
    }
  }
  return false;
}

void APMEManager::taskManagerDidStart(std::vector<APMESnapshot> activated,
                                      std::vector<APMESnapshot> pending,
                                      std::vector<APMESnapshot> launched) {
  dispatchAsyncOnSerialQueue([this, activated = std::move(activated), pending = std::move(pending),
                              launched = std::move(launched)] {
    for (const APMESnapshot& snapshot : activated)
      activatedSnapshotsBySDKName_.set(snapshot.SDKName(), snapshot);
    for (const APMESnapshot& snapshot : pending)
      pendingSnapshotsBySDKName_.set(snapshot.SDKName(), snapshot);
    for (const APMESnapshot& snapshot : launched)
      launchedSnapshotsBySDKName_.set(snapshot.SDKName(), snapshot);
    // Must come after the maps are filled, because it wakes the waiters, who expect to find the
    // stored snapshots there.
    storedSnapshotsLoaded();
  });
}

void APMEManager::taskManagerDidFailToStart() {
  // Behind anything queued before, as a successful start's hand-over is.
  dispatchAsyncOnSerialQueue([this] { storedSnapshotsLoaded(); });
}

void APMEManager::taskManagerDidFinishFetching(std::vector<APMESnapshot> snapshots,
                                               std::map<std::string, Error> errors) {
  if (snapshots.empty() && errors.empty()) {
    log().logWithLevel(3, 800020, "No pending snapshots to notify the clients");
    return;
  }
  dispatchAsyncOnSerialQueue(
      [this, snapshots = std::move(snapshots), errors = std::move(errors)]() mutable {
        std::vector<APMESnapshot> manual;
        // The mark is set before the snapshot is copied into either place, so the list for storage
        // and the pending map agree. Snapshots without a listening owner go into the map only.
        for (APMESnapshot& snapshot : snapshots) {
          auto client = registeredClientsBySDKName_.get(snapshot.SDKName()).value_or(nullptr);
          auto delegate = client ? client->delegate() : nullptr;
          // Only an owner that is told of new snapshots activates them; the
          // others wait for the next start.
          if (delegate && delegate->respondsToClientDidReceiveNewSnapshot()) {
            snapshot.manuallyActivated = true;
            manual.push_back(snapshot);
          }
          pendingSnapshotsBySDKName_.set(snapshot.SDKName(), snapshot);
        }
        for (const auto& [name, error] : errors) {
          auto client = registeredClientsBySDKName_.get(name).value_or(nullptr);
          auto delegate = client ? client->delegate() : nullptr;
          // Fetch errors are delivered directly on the serial queue, unlike new snapshots, so a
          // slow handler holds up the work queued behind it.
          if (delegate && delegate->respondsToClientDidReceiveFetchError()) {
            delegate->clientDidReceiveFetchError(*client, &error);
          }
        }
        // Asked even with none taken: the task manager reports an empty
        // list itself.
        taskManager_->upsertPendingSnapshots(std::move(manual));
      });
}

void APMEManager::taskManagerDidUpsertPendingSnapshots(std::vector<APMESnapshot> snapshots) {
  // Notification starts only after the task manager has reported back, so an owner that activates
  // at once finds the snapshot already handed to storage.
  dispatchAsyncOnSerialQueue([this, snapshots = std::move(snapshots)] {
    for (const APMESnapshot& snapshot : snapshots) notifyNewSnapshot(snapshot);
  });
}

void APMEManager::notifyNewSnapshot(const APMESnapshot& snapshot) {
  auto client = registeredClientsBySDKName_.get(snapshot.SDKName()).value_or(nullptr);
  auto delegate = client ? client->delegate() : nullptr;
  if (!delegate) return;
  if (!delegate->respondsToClientDidReceiveNewSnapshot()) {
    log().logWithLevel(0, 800021,
                       "Cannot notify new snapshot for SDK because the delegate does not implement "
                       "-clientDidReceiveNewSnapshot:",
                       snapshot.SDKName());
    return;
  }
  // The owner is called on its own queue or, if it names none, on the main queue, never directly
  // on the serial one. An owner that activates from its callback makes a synchronous call to that
  // serial queue.
  platform::DispatchQueue* queue = delegate->queue();
  (queue ? *queue : mainQueue_).async([client, weakDelegate = std::weak_ptr(delegate)] {
    // The delegate is held weakly while the call waits, so a pending notification does not keep
    // its owner alive; if the owner goes first, the call is dropped.
    if (auto delegate = weakDelegate.lock()) delegate->clientDidReceiveNewSnapshot(*client);
  });
}

}  // namespace measurement
