#pragma once

#include "measurement/engine/APMAppMetadata.h"
#include "measurement/engine/APMConditionalUserProperty.h"
#include "measurement/engine/APMDailyCounts.h"
#include "measurement/engine/APMPropertyFilter.h"
#include "measurement/engine/ConfigSettings.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMEventFilter.h"
#include "measurement/foundation/APMFilterResult.h"
#include "measurement/foundation/APMRawEventData.h"
#include "measurement/foundation/APMSqliteStore.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/Error.h"
#include "measurement/foundation/SqliteValue.h"

#include "measurement/wire/APMPBMessages.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
class Container;
}  // namespace platform

namespace measurement {

class APMPersistedConfig;
class RemoteConfig;

// One table of the measurement database: its columns since it was first
// made (required), columns added later (added when missing) and changed
// declarations (the table is rebuilt when a stored type differs).
struct MeasurementTable {
  std::string name;
  SqliteColumnInfo elementaryColumns;
  SqliteColumnInfo addOnColumns;
  SqliteModifyColumnInfo modifiedColumns;
};

// Table names.
inline constexpr std::string_view kAppMetadataTable = "app_metadata";
inline constexpr std::string_view kRawEventsMetadataTable = "raw_events_metadata";
inline constexpr std::string_view kRawEventsTable = "raw_events";
inline constexpr std::string_view kEventsTable = "events";
inline constexpr std::string_view kEventsSnapshotTable = "events_snapshot";
inline constexpr std::string_view kUserAttributesTable = "user_attributes";
inline constexpr std::string_view kQueueTable = "queue";
inline constexpr std::string_view kEventFiltersTable = "event_filters";
inline constexpr std::string_view kPropertyFiltersTable = "property_filters";
inline constexpr std::string_view kAudienceFilterValuesTable = "audience_filter_values";
inline constexpr std::string_view kPurchaseTransactionsTable = "purchase_transactions";
inline constexpr std::string_view kSubscriptionsTable = "subscriptions";
inline constexpr std::string_view kConditionalPropertiesTable = "conditional_properties";
inline constexpr std::string_view kMainEventParamsTable = "main_event_params";

// The file name the measurement controller gives its database.
inline constexpr std::string_view kMeasurementDatabaseName = "dudero-measurement.sql";

// A bundle waiting in the upload queue, with the row that holds it.
struct QueuedBundle {
  APMPBMeasurementBundle bundle;
  std::int64_t rowID = 0;
};

// A main event whose child events are still being evaluated for audiences.
struct ComplexEvent {
  APMEvent mainEvent;
  std::int64_t childrenToProcess = 0;
};

// What the processes of a container decide once for all of them, stored
// with the data they store (row 1 of app_metadata): the app instance ID
// their events carry, and the number of the last session started, when it
// was decided and the latest time any process knew a session to go on
// (seconds since 1970, each by the deciding process's clock), and the
// largest "_sid" given. None and 0 until decided.
struct APMDecidedValues {
  std::optional<std::string> appInstanceID;
  std::int64_t sessionNumber = 0;
  double sessionStartTimestamp = 0;
  double sessionActivityTimestamp = 0;
  std::int64_t sessionID = 0;
};

struct APMDatabaseEnvironment {
  // Null pointers mean the process-wide ones; each must outlive the
  // database.
  const platform::Container* container = nullptr;
  platform::Clock* clock = nullptr;
  // The configuration whose limits apply at the moment of use; empty: the
  // process's default configuration.
  std::function<std::shared_ptr<RemoteConfig>()> configuration;
  // How long a statement waits for another process's lock on the file.
  std::chrono::milliseconds busyTimeout = APMSqliteStore::kDefaultBusyTimeout;
  // False: the opening tries without waiting for such a lock (a start that
  // waits for it already); the open database waits as above.
  bool waitsForLocksAtOpen = true;
};

// The measurement component's one store of events and upload state: a
// SQLite file in the support folder with thirteen tables, made and brought
// up to date on open, thrown away when its schema cannot be made valid.
//
// Failures answer false or nothing and write the optional `error`
// out-parameter (only then) with code 1 (a refused argument), 2 (a failed
// operation or conversion) or 3 (an empty record during conversion); the
// store's own errors pass through. After a reset whose reopen failed, every
// operation fails with code 2.
//
// Worker queue only: no locks, one caller at a time.
class APMDatabase {
 public:
  using Environment = APMDatabaseEnvironment;
  // Makes a data type from one row (column name → value); nothing refuses
  // the row.
  template <class T>
  using DataTypeFactory = std::function<std::optional<T>(const SqliteRecord& row, Error* error)>;

  // Opens (or makes) "<support folder>/<name>", ensures every table and the
  // app-metadata row. A file that is damaged (see APMSqliteStore::isDamage)
  // or whose tables contradict the schema is deleted and made anew, once.
  // Null for an empty name (code 1) or when opening fails; a file that could
  // not be opened for any other reason (locked, not writable, disk full) is
  // kept as it is for a later attempt.
  static std::shared_ptr<APMDatabase> make(std::string_view databaseName,
                                           APMPersistedConfig& persistedConfig, Error* error,
                                           Environment environment = {});
  ~APMDatabase();
  APMDatabase(const APMDatabase&) = delete;
  APMDatabase& operator=(const APMDatabase&) = delete;

  // The tables, in the order they are ensured.
  static const std::vector<MeasurementTable>& schema();
  // Whether `error` refused a new row of a table at its row limit.
  static bool isTableFullError(const Error& error);

  const std::filesystem::path& databasePath() const { return path_; }
  // The open store; null after a reset whose reopen failed.
  APMSqliteStore* store() { return store_.get(); }
  // The configuration whose limits apply now; never null.
  std::shared_ptr<RemoteConfig> configuration() const;
  // The clock the database dates its rows by.
  platform::Clock& clock() const { return clock_; }

  // Deletes the file and opens a fresh one at the same path.
  bool reset(Error* error);
  // Releases the file at the end of the process: every later operation
  // fails with code 2, as after a failed reset.
  void close();
  // Runs the block inside one exclusive transaction: commits when it answers
  // true, rolls back otherwise (logged, 12056). An exception from the block
  // rolls back and is rethrown. Inside a transaction the block gets a
  // savepoint, whose success waits for the outer commit.
  bool performTransaction(const std::function<bool()>& block, Error* error = nullptr);
  // Whether a transaction is open on the store now. After some failures
  // the library ends the whole transaction by itself, savepoints and all.
  bool isInTransaction() const;
  // Runs `action` once what the current transaction wrote is committed, or
  // at once outside a transaction; never when that writing is rolled back.
  // Actions run in the order they were given, after the commit.
  void runAfterCommit(std::function<void()> action);
  // Whether a statement waits the busy timeout for another connection's
  // lock (as at open) or fails at once.
  void setWaitsForLocks(bool waits);
  // The library's code of the last call that failed since the previous take
  // (SQLITE_OK when none did): a failure of the file, not a refusal.
  int takeFailureCode() { return store_ ? store_->takeFailureCode() : 0; }

  // --- App metadata and daily counts (row 1 of app_metadata) ---

  // Nothing without an error when the row is missing.
  std::optional<APMAppMetadata> queryAppMetadata(Error* error);
  bool updateAppMetadata(const APMAppMetadata& metadata, Error* error);
  // A day never stored reads as today, a counter never stored as 0. The
  // stored day is answered as it is; the increments roll it over.
  std::optional<APMDailyCounts> dailyCounts(Error* error);
  bool updateDailyCounts(const APMDailyCounts& counts, Error* error);
  // Today's measurement day.
  std::int32_t currentDay();

  // --- Values decided once for the container (row 1 of app_metadata) ---

  // Read and written inside the transaction that decides them, whose
  // exclusive lock makes one process's decision the one the others find.
  std::optional<APMDecidedValues> decidedValues(Error* error);
  bool updateDecidedAppInstanceID(std::string_view appInstanceID, Error* error);
  // Writes the session's values (all but the app instance ID).
  bool updateDecidedSession(const APMDecidedValues& session, Error* error);

  // --- Generic rows ---

  // "SELECT rowid, * FROM <table> ORDER BY rowid LIMIT <limit>" (-1: no
  // limit), each row through the factory; the rows it refuses are left out.
  template <class T>
  std::optional<std::vector<T>> allDataTypesFromTableWithName(std::string_view tableName,
                                                              std::int64_t tableLimit, Error* error,
                                                              const DataTypeFactory<T>& create);
  // The rows whose column equals the value, in row order. Empty for no row;
  // nothing (code 2) when there were rows and the factory refused them all.
  template <class T>
  std::optional<std::vector<T>> dataTypesFromTableWithName(std::string_view tableName,
                                                           std::string_view columnName,
                                                           const SqliteValue& columnValue,
                                                           Error* error,
                                                           const DataTypeFactory<T>& create);
  // INSERT OR REPLACE of one row (an empty record is refused).
  bool insertDataType(const SqliteRecord& record, std::string_view tableName, Error* error);
  // INSERT OR REPLACE of one row, allowed when a row with the column value
  // exists or the table holds fewer than `tableLimit` rows.
  bool upsertDataType(const SqliteRecord& record, std::string_view tableName,
                      std::string_view columnName, const SqliteValue& columnValue,
                      std::int64_t tableLimit, Error* error);
  // Sets the record's columns in the existing row whose column equals the
  // value.
  bool updateDataType(const SqliteRecord& record, std::string_view tableName,
                      std::string_view columnName, const SqliteValue& columnValue, Error* error);

  // A "SELECT EXISTS (...)" or "SELECT NOT EXISTS (...)" answer.
  std::optional<bool> booleanForQuery(std::string_view query, const SqliteValues& parameterValues,
                                      Error* error);

  // --- Raw events and their metadata ---

  // The fingerprint of encoded bundle metadata: the low 64 bits of its MD5.
  static std::int64_t metadataFingerprint(std::span<const std::uint8_t> encodedMetadata);
  // Stores the metadata under its fingerprint unless a row has it already
  // (at most 100000 rows).
  bool insertIfNotExistsRawEventMetadata(const APMPBMeasurementBundle& metadata, Error* error);
  // The same for metadata already encoded; answers its fingerprint. A row of
  // the fingerprint whose bytes differ is written over.
  std::optional<std::int64_t> insertIfNotExistsRawEventMetadata(std::vector<std::uint8_t> encodedMetadata,
                                                                Error* error);
  // Nothing without an error when no row has the fingerprint.
  std::optional<APMPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(
      std::int64_t fingerprint, Error* error);
  bool deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint, Error* error);
  bool deleteUnusedRawEventsMetadata(Error* error);
  std::optional<bool> isRawEventsTableEmpty(Error* error);
  // The event's wire form without its name (the name has its own column).
  // No limit applies here: callers run deleteRawEventsOverAbsoluteLimit
  // first.
  bool insertRawEvent(const APMEvent& event, std::int64_t metadataFingerprint, bool isRealtime,
                      Error* error);
  // Nothing without an error when there is no raw event.
  std::optional<double> queryLatestRawEventTime(Error* error);
  std::optional<bool> containsRealtimeRawEventsWithError(Error* error);
  // The fingerprint of the oldest raw event; nothing without an error when
  // there is none.
  std::optional<std::int64_t> nextMetadataFingerprintToProcess(Error* error);
  // Up to 1000 raw events of the fingerprint in logging order; reading stops
  // at the first row the filter refuses. Rows that cannot be read are
  // skipped; nothing when rows were read but none could be.
  std::optional<std::vector<APMRawEventData>> rawEventsWithMetadataFingerprint(
      std::int64_t fingerprint, Error* error, const SqliteRowFilter& eventFilter);
  std::optional<bool> containsRawEventWithMetadataFingerprint(std::int64_t fingerprint,
                                                              Error* error);
  bool deleteRawEventsWithMaxRowID(std::int64_t rowID, Error* error);
  // Keeps the newest maxEventsStored - 1 raw events (none when the setting
  // is 0) and answers how many went.
  std::optional<std::int64_t> deleteRawEventsOverAbsoluteLimit(Error* error);
  // Deletes the raw events dated more than `maxAge` seconds from now (either
  // way), then the metadata no raw event uses.
  bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, Error* error);
  std::optional<APMRawEventData> rawEventDataFromDictionary(const SqliteRecord& row, Error* error);

  // --- Bundle queue ---

  std::optional<bool> isQueuedBundleTableEmpty(Error* error);
  // Checks the bundle (app ID, end time of at least 1 ms), runs the stale
  // data deletion when due and stores the bundle gzipped.
  bool insertBundle(const APMPBMeasurementBundle& bundle, bool isRealtime, Error* error);
  // One more failed upload for each bundle; a count at 2147483647 stays.
  bool incrementRetryCounterForBundlesWithIDs(const std::vector<std::int64_t>& rowIDs,
                                              Error* error);
  // The oldest bundles, at most `countLimit`, while their encoded sizes add
  // up to at most `sizeLimit` (the first one is always taken; the first one
  // that does not fit ends the list). Empty for an empty queue.
  std::optional<std::vector<QueuedBundle>> queryBundlesWithCountLimit(std::int64_t countLimit,
                                                                      std::int64_t sizeLimit,
                                                                      Error* error);
  // How much longer than its request an upload's claim on its bundles runs:
  // time for the answer to be handled and the bundles removed, a lock on the
  // way waited out as a command waits for one.
  static constexpr double kUploadClaimMargin = 120;
  // The longest lease any process on the container can hold: the longest
  // request timeout the settings allow (a served value beyond it reads as
  // the default) and the margin. Claims are judged live or expired by their
  // own end; this only bounds how far ahead an end can honestly lie.
  static constexpr double kLongestUploadClaimLease =
      remoteSettings::networkTimeout.maximum + kUploadClaimMargin;
  // A new claimant for the claims below: unique among every process that
  // may share the container, those of other PID namespaces (where the same
  // PID recurs) included, and among the claimants of one process.
  static std::string newUploadClaimant();
  // Takes bundles for an upload of `claimant`'s (a process), in one
  // exclusive transaction, so that a bundle goes out from one process at a
  // time: the oldest as queryBundlesWithCountLimit finds them among those
  // no other claimant's live claim holds, each claimed until now + `lease`
  // seconds. A claim ending further ahead than any lease reaches (the
  // longest, or `lease` if longer) was made on a clock that went back
  // since, and counts as expired.
  std::optional<std::vector<QueuedBundle>> claimBundlesWithCountLimit(std::int64_t countLimit,
                                                                      std::int64_t sizeLimit,
                                                                      std::string_view claimant,
                                                                      double lease, Error* error);
  // Gives back `claimant`'s claim on these rows.
  bool releaseBundleClaims(const std::vector<std::int64_t>& rowIDs, std::string_view claimant,
                           Error* error);
  // How many bundles another claimant's live claim holds, judged as above
  // for a claimant whose own claims run `lease`.
  std::optional<std::int64_t> bundlesClaimedElsewhere(std::string_view claimant, double lease,
                                                      Error* error);
  std::optional<std::vector<QueuedBundle>> queryBundlesWithRowIDs(
      const std::vector<std::int64_t>& rowIDs, Error* error);
  bool deleteBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs, Error* error);
  // Nothing without an error when the queue is empty.
  std::optional<double> queryLatestBundleTime(Error* error);
  std::optional<bool> containsRealtimeBundlesWithError(Error* error);
  // Deletes stale raw events and bundles when the deletion interval has
  // passed; answers whether it ran.
  std::optional<bool> maybeDeleteStaleData(Error* error);
  bool deleteStaleBundlesOlderThanMaxAge(double maxAge, Error* error);

  // --- Event aggregates ---

  // Names not beginning with "_".
  std::optional<std::int64_t> publicEventCount(Error* error);
  // Up to 1000, in row order.
  std::optional<std::vector<APMEventAggregates>> allEventAggregates(Error* error);
  // Nothing without an error when the name has none.
  std::optional<APMEventAggregates> eventAggregatesWithName(std::string_view name, Error* error);
  std::optional<bool> containsEventAggregatesWithName(std::string_view name, Error* error);
  // The same from the snapshot; nothing without an error when there is no
  // snapshot table.
  std::optional<APMEventAggregates> eventAggregatesSnapshotWithName(std::string_view name,
                                                                    Error* error);
  std::optional<APMEventAggregates> eventAggregatesWithName(std::string_view name,
                                                            std::string_view tableName,
                                                            Error* error);
  // At most 1000 names.
  bool updateEventAggregates(const APMEventAggregates& aggregates, Error* error);
  bool clearCurrentSessionCounts(Error* error);
  bool deleteAllEventAggregates(Error* error);
  bool deleteAllEventAggregatesInSnapshot(Error* error);
  // A fresh copy of the aggregates, and putting it back: a first open
  // counted since the copy was taken is kept.
  bool createEventsSnapshotTable(Error* error);
  bool restoreFromEventsSnapshotTable(Error* error);

  // --- User attributes ---

  // Names not beginning with "_".
  std::optional<std::int64_t> publicUserAttributeCount(Error* error);
  std::optional<std::int64_t> userAttributeCountForOrigin(std::string_view origin, Error* error);
  std::optional<bool> containsUserAttributeWithName(std::string_view name, Error* error);
  // Nothing without an error when the name has none.
  std::optional<APMUserAttribute> userAttributeWithName(std::string_view name, Error* error);
  // The lifetime values, one per currency, set last first; one unreadable
  // row fails the whole list.
  std::optional<std::vector<APMUserAttribute>> allLifetimeValueUserAttributes(Error* error);
  // Up to 1000 in row order, unreadable rows left out. Without internal
  // ones: names beginning with "_", with a reserved prefix or that are a
  // public alias of an internal name are left out too.
  std::optional<std::vector<APMUserAttribute>> userAttributesIncludingInternal(
      bool includingInternal, Error* error);
  // At most 1000 names; an empty string value is refused.
  bool updateUserAttribute(const APMUserAttribute& attribute, Error* error);
  bool deleteUserAttributeWithName(std::string_view name, Error* error);

  // --- Audience filters and results ---

  // Audience ID → its results.
  std::optional<std::map<std::int32_t, APMFilterResult>> allFilterResults(Error* error);
  // Nothing without an error when the audience has none.
  std::optional<APMFilterResult> filterResultForAudienceID(std::int32_t audienceID, Error* error);
  std::optional<std::vector<std::int32_t>> allAudienceIDs(Error* error);
  std::optional<std::vector<APMEventFilter>> eventFiltersForEventName(std::string_view eventName,
                                                                      Error* error);
  std::optional<std::vector<APMPropertyFilter>> propertyFiltersForPropertyName(
      std::string_view propertyName, Error* error);
  // Audience ID → its session-scoped filter IDs.
  std::optional<std::map<std::int32_t, std::vector<std::int32_t>>> allSessionScopedFilters(
      Error* error);
  // Rows are written one by one in list order; the first bad element stops
  // the call, the ones before it stay written.
  bool updateEventFilters(const std::vector<APMEventFilter>& filters, Error* error);
  bool updatePropertyFilters(const std::vector<APMPropertyFilter>& filters, Error* error);
  bool updateFilterResults(const std::vector<APMFilterResult>& results, Error* error);
  bool deleteEventFilters(const std::vector<APMEventFilter>& filters, Error* error);
  bool deletePropertyFilters(const std::vector<APMPropertyFilter>& filters, Error* error);
  // Deletes the results of the records' audiences.
  bool deleteFilterResults(const std::vector<APMFilterResult>& results, Error* error);
  bool deleteAllEventFilters(Error* error);
  bool deleteAllPropertyFilters(Error* error);

  // --- Stored configuration (row 1 of app_metadata) ---

  // Stores the configuration with the current time.
  bool updateRemoteConfig(const APMPBMeasurementConfig& config, Error* error);
  bool updateRemoteConfigSuccessfulTimestamp(double timestamp, Error* error);
  // Nothing without an error when none is stored; code 2 (the bytes stay)
  // when the stored one does not parse.
  std::optional<APMPBMeasurementConfig> queryMeasurementConfigWithError(Error* error);
  // Nothing without an error when none is stored.
  std::optional<double> lastRemoteConfigUpdateTimestamp(Error* error);

  // --- Purchases and subscriptions ---

  // True when the fingerprint was new and is now stored (the newest 1000
  // are kept); false when known or empty.
  std::optional<bool> insertIfNotDuplicatePurchaseFingerprint(std::string_view fingerprint,
                                                              Error* error);
  // The same without a cap: callers trim with deleteSubscriptionsOverLimit.
  std::optional<bool> insertIfNotDuplicateSubscriptionID(std::string_view subscriptionID,
                                                         Error* error);
  // Keeps the newest 1000; answers how many went.
  std::optional<std::int64_t> deleteSubscriptionsOverLimit(Error* error);

  // --- Conditional user properties ---

  std::optional<APMConditionalUserProperty> conditionalUserPropertyWithName(std::string_view name,
                                                                            Error* error);
  // At most 1000 names.
  bool updateConditionalUserProperty(const APMConditionalUserProperty& property, Error* error);
  bool deleteConditionalUserPropertyWithName(std::string_view name, Error* error);
  std::optional<std::vector<APMConditionalUserProperty>> timedOutConditionalUserPropertiesWithError(
      Error* error);
  std::optional<std::vector<APMConditionalUserProperty>> expiredConditionalUserPropertiesWithError(
      Error* error);
  std::optional<std::vector<APMConditionalUserProperty>>
  triggeredConditionalUserPropertiesWithEventName(std::string_view eventName, Error* error);
  // By origin and name prefix, compared with LIKE (so without regard to the
  // case of ASCII letters, and "%" and "_" match any text and character).
  std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithPrefix(
      std::string_view prefix, std::string_view origin, Error* error);
  // One unreadable row fails the whole list.
  std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithCondition(
      std::string_view condition, const SqliteValues& parameterValues, Error* error);

  // --- Complex events ---

  bool updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                          std::int64_t childEventCount,
                                                          const APMEvent& mainEvent, Error* error);
  // Nothing without an error for an unknown ID.
  std::optional<ComplexEvent> mainEventAndChildCountPairWithEventID(std::int64_t eventID,
                                                                    Error* error);
  bool deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID, Error* error);

 private:
  struct ConstructionToken {};

 public:
  APMDatabase(ConstructionToken, std::filesystem::path path, APMPersistedConfig& persistedConfig,
              Environment environment);

 private:
  bool initializeDatabaseResourcesWithContext(std::string_view context, Error* error);
  // Opens the store and brings the schema up to date, keeping the file
  // unless it proves damaged or contradicts the schema (`discarded` then).
  bool openStoreWithContext(std::string_view context, bool& discarded, Error* error);
  bool ensureAllTables(Error* error);
  bool initializeAppMetadata(Error* error);
  // False (code 2) when the store is closed.
  bool requireOpen(Error* error) const;
  std::optional<std::vector<SqliteRecord>> allRowsFromTable(std::string_view tableName,
                                                            std::int64_t tableLimit, Error* error);
  std::optional<std::vector<SqliteRecord>> rowsFromTable(std::string_view tableName,
                                                         std::string_view columnName,
                                                         const SqliteValue& columnValue,
                                                         Error* error);
  std::optional<bool> rowExists(std::string_view tableName, std::string_view columnName,
                                const SqliteValue& columnValue, Error* error);
  // The number of raw events, counted once and then kept by every change.
  std::optional<std::int64_t> rawEventCount(Error* error);
  void rawEventsDeleted(std::optional<std::int32_t> deleted);
  // The bundles of queue rows in order while their sizes fit `sizeLimit`
  // (see queryBundlesWithCountLimit); rows that can never be read are
  // deleted on the way.
  std::vector<QueuedBundle> bundlesWithinSizeLimit(const std::vector<SqliteRecord>& rows,
                                                   std::int64_t sizeLimit);
  // A queue row as its bundle; `poisoned` when its data can never be read.
  std::optional<QueuedBundle> bundleFromQueueRow(const SqliteRecord& row, bool& poisoned,
                                                 std::int64_t* size, Error* error);
  void deletePoisonedBundle(std::int64_t rowID);
  std::optional<bool> insertIfNotDuplicate(std::string_view table, std::string_view column,
                                           std::string_view value, bool capped, Error* error);

  const std::filesystem::path path_;
  APMPersistedConfig& persistedConfig_;
  platform::Clock& clock_;
  std::function<std::shared_ptr<RemoteConfig>()> configuration_;
  const std::chrono::milliseconds busyTimeout_;
  bool waitsForLocks_ = true;
  bool waitsForLocksAtOpen_ = true;
  std::unique_ptr<APMSqliteStore> store_;
  // Raw events in the table; nothing when not known (recounted on need).
  std::optional<std::int64_t> rawEventCount_;
  // What waits for the commit, one list for each transaction or savepoint
  // open through performTransaction, the innermost last.
  std::vector<std::vector<std::function<void()>>> afterCommit_;
};

template <class T>
std::optional<std::vector<T>> APMDatabase::allDataTypesFromTableWithName(
    std::string_view tableName, std::int64_t tableLimit, Error* error,
    const DataTypeFactory<T>& create) {
  if (!apmRequireTrue(static_cast<bool>(create), error, 1,
                      "Received nil block to get all data types")) {
    return std::nullopt;
  }
  auto rows = allRowsFromTable(tableName, tableLimit, error);
  if (!rows) return std::nullopt;
  std::vector<T> values;
  for (const auto& row : *rows) {
    if (auto value = create(row, error)) values.push_back(std::move(*value));
  }
  return values;
}

template <class T>
std::optional<std::vector<T>> APMDatabase::dataTypesFromTableWithName(
    std::string_view tableName, std::string_view columnName, const SqliteValue& columnValue,
    Error* error, const DataTypeFactory<T>& create) {
  if (!apmRequireTrue(!tableName.empty(), error, 1,
                      "Received empty table name to create data type from table") ||
      !apmRequireTrue(!columnName.empty(), error, 1,
                      "Received empty column name to create data type from table") ||
      !apmRequireTrue(!columnValue.isNull(), error, 1,
                      "Received nil column value to create data type from table") ||
      !apmRequireTrue(static_cast<bool>(create), error, 2,
                      "Received nil block to create data type from table")) {
    return std::nullopt;
  }
  auto rows = rowsFromTable(tableName, columnName, columnValue, error);
  if (!rows) return std::nullopt;
  std::vector<T> values;
  for (const auto& row : *rows) {
    if (auto value = create(row, error)) values.push_back(std::move(*value));
  }
  if (!rows->empty() && values.empty()) {
    apmSetError(error, 2, "Failed to initialize data types from dictionaries");
    return std::nullopt;
  }
  return values;
}

}  // namespace measurement
