#pragma once

#include "measurement/config/APMESnapshot.h"

#include "measurement/foundation/Error.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement {

// The domain of the experiment service's errors.
inline constexpr std::string_view kAPMEErrorDomain = "APMExperimentErrorDomain";

// What the fetching and storing half of the experiment service tells the
// manager. Called from the task manager's worker queue.
class APMETaskManagerDelegate {
 public:
  virtual ~APMETaskManagerDelegate() = default;

  virtual bool taskManagerShouldFetchExperiments() = 0;
  // The stored snapshots, read at start.
  virtual void taskManagerDidStart(std::vector<APMESnapshot> activated,
                                   std::vector<APMESnapshot> pending,
                                   std::vector<APMESnapshot> launched) = 0;
  // The start ended without reading the stored snapshots (a store that
  // cannot be opened, a failed clean-up): none will come from it.
  virtual void taskManagerDidFailToStart() {}
  // A fetch answered: the new snapshots (stored as pending) and, by SDK
  // name, what the server refused.
  virtual void taskManagerDidFinishFetching(std::vector<APMESnapshot> snapshots,
                                            std::map<std::string, Error> errors) = 0;
  // Snapshots handed to `upsertPendingSnapshots` are stored.
  virtual void taskManagerDidUpsertPendingSnapshots(std::vector<APMESnapshot> snapshots) = 0;
};

// The experiment service's fetch schedule and snapshot store. Every call
// queues its work and returns; results come back through the delegate.
class ExperimentTaskManager {
 public:
  virtual ~ExperimentTaskManager() = default;

  virtual void setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) = 0;
  // Loads the stored snapshots and schedules the fetches.
  virtual void startTaskManager() = 0;
  // Stores `pending` as activated (experiment 0 as launched) at `timestamp`
  // and drops it from the pending ones.
  virtual void activatePendingSnapshot(APMESnapshot pending, double timestamp) = 0;
  virtual void resetToDefaultsForSDKName(std::string SDKName) = 0;
  virtual void upsertPendingSnapshots(std::vector<APMESnapshot> snapshots) = 0;
  // Empties the store and the schedule and starts the schedule again.
  virtual void reset() = 0;
  // Deletes the store and forgets the schedule.
  virtual void clearAndDelete() = 0;
};

}  // namespace measurement
