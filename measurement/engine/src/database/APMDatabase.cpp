/*
 * Runs the SQLite file behind the measurement data: it opens the file, makes the declared tables
 * and the single metadata row, and offers rows, counters and transactions on top. Both make() and
 * reset() open through initializeDatabaseResourcesWithContext, which may delete a file that cannot
 * be mended and start again. After a failed open store_ is null, and the operations report that
 * through requireOpen. performTransaction ties the cached raw event count and the after-commit
 * actions to the outcome of the transaction, so work that relies on either belongs inside it.
 */
#include "measurement/engine/APMDatabase.h"

#include "measurement/engine/MeasurementServices.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NoDestructor.h"

#include <sqlite3.h>

#include <cstring>
#include <exception>
#include <utility>

namespace measurement {

namespace {

constexpr std::string_view kRowIDColumn = "rowid";
// isTableFullError compares descriptions with this very text, so upsertDataType has to report a
// full table through this constant.
constexpr std::string_view kTableFull = "Failed to insert data type. Table is full";
// Row 1 of app_metadata, bound as text as it always was.
const SqliteValue kAppMetadataRowID("1");

std::shared_ptr<APMMonitor> monitor() {
  return currentMonitor();
}

// "Failed to create or validate required database tables (%@)" and its
// kin: the context word fills the parentheses.
std::string withContext(std::string_view message, std::string_view context) {
  std::string text(message);
  // The placeholder is four characters long and its first occurrence is replaced: with the context
  // "Init", "tables (%@)" becomes "tables (Init)". A message without it comes back unchanged.
  const auto open = text.find("(%@)");
  if (open != std::string::npos) text.replace(open, 4, "(" + std::string(context) + ")");
  return text;
}

// A rollback journal makes every commit wait for two syncs of the file;
// write-ahead logging with normal syncing keeps a committed transaction
// across a killed process and makes commits cheap.
bool switchToWriteAheadLog(sqlite3* handle) {
  if (!handle) return false;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle, "PRAGMA journal_mode=WAL", -1, &statement, nullptr) != SQLITE_OK)
    return false;
  bool wal = false;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    wal = mode && std::strcmp(mode, "wal") == 0;
  }
  // The text compared above belongs to the statement, so finalizing has to wait until the
  // comparison is done.
  sqlite3_finalize(statement);
  // The syncing level is lowered only once write-ahead logging is in force; otherwise it stays as
  // it was.
  return wal &&
         sqlite3_exec(handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<std::int64_t> integerColumn(const SqliteRecord& row, std::string_view column) {
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  return it->second.int64Value();
}

std::optional<double> realColumn(const SqliteRecord& row, std::string_view column) {
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  return it->second.doubleValue();
}

// A value without an integer reads as 0, which is the case for the counters of a fresh metadata
// row, since initializeAppMetadata does not write them. Numbers beyond 32 bits stop at the nearest
// end: 3000000000 reads as 2147483647.
std::int32_t counterValue(const SqliteValue& stored) {
  auto value = stored.int64Value();
  if (!value) return 0;
  if (*value > INT32_MAX) return INT32_MAX;
  if (*value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(*value);
}

}  // namespace

const std::vector<MeasurementTable>& APMDatabase::schema() {
  // Each entry holds a table's name and then its elementary, add-on and modified columns, the
  // order in which ensureAllTables passes them to the store. A "PRIMARY KEY" pair is a table
  // constraint and not a column, and SQL wants constraints after the columns, so it has to stay
  // last in its list. The list is built on first use and is not destroyed at exit.
  static const platform::NoDestructor<std::vector<MeasurementTable>> tables(std::vector<MeasurementTable>{
      {"app_metadata",
       {{"last_bundle_index", "INTEGER NOT NULL"}, {"last_bundle_end_timestamp", "REAL NOT NULL"}},
       {{"last_bundle_start_timestamp", "REAL"},
        {"day", "INTEGER"},
        {"daily_conversions_count", "INTEGER"},
        {"daily_events_count", "INTEGER"},
        {"daily_public_events_count", "INTEGER"},
        {"daily_error_events_count", "INTEGER"},
        {"remote_config_data", "BLOB"},
        {"remote_config_timestamp", "REAL"},
        {"daily_real_time_conversion_events_count", "INTEGER"},
        {"daily_real_time_dcu_events_count", "INTEGER"},
        {"app_instance_id", "TEXT"},
        {"session_number", "INTEGER"},
        {"session_start_timestamp", "REAL"},
        {"session_activity_timestamp", "REAL"},
        {"session_id", "INTEGER"}},
       {}},
      {"raw_events_metadata",
       {{"metadata_fingerprint", "INTEGER NOT NULL PRIMARY KEY"}, {"metadata", "BLOB NOT NULL"}},
       {},
       {}},
      {"raw_events",
       {{"name", "TEXT NOT NULL"},
        {"timestamp", "INTEGER NOT NULL"},
        {"metadata_fingerprint", "INTEGER NOT NULL"},
        {"data", "BLOB NOT NULL"}},
       {{"is_realtime", "INTEGER"}},
       {{"timestamp", "REAL NOT NULL"}}},
      {"events",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"lifetime_count", "INTEGER NOT NULL"},
        {"current_bundle_count", "INTEGER NOT NULL"},
        {"last_fire_timestamp", "REAL NOT NULL"}},
       {{"last_bundled_timestamp", "REAL"},
        {"last_sampled_complex_event_id", "INTEGER"},
        {"last_sampling_rate", "INTEGER"},
        {"last_exempt_from_sampling", "INTEGER"},
        {"last_bundled_day", "INTEGER"},
        {"current_session_count", "INTEGER"}},
       {}},
      {"user_attributes",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"set_timestamp", "REAL NOT NULL"},
        {"value", "BLOB NOT NULL"}},
       {{"origin", "TEXT"}},
       {}},
      {"queue",
       {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}},
       {{"is_realtime", "INTEGER"},
        {"retry_count", "INTEGER"},
        {"claimed_by", "TEXT"},
        {"claimed_until", "REAL"}},
       {}},
      {"event_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"event_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"property_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"property_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"audience_filter_values",
       {{"audience_id", "INTEGER NOT NULL PRIMARY KEY"},
        {"current_results", "BLOB"},
        {"previous_results", "BLOB"}},
       {},
       {}},
      {"purchase_transactions", {{"fingerprint", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"subscriptions", {{"subscription_id", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"conditional_properties",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"origin", "TEXT NOT NULL"},
        {"value", "BLOB NOT NULL"},
        {"creation_timestamp", "REAL NOT NULL"},
        {"active", "INTEGER NOT NULL"},
        {"trigger_timeout", "REAL NOT NULL"},
        {"triggered_timestamp", "REAL NOT NULL"},
        {"time_to_live", "REAL NOT NULL"},
        {"trigger_event_name", "TEXT"},
        {"timed_out_event", "BLOB"},
        {"triggered_event", "BLOB"},
        {"expired_event", "BLOB"}},
       {},
       {}},
      {"main_event_params",
       {{"event_id", "INTEGER NOT NULL PRIMARY KEY"},
        {"children_to_process", "INTEGER NOT NULL"},
        {"main_event", "BLOB NOT NULL"}},
       {},
       {}},
  });
  return *tables;
}

bool APMDatabase::isTableFullError(const Error& error) {
  // Code 2 is shared with other failures here, such as a database that is not open, so the
  // description has to match as well.
  return error.domain == kAPMErrorDomain && error.code == 2 && error.description == kTableFull;
}

// --- Lifecycle ---

APMDatabase::APMDatabase(ConstructionToken, std::filesystem::path path,
                         APMPersistedConfig& persistedConfig, Environment environment)
    : path_(std::move(path)),
      persistedConfig_(persistedConfig),
      clock_(environment.clock ? *environment.clock : platform::SystemClock::shared()),
      configuration_(std::move(environment.configuration)),
      busyTimeout_(environment.busyTimeout),
      waitsForLocksAtOpen_(environment.waitsForLocksAtOpen) {}

APMDatabase::~APMDatabase() = default;

std::shared_ptr<APMDatabase> APMDatabase::make(std::string_view databaseName,
                                               APMPersistedConfig& persistedConfig, Error* error,
                                               Environment environment) {
  if (!apmRequireTrue(!databaseName.empty(), error, 1, "Received empty database name in init"))
    return nullptr;
  auto path = environment.container
                  ? measurementSupportFilePath(databaseName, *environment.container)
                  : measurementSupportFilePath(databaseName);
  auto database = std::make_shared<APMDatabase>(ConstructionToken{}, std::move(path),
                                                persistedConfig, std::move(environment));
  // The object is handed out only after a complete open, so a caller that gets one starts with the
  // tables and the metadata row in place.
  if (!database->initializeDatabaseResourcesWithContext("Init", error)) return nullptr;
  // A reset later opens the file as any write waits.
  database->waitsForLocksAtOpen_ = true;
  return database;
}

bool APMDatabase::initializeDatabaseResourcesWithContext(std::string_view context, Error* error) {
  bool discarded = false;
  // There are at most two tries. The second one needs the first to have deleted the file; a
  // failure that kept it, such as a lock held elsewhere, goes straight back to the caller.
  if (openStoreWithContext(context, discarded, error)) return true;
  // A file given up for its tables is gone: once more, from nothing.
  return discarded && openStoreWithContext(context, discarded, error);
}

bool APMDatabase::openStoreWithContext(std::string_view context, bool& discarded, Error* error) {
  discarded = false;
  APMSqliteStore::Options options;
  // A timeout of zero makes SQLite report a busy file at once instead of waiting for the lock.
  options.busyTimeout = waitsForLocksAtOpen_ ? busyTimeout_ : std::chrono::milliseconds(0);
  // Set before any work on the file, because performTransaction consults it during
  // initializeAppMetadata when it decides whether a lock held elsewhere is worth a log line.
  waitsForLocks_ = waitsForLocksAtOpen_;
  store_ = APMSqliteStore::make(path_, error, options);
  if (!store_) return false;
  // A failed switch does not end the open: the database goes on in the journal mode it has.
  if (!switchToWriteAheadLog(store_->sqliteHandle())) {
    monitor()->logWithLevel(4, 12059, "Failed to switch the database to write-ahead logging");
  }
  // Made in one exclusive transaction: processes that start together on a
  // fresh file (or the first start after an upgrade) would otherwise each
  // read the columns and add the same one, the later failing. The others
  // wait for the lock and find the schema made.
  Error tableError;
  Error transactionError;
  const bool ensured =
      store_->performTransactionWithError(&transactionError, [&] { return ensureAllTables(&tableError); });
  // The block may not have run at all, or the commit after it may have failed. tableError is then
  // still empty, and the transaction's own error has to stand in, because its SQLite code decides
  // below between keeping and deleting the file.
  if (!ensured && tableError.code == 0) tableError = transactionError;
  if (!ensured) {
    // A lock held elsewhere past the busy timeout is no fault of the
    // tables: the start waits for it.
    if (!APMSqliteStore::isLockedElsewhere(tableError.sqliteCode.value_or(0))) {
      monitor()->logWithLevel(
          1, 12002,
          withContext("Failed to create or validate required database tables (%@)", context));
    }
    // The connection is closed first, since the file itself may be removed further down.
    store_->closeDatabase();
    store_.reset();
    apmSetError(error, 2, "Failed to create or validate required database tables");
    // The caller gets a general message, but the library's code goes along so that a busy file can
    // still be told from other failures.
    if (error && tableError.sqliteCode) error->sqliteCode = tableError.sqliteCode;
    // Tables that contradict the declared ones (a required column missing,
    // an unknown one that may not be NULL) or a file found damaged on the
    // way cannot be mended: the file goes. A table that could not be made
    // for a lock held elsewhere, a file that may not be written or a full
    // disk is tried again on the next open, the data kept.
    if (!APMSqliteStore::contradictsSchema(tableError) && !APMSqliteStore::isDamage(tableError)) return false;
    // With the journal files, so the next open starts from nothing.
    if (auto removed = platform::files::removeFileAndSiblings(path_); !removed) {
      Error deletion;
      deletion.domain = std::string(kFileErrorDomain);
      deletion.code = removed.error().systemError;
      deletion.description = removed.error().message;
      monitor()->logWithLevel(
          4, 12003,
          withContext("Failed to delete old database file after failed validation. Error (%@)",
                      context),
          deletion);
      // discarded is still false here, so no second try is made on a file that could not be
      // removed.
      return false;
    }
    discarded = true;
    return false;
  }
  // A count cached from an earlier open says nothing about the file just opened, which may be new
  // and empty after a reset.
  rawEventCount_.reset();
  Error metadataError;
  if (!initializeAppMetadata(&metadataError)) {
    monitor()->logWithLevel(1, 12004,
                            withContext("Failed to initialize App Metadata table (%@)", context));
    apmSetError(error, 2, "Failed to initialize App Metadata table");
    // The library's code tells a lock held elsewhere from a full disk.
    if (error) error->sqliteCode = metadataError.sqliteCode;
    // Without the store requireOpen fails, so nothing can work on a database that lacks its
    // metadata row.
    store_.reset();
    return false;
  }
  // From here on writes wait up to the busy timeout, even if the open itself was told not to wait.
  setWaitsForLocks(true);
  return true;
}

bool APMDatabase::ensureAllTables(Error* error) {
  // Runs inside the transaction begun by openStoreWithContext. The first table that fails ends the
  // loop, and the false fails the whole transaction, so the tables are not left half upgraded.
  for (const auto& table : schema()) {
    Error tableError;
    if (!store_->ensureTableWithName(table.name, table.elementaryColumns, table.addOnColumns,
                                     table.modifiedColumns, &tableError)) {
      monitor()->logWithLevel(1, 12047, "Failed to ensure table. Table, error", table.name, tableError);
      if (error) *error = tableError;
      return false;
    }
  }
  // The schedule asks after every event for the latest raw event's time and
  // whether a real-time one waits; without these both walk the whole table,
  // which holds up to the stored-events cap. A rebuilt table loses its
  // indexes, so they are made after the tables on every open. Without them
  // the answers stay right, only slower, so a failure is logged and the
  // open goes on.
  for (const auto& [name, sql] :
       {std::pair{"raw_events_timestamp", "CREATE INDEX IF NOT EXISTS raw_events_timestamp ON raw_events (timestamp)"},
        std::pair{"raw_events_realtime",
                  "CREATE INDEX IF NOT EXISTS raw_events_realtime ON raw_events (is_realtime) WHERE is_realtime = 1"}}) {
    // This error hides the parameter of the same name, so a failed index is logged but does not
    // reach the caller. The second index covers just the rows with is_realtime = 1, which keeps it
    // small when few events are real-time.
    Error error;
    if (!store_->executeSQL(sql, &error)) {
      monitor()->logWithLevel(1, 12047, "Failed to ensure table. Table, error", std::string(name), error);
    }
  }
  return true;
}

bool APMDatabase::initializeAppMetadata(Error* error) {
  // The look and the write share one transaction, so another process cannot put the row in between
  // them.
  return performTransaction([this] {
    Error error;
    auto metadata = queryAppMetadata(&error);
    // No metadata without an error code means that there is no row to use yet, and one is written
    // below. With an error code the read itself failed, and writing zeros then could replace a
    // bundle index that is there.
    if (!metadata && error.code != 0) {
      monitor()->logWithLevel(1, 12005, "Failed to query app metadata");
      return false;
    }
    if (metadata) return true;
    SqliteRecord row{{"rowid", kAppMetadataRowID},
                     {"last_bundle_index", 0},
                     {"last_bundle_start_timestamp", 0.0},
                     {"last_bundle_end_timestamp", 0.0}};
    Error writeError;
    // The limit of 1 keeps the table to this single row. The row ID stands in the record and again
    // as the search value, because the existence check uses the one and the write uses the other.
    if (!upsertDataType(row, kAppMetadataTable, kRowIDColumn, kAppMetadataRowID, 1, &writeError)) {
      monitor()->logWithLevel(1, 12006, "Unable to update the app metadata. Error", writeError);
      return false;
    }
    return true;
  }, error);
}

bool APMDatabase::reset(Error* error) {
  // Without a store (an earlier reopen failed) the file is deleted directly.
  const bool deleted = store_ ? store_->closeAndDeleteDatabase()
                              : platform::files::removeFileAndSiblings(path_).ok();
  // After a failed delete there is no reopen, so the old contents are not presented as a fresh
  // database.
  if (!deleted) {
    apmSetError(error, 2, "Failed to delete database data");
    return false;
  }
  // The reopen makes a store of its own. Should it fail, store_ stays null and the next reset
  // takes the direct way of deleting the file.
  store_.reset();
  return initializeDatabaseResourcesWithContext("Reset", error);
}

void APMDatabase::close() {
  if (store_) store_->closeDatabase();
}

bool APMDatabase::requireOpen(Error* error) const {
  // Both are asked for, because close() shuts the database but leaves the store object in place.
  return apmRequireTrue(store_ && store_->sqliteHandle(), error, 2, "Database is not open");
}

// Runs the block in a transaction, or as a nested step if one is already open, and returns true
// when it was committed. Actions handed to runAfterCommit meanwhile wait for the outermost commit.
// An exception from the block is passed on after the bookkeeping has been put right.
bool APMDatabase::performTransaction(const std::function<bool()>& block, Error* error) {
  Error transactionError;
  if (!requireOpen(&transactionError)) {
    if (error) *error = transactionError;
    return false;
  }
  // Has to be read before the transaction begins; afterwards the answer would be true in either
  // case.
  const bool nested = isInTransaction();
  const auto rawEventCountBefore = rawEventCount_;
  // A savepoint undone inside a transaction that goes on leaves the count
  // as it was; any other failure may have been rolled back further than
  // this block (the library can end the whole transaction), so the count
  // is taken again when next needed.
  auto settleCountAfterFailure = [&] {
    if (nested && isInTransaction()) {
      rawEventCount_ = rawEventCountBefore;
    } else {
      rawEventCount_.reset();
    }
  };
  // There is one list of actions for each nesting level. This push is matched by a pop on both
  // ways out, the normal one and the one through an exception.
  afterCommit_.emplace_back();
  bool committed = false;
  try {
    committed = store_->performTransactionWithError(&transactionError, block);
  } catch (...) {
    afterCommit_.pop_back();
    settleCountAfterFailure();
    throw;
  }
  std::vector<std::function<void()>> actions = std::move(afterCommit_.back());
  // The level is taken off before any action runs, so an action that opens a transaction of its
  // own does not add to the list being worked through.
  afterCommit_.pop_back();
  // The actions of a failed level vanish with the local list, since the writes they were waiting
  // for did not take effect.
  if (!committed) {
    settleCountAfterFailure();
    // A try that does not wait for a lock held elsewhere leaves saying so to
    // its caller, which tries again.
    if (waitsForLocks_ || !APMSqliteStore::isLockedElsewhere(transactionError.sqliteCode.value_or(0))) {
      monitor()->logWithLevel(1, 12056, "Transaction failed. " + transactionError.description.value_or(""));
    }
    if (error) *error = transactionError;
    return false;
  }
  // An inner success can still be undone by the outer transaction, so its actions move to the
  // enclosing level. With A queued outside and then B inside, both run after the outer commit, A
  // first.
  if (nested && !afterCommit_.empty()) {
    auto& outer = afterCommit_.back();
    for (auto& action : actions) outer.push_back(std::move(action));
    return true;
  }
  // Each action runs whatever an earlier one threw; the first exception is
  // handed on once all have run.
  std::exception_ptr failure;
  for (auto& action : actions) {
    try {
      action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // The commit already stands at this point: an exception from here comes from an action and does
  // not mean that the data was rolled back.
  if (failure) std::rethrow_exception(failure);
  return true;
}

bool APMDatabase::isInTransaction() const {
  // SQLite leaves autocommit mode from BEGIN to the matching COMMIT or ROLLBACK. Asking the
  // library, and not a flag kept here, gives the right answer even after it has ended a
  // transaction by itself.
  return store_ && store_->sqliteHandle() && !sqlite3_get_autocommit(store_->sqliteHandle());
}

void APMDatabase::runAfterCommit(std::function<void()> action) {
  if (!action) return;
  // Outside a transaction there is no commit to wait for, so the action runs at once, before this
  // call returns.
  if (afterCommit_.empty() || !isInTransaction()) {
    action();
    return;
  }
  afterCommit_.back().push_back(std::move(action));
}

void APMDatabase::setWaitsForLocks(bool waits) {
  // The flag and the store's timeout have to change together: the timeout decides how long SQLite
  // waits, and the flag decides whether performTransaction logs a lock held elsewhere. Without a
  // store just the flag changes, and the next open sets both anew.
  waitsForLocks_ = waits;
  if (store_) store_->setBusyTimeout(waits ? busyTimeout_ : std::chrono::milliseconds(0));
}

std::shared_ptr<RemoteConfig> APMDatabase::configuration() const {
  // There may be no provider, or it may have no configuration to give; both cases end at the
  // services' default.
  if (configuration_) {
    if (auto configuration = configuration_()) return configuration;
  }
  return measurementServices()->configuration->defaultRemoteConfig();
}

// --- App metadata and daily counts ---

std::int32_t APMDatabase::currentDay() {
  return measurementDay(clock_.now(), persistedConfig_.midnightOffset());
}

std::optional<APMAppMetadata> APMDatabase::queryAppMetadata(Error* error) {
  auto rows = dataTypesFromTableWithName<APMAppMetadata>(
      kAppMetadataTable, kRowIDColumn, kAppMetadataRowID, error,
      [](const SqliteRecord& row, Error* rowError) -> std::optional<APMAppMetadata> {
        if (!apmRequireTrue(!row.empty(), rowError, 3,
                            "Received empty dictionary for getting app metadata")) {
          return std::nullopt;
        }
        auto index = integerColumn(row, "last_bundle_index");
        auto end = realColumn(row, "last_bundle_end_timestamp");
        // An index above the 32-bit maximum would change its value in the cast below, so the row
        // is refused here, while initWithLastBundleIndex refuses negative ones. A missing start
        // time reads as 0, because that column, unlike the other two, may be NULL.
        if (!index || !end || *index > INT32_MAX) return std::nullopt;
        return APMAppMetadata::initWithLastBundleIndex(
            static_cast<std::int32_t>(*index),
            realColumn(row, "last_bundle_start_timestamp").value_or(0.0), *end);
      });
  // A failed query and a missing row look the same in the result; callers that must tell them
  // apart look at the error, as initializeAppMetadata does.
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// Writes just the three bundle columns. The daily counters and the decided values live in the same
// row but have statements of their own, so they keep what they hold.
bool APMDatabase::updateAppMetadata(const APMAppMetadata& metadata, Error* error) {
  SqliteRecord row{{"last_bundle_index", metadata.lastBundleIndex()},
                   {"last_bundle_start_timestamp", metadata.lastBundleStartTimestamp()},
                   {"last_bundle_end_timestamp", metadata.lastBundleEndTimestamp()}};
  return updateDataType(row, kAppMetadataTable, kRowIDColumn, kAppMetadataRowID, error);
}

// The daily counters, in the order the counts record takes them; every
// stored event reads and writes them, so by fixed statements of their own.
constexpr std::string_view kReadDailyCounts =
    "SELECT day, daily_conversions_count, daily_events_count, daily_public_events_count, "
    "daily_error_events_count, daily_real_time_conversion_events_count, "
    "daily_real_time_dcu_events_count FROM app_metadata WHERE rowid = ?";
// The placeholders are filled by position, so their order has to match the values listed in
// updateDailyCounts, with the row ID last.
constexpr std::string_view kWriteDailyCounts =
    "UPDATE app_metadata SET day = ?, daily_conversions_count = ?, daily_events_count = ?, "
    "daily_public_events_count = ?, daily_error_events_count = ?, "
    "daily_real_time_conversion_events_count = ?, daily_real_time_dcu_events_count = ? "
    "WHERE rowid = ?";

std::optional<APMDailyCounts> APMDatabase::dailyCounts(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  const std::int32_t today = currentDay();
  auto rows = store_->valuesForQuery(kReadDailyCounts, {kAppMetadataRowID}, error);
  if (!rows) return std::nullopt;
  // The values are taken by position below, so the row has to have exactly the seven columns
  // selected.
  if (rows->empty() || rows->front().size() != 7) {
    apmSetError(error, 3, "Received empty dictionary for getting daily counts");
    return std::nullopt;
  }
  const SqliteValues& row = rows->front();
  // A row without a day yet is given today, so the first increment of the day does not count as a
  // change of day. A stored day is returned as it is, even an old one; APMDailyCounts rolls over
  // at its next increment.
  return APMDailyCounts(row[0].int64Value() ? counterValue(row[0]) : today, counterValue(row[1]),
                        counterValue(row[2]), counterValue(row[3]), counterValue(row[4]),
                        counterValue(row[5]), counterValue(row[6]));
}

bool APMDatabase::updateDailyCounts(const APMDailyCounts& counts, Error* error) {
  if (!requireOpen(error)) return false;
  auto changed = store_->executeWrite(
      kWriteDailyCounts,
      {counts.day(), counts.conversionsCount(), counts.allEventsCount(), counts.publicEventsCount(),
       counts.errorEventsCount(), counts.realtimeCount(), counts.dcuRealtimeCount(), kAppMetadataRowID},
      error);
  if (!changed) return false;
  // A statement can succeed without finding the row. That is turned into an error, so that counts
  // which went nowhere do not pass as stored.
  return apmRequireTrue(*changed > 0, error, 2, "Failed to update record. Item doesn't exist");
}

// --- Values decided once for the container ---

std::optional<APMDecidedValues> APMDatabase::decidedValues(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows = store_->valuesForQuery(
      "SELECT app_instance_id, session_number, session_start_timestamp, session_activity_timestamp, session_id "
      "FROM app_metadata WHERE rowid = ?",
      {kAppMetadataRowID}, error);
  if (!rows) return std::nullopt;
  if (rows->empty() || rows->front().size() != 5) {
    apmSetError(error, 3, "Received empty dictionary for getting decided values");
    return std::nullopt;
  }
  const SqliteValues& row = rows->front();
  APMDecidedValues values;
  // An empty ID is treated like a missing one and leaves the field at its default. The session
  // columns may be NULL too and then read as 0.
  if (const std::string* id = row[0].text(); id && !id->empty()) values.appInstanceID = *id;
  values.sessionNumber = row[1].int64Value().value_or(0);
  values.sessionStartTimestamp = row[2].doubleValue().value_or(0);
  values.sessionActivityTimestamp = row[3].doubleValue().value_or(0);
  values.sessionID = row[4].int64Value().value_or(0);
  return values;
}

bool APMDatabase::updateDecidedAppInstanceID(std::string_view appInstanceID, Error* error) {
  if (!requireOpen(error)) return false;
  auto changed = store_->executeWrite("UPDATE app_metadata SET app_instance_id = ? WHERE rowid = ?",
                                      {appInstanceID, kAppMetadataRowID}, error);
  if (!changed) return false;
  return apmRequireTrue(*changed > 0, error, 2, "Failed to update record. Item doesn't exist");
}

// All four session columns change in one statement, so no reader sees the number of one session
// beside the times of another. The app instance ID in the argument is not written.
bool APMDatabase::updateDecidedSession(const APMDecidedValues& session, Error* error) {
  if (!requireOpen(error)) return false;
  auto changed = store_->executeWrite(
      "UPDATE app_metadata SET session_number = ?, session_start_timestamp = ?, session_activity_timestamp = ?, "
      "session_id = ? WHERE rowid = ?",
      {session.sessionNumber, session.sessionStartTimestamp, session.sessionActivityTimestamp, session.sessionID,
       kAppMetadataRowID},
      error);
  if (!changed) return false;
  return apmRequireTrue(*changed > 0, error, 2, "Failed to update record. Item doesn't exist");
}

// --- Generic rows ---

std::optional<std::vector<SqliteRecord>> APMDatabase::allRowsFromTable(std::string_view tableName,
                                                                       std::int64_t tableLimit,
                                                                       Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // Table names cannot be bound as parameters, so the name goes into the text as it is and must be
  // a plain identifier chosen by the code. rowid is named because * leaves it out, and ordering by
  // it makes the limit keep the lowest row IDs.
  const std::string query = "SELECT rowid, * FROM " + std::string(tableName) +
                            " ORDER BY rowid LIMIT " + std::to_string(tableLimit);
  return store_->recordsForQuery(query, {}, error);
}

std::optional<std::vector<SqliteRecord>> APMDatabase::rowsFromTable(std::string_view tableName,
                                                                    std::string_view columnName,
                                                                    const SqliteValue& columnValue,
                                                                    Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // Only the value is bound; the table and column names become part of the SQL. There is no
  // ordering or limit, so callers should not rely on the order of the rows.
  const std::string query = "SELECT rowid, * FROM " + std::string(tableName) + " WHERE " +
                            std::string(columnName) + " = ?";
  return store_->recordsForQuery(query, {columnValue}, error);
}

std::optional<bool> APMDatabase::booleanForQuery(std::string_view query,
                                                 const SqliteValues& parameterValues,
                                                 Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto answer = store_->numberForQuery(query, parameterValues, error);
  if (!answer) return std::nullopt;
  // NULL counts as false. A failed query has already returned nothing above, so callers can tell
  // "no" from "unknown".
  return answer->int64Value().value_or(0) != 0;
}

std::optional<bool> APMDatabase::rowExists(std::string_view tableName, std::string_view columnName,
                                           const SqliteValue& columnValue, Error* error) {
  // EXISTS yields one row holding 0 or 1 even when nothing matches, so a missing row comes back as
  // false and not as a missing answer.
  return booleanForQuery("SELECT EXISTS (SELECT 1 FROM " + std::string(tableName) + " WHERE " +
                             std::string(columnName) + " = ? LIMIT 1)",
                         {columnValue}, error);
}

// Applies no table limit and asks for no existing row first; callers that need the limit use
// upsertDataType.
bool APMDatabase::insertDataType(const SqliteRecord& record, std::string_view tableName,
                                 Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, 1, "Received empty table name for inserting") ||
      !apmRequireTrue(!record.empty(), error, 2, "Failed to insert empty record") ||
      !requireOpen(error)) {
    return false;
  }
  return store_->upsertRecord(record, tableName, error);
}

// Writes one row, holding the table to its limit when the row is new. The column and value serve
// the existence check alone, while the write sees just the record, so the record has to carry the
// same key. Otherwise the check speaks of one row and the write touches another.
bool APMDatabase::upsertDataType(const SqliteRecord& record, std::string_view tableName,
                                 std::string_view columnName, const SqliteValue& columnValue,
                                 std::int64_t tableLimit, Error* error) {
  if (!apmRequireTrue(!record.empty(), error, 1, "Received empty data type to upsert") ||
      !apmRequireTrue(!tableName.empty(), error, 1,
                      "Received empty table name for checking upsert") ||
      !requireOpen(error)) {
    return false;
  }
  auto exists = rowExists(tableName, columnName, columnValue, error);
  if (!exists) return false;
  if (!*exists) {
    auto count = store_->rowCountForTableWithName(tableName, error);
    if (!count) return false;
    // The count is taken before the insert: with a limit of 1, an empty table lets the row in and
    // a table with one row refuses another. Replacing an existing row skips this, so a full table
    // can still be updated.
    if (!apmRequireTrue(*count < tableLimit, error, 2, kTableFull))
      return false;
  }
  return store_->upsertRecord(record, tableName, error);
}

bool APMDatabase::updateDataType(const SqliteRecord& record, std::string_view tableName,
                                 std::string_view columnName, const SqliteValue& columnValue,
                                 Error* error) {
  if (!apmRequireTrue(!record.empty(), error, 1, "Received empty data type to update") ||
      !apmRequireTrue(!tableName.empty(), error, 1, "Received empty table name for updating") ||
      !requireOpen(error)) {
    return false;
  }
  // The update tells by itself whether the row was there: no query first.
  if (!store_->updateRecord(record, tableName, columnName, columnValue, error)) return false;
  // sqlite3_changes speaks of the latest completed write on this connection, so no other write may
  // come between the update and this line. A matched row counts even if its values stay the same,
  // so zero means that no row matched.
  return apmRequireTrue(sqlite3_changes(store_->sqliteHandle()) > 0, error, 2,
                        "Failed to update record. Item doesn't exist");
}

}  // namespace measurement
