#pragma once

#include "measurement/config/APMEDatabase.h"
#include "measurement/config/ExperimentTaskManager.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/DULNetwork.h"
#include "measurement/engine/MeasurementEndpoints.h"

#include "measurement/foundation/APMConfigStore.h"

#include "measurement/wire/APMPBMessages.h"

#include "platform/dispatch/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class Console;
}  // namespace platform

namespace measurement {

class APMEExperimentRequestBuilder;

// What APMETaskManager runs on; null or empty members stand for the
// process's own.
struct APMETaskManagerEnvironment {
  platform::Clock* clock = nullptr;
  platform::Console* console = nullptr;
  std::shared_ptr<DULNetwork> network;
  // Holds the fetch-state timestamps.
  std::shared_ptr<APMConfigStore> persistedStorage;
  std::filesystem::path databasePath;
  std::optional<MeasurementEndpoints> endpoints;
  std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder;
};

// The working half of the experiment service: fetches snapshots from the
// measurement service on a schedule (four hours after a success, doubling
// retries after a failure, twelve hours of back-off when the service
// refuses traffic), keeps them in the experiment database, activates
// pending ones at start and tells the manager. Everything runs on the worker
// queue "APMExperimentWorkerQueue"; calls from outside are queued there.
class APMETaskManager final : public ExperimentTaskManager {
 public:
  using Environment = APMETaskManagerEnvironment;

  static constexpr std::string_view kSuiteName = "APMExperimentSuiteName";
  static constexpr std::string_view kSuccessTimestampKey = "APMExperimentFetchSuccessTimestamp";
  static constexpr std::string_view kFailureTimestampKey = "APMExperimentFetchFailureTimestamp";
  static constexpr std::string_view kBackoffTimestampKey = "APMExperimentFetchBackoffTimestamp";
  static constexpr std::string_view kDatabaseName = "dudero_experimentation_database.sql";
  static constexpr std::string_view kFetchPath = "/sdk-exp";

  explicit APMETaskManager(Environment environment = {});
  // Waits for the worker queue's queued work.
  ~APMETaskManager() override;
  APMETaskManager(const APMETaskManager&) = delete;
  APMETaskManager& operator=(const APMETaskManager&) = delete;

  // --- ExperimentTaskManager ---
  void setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate) override;
  void startTaskManager() override;
  void activatePendingSnapshot(APMESnapshot pending, double timestamp) override;
  void resetToDefaultsForSDKName(std::string SDKName) override;
  void upsertPendingSnapshots(std::vector<APMESnapshot> snapshots) override;
  void reset() override;
  void clearAndDelete() override;

  // --- On the worker queue ---
  void startTaskManagerOnWorkerQueue();
  void fetchAllSnapshotsOnWorkerQueue();
  void scheduleFetchingExperimentsOnWorkerQueue();
  // When to fetch next, from the last success and failure; 0 when the
  // retries after the failure are used up.
  double fetchTimeFromLastSuccessfulTimestamp(double success, double failure);
  void postponeFetchExperiments();
  void fetchExperiments();
  void handleFetchingExperimentsResponse(int statusCode,
                                         const std::optional<std::vector<std::uint8_t>>& data,
                                         const std::optional<Error>& error);

  // --- The answer ---
  std::vector<APMESnapshot> experimentSnapshotsFromExperimentResponse(
      const std::optional<APMPBExperimentResponse>& response);
  // By SDK name, in the experiment error domain: −(status + 1) for statuses
  // 1 to 3, −1 for any other non-zero one.
  std::map<std::string, Error> errorsFromExperimentResponse(
      const std::optional<APMPBExperimentResponse>& response);
  std::optional<APMPBExperimentResponse> experimentSnapshotsFromData(
      const std::vector<std::uint8_t>& data);

  // Run `block` on the worker queue; an exception it throws is logged
  // (820026 queued, 820027 waited for) and goes no further.
  void dispatchAsyncOnWorkerQueue(std::function<void()> block);
  void dispatchSyncOnWorkerQueue(const std::function<void()>& block);

  platform::SerialQueue& workerQueue() { return workerQueue_; }
  APMAlarm& alarm() { return alarm_; }
  APMConfigStore& persistedStorage() { return *persistedStorage_; }
  // Null until started, and when the file cannot be used. Worker queue only.
  APMEDatabase* database() { return database_.get(); }
  double initializationTimestamp() const { return initializationTimestamp_; }

 private:
  double now() const;
  std::shared_ptr<APMETaskManagerDelegate> delegate() const;
  void removeFetchState();

  platform::Clock& clock_;
  platform::SerialQueue workerQueue_;
  APMAlarm alarm_;
  std::shared_ptr<DULNetwork> network_;
  const std::shared_ptr<APMConfigStore> persistedStorage_;
  const std::filesystem::path databasePath_;
  const MeasurementEndpoints endpoints_;
  const std::shared_ptr<APMEExperimentRequestBuilder> requestBuilder_;
  std::unique_ptr<APMEDatabase> database_;
  bool hasMadeInitialFetch_ = false;
  const double initializationTimestamp_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<APMETaskManagerDelegate> delegate_;
};

}  // namespace measurement
