#pragma once

#include "measurement/config/APMESnapshot.h"

#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace measurement {

// The experiment service's store: one row per SDK name in each of the
// pending, activated and launched tables, the snapshot kept as its encoded
// message with a timestamp and, for pending rows, whether the owner
// activates it itself. Failures answer NO or nothing, with `error` written.
// Not thread-safe: the task manager calls it from its worker queue only.
class APMEDatabase {
 public:
  static constexpr std::string_view kPendingTable = "pending_snapshot_table";
  static constexpr std::string_view kActivatedTable = "activated_snapshot_table";
  static constexpr std::string_view kLaunchedTable = "launched_snapshot_table";
  // Rows read at most from one table.
  static constexpr std::int64_t kTableLimit = 100'000;
  // An activated snapshot older than this (seconds) is stale.
  static constexpr double kStaleSnapshotAge = 259'200;
  // The experiment that stands for launched flags.
  static constexpr std::int32_t kLaunchedExperimentID = 0;

  // Opens the file at `path` with its tables; null (logged) when it cannot
  // be opened or its tables cannot be made; the file is deleted only when it
  // is damaged or its tables contradict the declared ones.
  static std::unique_ptr<APMEDatabase> initWithPath(std::filesystem::path path,
                                                    const platform::Clock& clock);

  APMEDatabase(std::filesystem::path path, const platform::Clock& clock);
  // Opens the store and ensures the tables; `context` ("Init", "Reset")
  // names the attempt in the log.
  bool initializeDatabaseResourcesWithContext(std::string_view context);
  // False at the first table that fails, its error in `failure`.
  bool ensureAllTables(Error* failure = nullptr);
  // Closes the store and deletes the file.
  bool closeAndDelete();
  // Deletes the file and opens a fresh one.
  bool reset();
  bool isOpen() const { return store_ != nullptr; }
  const std::filesystem::path& databasePath() const { return path_; }

  // One exclusive transaction around `block` (logged when it fails, 810007).
  bool performTransaction(const std::function<bool()>& block, Error* error);

  std::optional<std::vector<APMESnapshot>> fetchAllActivatedSnapshots(Error* error);
  std::optional<std::vector<APMESnapshot>> fetchAllPendingSnapshots(Error* error);
  std::optional<std::vector<APMESnapshot>> fetchAllLaunchedSnapshots(Error* error);

  // Experiment 0 of `snapshot` becomes the launched row, the others the
  // activated row (none left: the activated row goes), both stamped
  // `timestamp`; the SDK's pending rows up to that time go.
  bool activateSnapshot(const APMESnapshot* snapshot, double timestamp, Error* error);
  bool deleteActivatedExperimentsOfSDKName(std::string_view SDKName, Error* error);
  // Activated rows three days old or older.
  bool deleteStaleActivatedSnapshots(Error* error);
  // Stamped now, each with its own manual-activation mark.
  bool upsertPendingExperimentSnapshots(const std::vector<APMESnapshot>& snapshots, Error* error);
  bool deletePendingExperimentsOfSDKName(std::string_view SDKName, Error* error);
  // Every pending row not marked for manual activation, activated at its
  // own time.
  bool activatePendingSnapshotsAutomatically(Error* error);
  bool deleteLaunchedExperimentSDKName(std::string_view SDKName, Error* error);

  bool upsertSnapshot(const APMESnapshot& snapshot, std::string_view tableName, double timestamp,
                      std::optional<bool> manuallyActivated, Error* error);
  // Nothing when a row does not decode.
  std::optional<std::vector<APMESnapshot>> allDataTypesFromTableWithName(std::string_view tableName,
                                                                         std::int64_t tableLimit,
                                                                         Error* error);
  bool deleteExperimentsOfSDKName(std::string_view SDKName, std::string_view tableName,
                                  Error* error);

 private:
  std::optional<std::vector<APMESnapshot>> snapshotsFromRecords(
      const std::vector<SqliteRecord>& records, Error* error) const;

  const std::filesystem::path path_;
  const platform::Clock& clock_;
  std::unique_ptr<APMSqliteStore> store_;
};

}  // namespace measurement
