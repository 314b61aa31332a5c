/*
 * Keeps experiment snapshots in an SQLite file, in three tables with the same columns: pending,
 * activated and launched. A fetched snapshot enters the pending table; activation splits it into
 * the launched experiment and the rest, writes each part to its own table and then removes the
 * pending row. Snapshots are stored as encoded protobuf bytes beside a timestamp and decoded again
 * on reading. The open store is the shared state: initialization sets it, failure or deletion
 * clears it, and table work without it fails. Activation opens no transaction itself, so a caller
 * that wants its steps grouped goes through performTransaction.
 */
#include "measurement/config/APMEDatabase.h"

#include "measurement/config/APMEManager.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Clock.h"

#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kSDKNameColumn = "sdk_name";
constexpr std::string_view kSnapshotColumn = "snapshotProto";
constexpr std::string_view kTimestampColumn = "timestamp";
constexpr std::string_view kManuallyActivatedColumn = "manually_activated";
// Error codes of the measurement error domain.
constexpr std::int64_t kRefusedArgument = 1;
constexpr std::int64_t kFailedOperation = 2;

// The SDK name is the primary key, so each table holds at most one row per SDK. The
// manually_activated column is the only one that may be null, which lets a record leave it out.
const SqliteColumnInfo& snapshotColumns() {
  static const SqliteColumnInfo columns{{std::string(kSDKNameColumn), "TEXT NOT NULL PRIMARY KEY"},
                                        {std::string(kSnapshotColumn), "BLOB NOT NULL"},
                                        {std::string(kTimestampColumn), "REAL NOT NULL"},
                                        {std::string(kManuallyActivatedColumn), "INTEGER"}};
  return columns;
}

const APMEMonitor& log() {
  return APMEManager::monitor();
}

// Returns false so that a bool method can report the error and fail in a single return statement.
bool noStore(Error* error) {
  apmSetError(error, kFailedOperation, "The experiment database is not open");
  return false;
}

}  // namespace

// Gives null both for an empty path and for a failed initialization, so a caller that gets an
// object knows its tables have been checked.
std::unique_ptr<APMEDatabase> APMEDatabase::initWithPath(std::filesystem::path path,
                                                         const platform::Clock& clock) {
  if (path.empty()) {
    log().logWithLevel(1, 810000, "Cannot initialize the database with invalid path");
    return nullptr;
  }
  auto database = std::make_unique<APMEDatabase>(std::move(path), clock);
  if (!database->initializeDatabaseResourcesWithContext("Init")) return nullptr;
  return database;
}

APMEDatabase::APMEDatabase(std::filesystem::path path, const platform::Clock& clock)
    : path_(std::move(path)), clock_(clock) {}

// Runs for the first open and again from reset; the context only tells the two apart in the log.
// Every false result leaves store_ null, so later calls fail through noStore instead of working on
// unchecked tables.
bool APMEDatabase::initializeDatabaseResourcesWithContext(std::string_view context) {
  Error error;
  store_ = APMSqliteStore::make(path_, &error);
  if (!store_) {
    log().logWithLevel(1, 810001, "Failed to open database (" + std::string(context) + ")", error);
    return false;
  }
  Error tableError;
  if (ensureAllTables(&tableError)) return true;
  log().logWithLevel(
      1, 810002,
      "Failed to create or validate required database tables (" + std::string(context) + ")");
  // A file whose tables contradict the declared ones is of no use to the
  // next start either; one that failed for a lock or a full disk is kept.
  if (!APMSqliteStore::contradictsSchema(tableError) && !APMSqliteStore::isDamage(tableError)) {
    store_.reset();
    return false;
  }
  // Deleting the file does not rescue this attempt, which still returns false. It clears the way
  // for a later one to create the tables anew.
  if (!store_->closeAndDeleteDatabase()) {
    log().logWithLevel(4, 810003,
                       "Failed to delete old database file after failed validation. Error (" +
                           path_.string() + ")");
  }
  store_.reset();
  return false;
}

// Stops at the first table that fails and copies its error out, because the caller decides from
// that error whether the file is kept or deleted.
bool APMEDatabase::ensureAllTables(Error* failure) {
  if (!store_) return false;
  for (std::string_view table : {kPendingTable, kActivatedTable, kLaunchedTable}) {
    Error error;
    if (!store_->ensureTableWithName(table, snapshotColumns(), {}, &error)) {
      log().logWithLevel(1, 810004, "Failed to ensure table. Table, error", table, error);
      if (failure) *failure = error;
      return false;
    }
  }
  return true;
}

bool APMEDatabase::closeAndDelete() {
  bool deleted = true;
  if (store_) {
    deleted = store_->closeAndDeleteDatabase();
  } else {
    // Without an open store the file is removed directly. Success is judged by whether the file is
    // gone, so one that never existed counts as deleted.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    deleted = !std::filesystem::exists(path_, ignored);
  }
  store_.reset();
  if (!deleted) log().logWithLevel(4, 810005, "Failed to delete database data");
  return deleted;
}

// The result of the deletion is not decisive. Whatever is left at the path is opened and checked
// again, and that outcome is the answer.
bool APMEDatabase::reset() {
  closeAndDelete();
  if (initializeDatabaseResourcesWithContext("Reset")) return true;
  log().logWithLevel(1, 810006, "Cannot re-initialize the database");
  return false;
}

// The failure is collected in a local first, so it is logged even when the caller passes no error,
// and the caller's error stays untouched on success.
bool APMEDatabase::performTransaction(const std::function<bool()>& block, Error* error) {
  if (!store_) return noStore(error);
  Error failure;
  if (store_->performTransactionWithError(&failure, block)) return true;
  log().logWithLevel(1, 810007, "Transaction failed. " + failure.debugDescription());
  if (error) *error = failure;
  return false;
}

// --- Reading ---

std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllActivatedSnapshots(Error* error) {
  return allDataTypesFromTableWithName(kActivatedTable, kTableLimit, error);
}
std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllPendingSnapshots(Error* error) {
  return allDataTypesFromTableWithName(kPendingTable, kTableLimit, error);
}
std::optional<std::vector<APMESnapshot>> APMEDatabase::fetchAllLaunchedSnapshots(Error* error) {
  return allDataTypesFromTableWithName(kLaunchedTable, kTableLimit, error);
}

// An empty vector means an empty table, while nullopt means the read failed. The two must stay
// distinct for callers that act on failure.
std::optional<std::vector<APMESnapshot>> APMEDatabase::allDataTypesFromTableWithName(
    std::string_view tableName, std::int64_t tableLimit, Error* error) {
  if (!store_) {
    noStore(error);
    return std::nullopt;
  }
  // A table name cannot be bound as a statement parameter, so it goes into the text; the callers
  // here pass the table constants. The rowid is named because * does not return it for a table
  // with a text primary key.
  const std::string query = "SELECT rowid, * FROM " + std::string(tableName) +
                            " ORDER BY rowid LIMIT " + std::to_string(tableLimit);
  auto records = store_->recordsForQuery(query, {}, error);
  if (!records) return std::nullopt;
  return snapshotsFromRecords(*records, error);
}

// One row that cannot be decoded fails the whole read: with three rows and a broken second one,
// the first is dropped too and the caller gets nullopt.
std::optional<std::vector<APMESnapshot>> APMEDatabase::snapshotsFromRecords(
    const std::vector<SqliteRecord>& records, Error* error) const {
  std::vector<APMESnapshot> snapshots;
  for (const SqliteRecord& record : records) {
    std::optional<APMESnapshot> snapshot;
    auto blob = record.find(kSnapshotColumn);
    if (blob != record.end() && blob->second.data()) {
      if (auto proto = APMPBSnapshot::initWithBuffer(*blob->second.data())) {
        snapshot = APMESnapshot::initWithProtobuf(*proto);
      }
    }
    if (!snapshot) {
      apmSetError(error, kFailedOperation, "Received an invalid snapshot from database");
      return std::nullopt;
    }
    // A timestamp that is not a number reads as 0, which the manager's status check treats like
    // having no activated snapshot.
    if (auto timestamp = record.find(kTimestampColumn); timestamp != record.end()) {
      snapshot->timestamp = timestamp->second.doubleValue().value_or(0);
    }
    // A null column is not a number, so the field then keeps what the decoded snapshot came with.
    // Otherwise 0 is false and any other number is true.
    if (auto manual = record.find(kManuallyActivatedColumn);
        manual != record.end() && manual->second.isNumber()) {
      snapshot->manuallyActivated = manual->second.int64Value().value_or(0) != 0;
    }
    snapshots.push_back(std::move(*snapshot));
  }
  return snapshots;
}

// --- Writing ---

bool APMEDatabase::upsertSnapshot(const APMESnapshot& snapshot, std::string_view tableName,
                                  double timestamp, std::optional<bool> manuallyActivated,
                                  Error* error) {
  if (!store_) return noStore(error);
  // Encoding comes first, so a snapshot that cannot be encoded leaves the table as it was.
  auto bytes = snapshot.proto().protoBuffer();
  if (!bytes) {
    apmSetError(error, kFailedOperation, "Cannot encode the snapshot");
    return false;
  }
  SqliteRecord record{{std::string(kSDKNameColumn), SqliteValue(snapshot.SDKName())},
                      {std::string(kTimestampColumn), SqliteValue(timestamp)},
                      {std::string(kSnapshotColumn), SqliteValue(std::move(*bytes))}};
  // Activation passes nullopt, which leaves the column out of the record; pending rows hand in the
  // snapshot's own mark.
  if (manuallyActivated) record.emplace(kManuallyActivatedColumn, SqliteValue(*manuallyActivated));
  return store_->upsertRecord(record, tableName, error);
}

bool APMEDatabase::deleteExperimentsOfSDKName(std::string_view SDKName, std::string_view tableName,
                                              Error* error) {
  if (!store_) return noStore(error);
  return store_->deleteRecordFromTableWithName(tableName, kSDKNameColumn, SqliteValue(SDKName),
                                               error);
}

bool APMEDatabase::deleteActivatedExperimentsOfSDKName(std::string_view SDKName, Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kActivatedTable, error);
}
bool APMEDatabase::deletePendingExperimentsOfSDKName(std::string_view SDKName, Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kPendingTable, error);
}
bool APMEDatabase::deleteLaunchedExperimentSDKName(std::string_view SDKName, Error* error) {
  return deleteExperimentsOfSDKName(SDKName, kLaunchedTable, error);
}

// The order is launched row, activated row, pending cleanup, and the first failure ends it. The
// pending row is therefore removed only after both writes have succeeded.
bool APMEDatabase::activateSnapshot(const APMESnapshot* snapshot, double timestamp, Error* error) {
  if (!snapshot) {
    apmSetError(error, kRefusedArgument, "Received nil pending snapshot");
    return false;
  }
  if (!store_) return noStore(error);
  std::vector<APMEExperiment> experiments;
  // With the launched ID and two others, 7 and 9, the first becomes a launched snapshot of its
  // own, while 7 and 9 are gathered into one activated snapshot.
  for (const auto& [id, experiment] : snapshot->experimentsByExperimentID()) {
    if (id != kLaunchedExperimentID) {
      experiments.push_back(experiment);
      continue;
    }
    auto launched = APMESnapshot::initWithSDKName(snapshot->SDKName(), {experiment});
    if (!launched || !upsertSnapshot(*launched, kLaunchedTable, timestamp, std::nullopt, error))
      return false;
  }
  if (experiments.empty()) {
    // The server ended every experiment: an older activated row must not
    // come back at the next start.
    if (!deleteActivatedExperimentsOfSDKName(snapshot->SDKName(), error)) return false;
  } else {
    auto activated = APMESnapshot::initWithSDKName(snapshot->SDKName(), experiments);
    if (!activated || !upsertSnapshot(*activated, kActivatedTable, timestamp, std::nullopt, error))
      return false;
  }
  // The time bound spares a newer fetch: an activation stamped 100 removes a pending row stamped
  // 90 or 100 but leaves one stamped 105 for a later activation.
  const std::string condition =
      std::string(kSDKNameColumn) + " = ? AND " + std::string(kTimestampColumn) + " <= ?";
  return store_
      ->deleteRecordsFromTableWithName(kPendingTable, condition,
                                       {SqliteValue(snapshot->SDKName()), SqliteValue(timestamp)},
                                       error)
      .has_value();
}

// The bound is inclusive. If the clock read 1000 and the allowed age were 300, rows stamped 700 or
// earlier would go and one stamped 701 would stay.
bool APMEDatabase::deleteStaleActivatedSnapshots(Error* error) {
  if (!store_) return noStore(error);
  const std::string condition = std::string(kTimestampColumn) + " <= ?";
  return store_
      ->deleteRecordsFromTableWithName(kActivatedTable, condition,
                                       {SqliteValue(clock_.now() - kStaleSnapshotAge)}, error)
      .has_value();
}

bool APMEDatabase::upsertPendingExperimentSnapshots(const std::vector<APMESnapshot>& snapshots,
                                                    Error* error) {
  // One reading of the clock serves the whole batch, so its rows share a timestamp. A failure ends
  // the loop without undoing the rows already written.
  const double now = clock_.now();
  for (const APMESnapshot& snapshot : snapshots) {
    if (!upsertSnapshot(snapshot, kPendingTable, now, snapshot.manuallyActivated, error))
      return false;
  }
  return true;
}

// Activates the pending rows whose owners do not do it themselves. All rows are read and decoded
// before the first is activated, so an undecodable one stops the run before anything changes.
bool APMEDatabase::activatePendingSnapshotsAutomatically(Error* error) {
  if (!store_) return noStore(error);
  // In SQLite NOT applies to the whole comparison here: a row marked 0 is selected, and a row
  // marked 1 is left for its owner to activate.
  auto records = store_->recordsForQuery(
      "SELECT rowid,* FROM pending_snapshot_table WHERE NOT manually_activated = ? ORDER BY rowid",
      {SqliteValue(true)}, error);
  if (!records) return false;
  auto snapshots = snapshotsFromRecords(*records, error);
  if (!snapshots) return false;
  // The row's own timestamp is passed on, not the current time, so its age keeps counting from
  // when it was stored. It also satisfies the inclusive bound of the pending cleanup in
  // activateSnapshot.
  for (const APMESnapshot& snapshot : *snapshots) {
    if (!activateSnapshot(&snapshot, snapshot.timestamp, error) ||
        !deletePendingExperimentsOfSDKName(snapshot.SDKName(), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace measurement
