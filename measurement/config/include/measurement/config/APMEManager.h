#pragma once

#include "measurement/config/APMEClient.h"
#include "measurement/config/APMEMonitor.h"
#include "measurement/config/APMESnapshot.h"
#include "measurement/config/ExperimentService.h"
#include "measurement/config/ExperimentTaskManager.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/ConcurrentMap.h"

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

namespace platform {
class Clock;
class Console;
class DispatchQueue;
}  // namespace platform

namespace measurement {

class APMEExperimentRequestBuilder;

// What APMEManager runs on; null members stand for the process's own.
struct APMEManagerEnvironment {
  platform::Clock* clock = nullptr;
  platform::Console* console = nullptr;
  // Where delegates without a queue of their own are told of snapshots.
  platform::DispatchQueue* mainQueue = nullptr;
  std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder;
};

// The experiment service: the registered client libraries with their
// default flags, and per library a pending, an activated and a launched
// snapshot. A flag's value is the activated snapshot's, else the launched
// one's, else the default. Fetching and storing is the task manager's work;
// the manager is its delegate.
//
// The dictionaries change only on the serial queue "APMEExperimentSerialQueue"
// (lookups and activation wait for it, registration, resets and new
// snapshots are queued) and are safe to read from any thread.
class APMEManager final : public ExperimentService,
                          public APMETaskManagerDelegate,
                          public std::enable_shared_from_this<APMEManager> {
 public:
  using Environment = APMEManagerEnvironment;

  // A manager over `taskManager` (not null), which it makes its delegate
  // but does not start.
  static std::shared_ptr<APMEManager> make(std::shared_ptr<ExperimentTaskManager> taskManager,
                                           Environment environment = {});
  // The process's manager, made once with its task manager started.
  static std::shared_ptr<APMEManager> sharedInstance();
  static const APMEMonitor& monitor();
  // The experiment library version the server is told.
  static std::int64_t version();

  APMEManager(std::shared_ptr<ExperimentTaskManager> taskManager, Environment environment);
  ~APMEManager() override;
  APMEManager(const APMEManager&) = delete;
  APMEManager& operator=(const APMEManager&) = delete;

  // Starts the task manager, whose loading of the stored snapshots
  // `waitForStoredSnapshots` then waits for.
  void startTaskManager();
  // Once the task manager started here has handed over the stored
  // snapshots, or said it has none to hand; at once when it was not
  // started here. Waits 10 s at most (logged, 800029).
  void waitForStoredSnapshots() override;

  // --- Clients ---

  // The client is answered at once and stored on the serial queue; a name
  // registered before gets the new client and defaults (logged, 800003).
  // Null for an empty name (800001) or a default value that is neither a
  // number nor text (800002).
  std::shared_ptr<APMEClient> registerClient(const APMESDKProperty& property,
                                             const APMEDefaultFlags& defaultFlags);
  std::shared_ptr<ExperimentClient> registerSDKProperty(
      const APMESDKProperty& property, const APMEDefaultFlags& defaultFlags) override;
  // Null for an empty name (logged, 800007) or an unknown one.
  std::shared_ptr<APMEClient> clientForSDKName(std::string_view SDKName);

  // --- Flags and snapshots ---

  // The IDs in the activated snapshots of the registered libraries that use
  // the measurement identity's diversion key, ascending.
  std::vector<std::uint64_t> experimentIDs() override;
  std::optional<NANOObject> flagValueForFlagName(std::string_view flagName,
                                                 std::string_view SDKName);
  // Puts the pending snapshot in force: experiment 0 as the launched
  // snapshot, the others as the activated one stamped now. NO without a
  // name (800021), with an empty one (800022, `error` written) or without a
  // pending snapshot (800023).
  bool activateSnapshotOfSDK(std::optional<std::string_view> SDKName, Error* error);
  // -1 unknown library (or empty name, 800024), -2 no activated snapshot,
  // 1 activated more than three days from now, 0 otherwise.
  int activatedSnapshotStatusOfSDKName(std::string_view SDKName);
  // Drops the activated snapshot here and in the store.
  void resetToDefaultsOfSDKName(std::string_view SDKName);
  // Queued: the task manager's reset, then the snapshots are forgotten.
  void reset() override;
  // Queued: the store deleted, then the snapshots are forgotten.
  void clearAndDelete();

  std::optional<APMESnapshot> activatedSnapshot(std::string_view SDKName) const;
  std::optional<APMESnapshot> pendingSnapshot(std::string_view SDKName) const;
  std::optional<APMESnapshot> launchedSnapshot(std::string_view SDKName) const;
  const std::shared_ptr<ExperimentTaskManager>& taskManager() const { return taskManager_; }

  // --- The task manager's delegate ---

  bool taskManagerShouldFetchExperiments() override;
  void taskManagerDidStart(std::vector<APMESnapshot> activated, std::vector<APMESnapshot> pending,
                           std::vector<APMESnapshot> launched) override;
  void taskManagerDidFinishFetching(std::vector<APMESnapshot> snapshots,
                                    std::map<std::string, Error> errors) override;
  void taskManagerDidFailToStart() override;
  void taskManagerDidUpsertPendingSnapshots(std::vector<APMESnapshot> snapshots) override;

  // --- The serial queue ---

  // Run `block` there; an exception it throws is logged (800017 queued,
  // 800018 waited for) and goes no further.
  void dispatchAsyncOnSerialQueue(std::function<void()> block);
  void dispatchSyncOnSerialQueue(const std::function<void()>& block);
  platform::SerialQueue& queue() { return queue_; }

 private:
  using Snapshots = platform::ConcurrentMap<std::string, APMESnapshot>;

  double now() const;
  void notifyNewSnapshot(const APMESnapshot& snapshot);
  // The stored snapshots are in the dictionaries (or none will come).
  void storedSnapshotsLoaded();

  const std::shared_ptr<ExperimentTaskManager> taskManager_;
  platform::Clock& clock_;
  platform::DispatchQueue& mainQueue_;
  const std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder_;
  platform::ConcurrentMap<std::string, std::shared_ptr<APMEClient>> registeredClientsBySDKName_;
  platform::ConcurrentMap<std::string, std::map<std::string, APMPBFlag, std::less<>>>
      defaultFlagsBySDKName_;
  Snapshots activatedSnapshotsBySDKName_;
  Snapshots pendingSnapshotsBySDKName_;
  Snapshots launchedSnapshotsBySDKName_;
  std::mutex loadMutex_;
  std::condition_variable loaded_;
  // Guarded by loadMutex_.
  enum class Load { notStarted, loading, done } load_ = Load::notStarted;
  // Last, so it is shut down, and its queued blocks run, while everything
  // they use is still there.
  platform::SerialQueue queue_;
};

}  // namespace measurement
