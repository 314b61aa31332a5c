// Raw events, their bundle metadata and the upload queue of the measurement
// database.

#include "measurement/engine/APMDatabase.h"

#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Gzip.h"
#include "platform/foundation/Random.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace measurement {

namespace {

constexpr std::int64_t kMaxRawEventMetadataRows = 100000;
constexpr std::int64_t kRawEventsReadLimit = 1000;
// The largest value the bundle's 32-bit retry field can hold. It is kept as a 64-bit number so
// that it can be compared with the column's value before that is narrowed.
constexpr std::int64_t kMaxRetryCount = std::numeric_limits<std::int32_t>::max();

std::shared_ptr<APMMonitor> monitor() {
  return currentMonitor();
}

// "rowid IN (?,?,?)" for the IDs, bound in order.
std::optional<std::string> rowIDCondition(const std::vector<std::int64_t>& rowIDs,
                                          SqliteValues& values, Error* error) {
  if (!apmRequireTrue(!rowIDs.empty(), error, 3, "Received empty row IDs to process"))
    return std::nullopt;
  std::string placeholders;
  for (std::int64_t rowID : rowIDs) {
    placeholders += placeholders.empty() ? "?" : ",?";
    values.emplace_back(rowID);
  }
  return "rowid IN (" + placeholders + ")";
}

// Treats an SQL NULL like an absent column, so callers test one pointer for both cases. The
// pointer refers into the row and is valid no longer than the row itself.
const SqliteValue* column(const SqliteRecord& row, std::string_view name) {
  auto it = row.find(name);
  return it == row.end() || it->second.isNull() ? nullptr : &it->second;
}

// An empty parameter encodes to no bytes at all.
bool isEmptyParameter(const APMPBEventParam& parameter) {
  return !apmProtoHasField(parameter, APMPBEventParam::kName) &&
         !apmProtoHasField(parameter, APMPBEventParam::kStringValue) &&
         !apmProtoHasField(parameter, APMPBEventParam::kIntValue) &&
         !apmProtoHasField(parameter, APMPBEventParam::kDoubleValue) &&
         apmProtoGetMessageArray<APMPBEventParam>(parameter, APMPBEventParam::kParamValue).empty();
}

// Presence of the field decides, not its value, so a stored 0 or 0.0 is still returned as a
// number. If several fields were set, the string would win over the integer and the integer over
// the double.
std::optional<APMValue> scalarOf(const APMPBEventParam& parameter) {
  if (apmProtoHasField(parameter, APMPBEventParam::kStringValue)) {
    auto text = apmProtoGetString(parameter, APMPBEventParam::kStringValue);
    if (!text) return std::nullopt;
    return APMValue::initWithString(*text);
  }
  if (apmProtoHasField(parameter, APMPBEventParam::kIntValue)) {
    return APMValue::initWithInt64(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
  }
  if (apmProtoHasField(parameter, APMPBEventParam::kDoubleValue)) {
    return APMValue::initWithDouble(apmProtoGetDouble(parameter, APMPBEventParam::kDoubleValue));
  }
  return std::nullopt;
}

// One stored parameter as a value: its string, integer or double, or (at
// the top level) its nested list as items, one map per element.
std::optional<APMValue> decodeParameter(const APMPBEventParam& parameter, bool topLevel,
                                        Error* error) {
  if (!apmRequireTrue(!isEmptyParameter(parameter), error, 1,
                      "Failed to parse empty event params data")) {
    return std::nullopt;
  }
  // Names are required here at the top level; for nested entries the loop below makes the same
  // check itself, because an unnamed entry costs one item rather than the whole parameter.
  if (topLevel) {
    auto name = apmProtoGetString(parameter, APMPBEventParam::kName);
    if (!apmRequireTrue(name && !name->empty(), error, 1, "Event parameter name is empty"))
      return std::nullopt;
  }
  // A scalar takes precedence over any nested list the parameter also carries.
  if (auto scalar = scalarOf(parameter)) return scalar;
  auto elements = apmProtoGetMessageArray<APMPBEventParam>(parameter, APMPBEventParam::kParamValue);
  // An array without items is written as its name alone; refused, it
  // would make the whole event unreadable and lose it.
  if (topLevel) {
    APMValue::Array items;
    for (const APMPBEventParam& element : elements) {
      APMParameters item;
      // One unreadable entry drops its whole item, but the other items stay. With three elements
      // of which the second has an unnamed entry, the array comes back with two items.
      bool readable = true;
      for (const auto& entry :
           apmProtoGetMessageArray<APMPBEventParam>(element, APMPBEventParam::kParamValue)) {
        auto name = apmProtoGetString(entry, APMPBEventParam::kName);
        // Entries are decoded as nested, so a list inside an item has no scalar, yields no value
        // and makes that item unreadable. This limits the recursion to one level.
        auto value = decodeParameter(entry, false, nullptr);
        if (!name || name->empty() || !value) {
          readable = false;
          break;
        }
        item.insert_or_assign(*name, std::move(*value));
      }
      if (readable) items.push_back(std::move(item));
    }
    return APMValue::initWithArray(std::move(items));
  }
  // Reached for nested parameters that hold no scalar, such as a name alone or a further list.
  apmSetError(error, 2, "Failed to parse invalid event params data");
  return std::nullopt;
}

}  // namespace

// --- Raw event metadata ---

std::int64_t APMDatabase::metadataFingerprint(std::span<const std::uint8_t> encodedMetadata) {
  return apm_64LSBMD5(encodedMetadata);
}

bool APMDatabase::insertIfNotExistsRawEventMetadata(const APMPBMeasurementBundle& metadata,
                                                    Error* error) {
  auto encoded = metadata.protoBuffer();
  return encoded && insertIfNotExistsRawEventMetadata(std::move(*encoded), error).has_value();
}

// Returns the key under which the metadata is stored, whether the row was already there or has
// just been written. Callers can store that key with their events to link them to this row.
std::optional<std::int64_t> APMDatabase::insertIfNotExistsRawEventMetadata(
    std::vector<std::uint8_t> encodedMetadata, Error* error) {
  if (!apmRequireTrue(
          !encodedMetadata.empty(), error, 3,
          "Received empty measurement bundle metadata for getting dictionary representation")) {
    return std::nullopt;
  }
  const std::int64_t fingerprint = metadataFingerprint(encodedMetadata);
  // Every stored event asks: the bytes are compared in place rather than
  // read back and decoded. A row whose bytes are not these (damaged) is
  // written over.
  SqliteValue metadata(std::move(encodedMetadata));
  // Matching on both columns separates three cases with one query: a row with the same bytes needs
  // no write, while a missing row and a row with other bytes both go on to the upsert.
  auto stored = booleanForQuery(
      "SELECT EXISTS (SELECT 1 FROM raw_events_metadata WHERE metadata_fingerprint = ? AND "
      "metadata = ? LIMIT 1)",
      {fingerprint, metadata}, error);
  // A failed query is not taken for a missing row: nothing is written and the caller gets no
  // fingerprint.
  if (!stored) return std::nullopt;
  if (*stored) return fingerprint;
  SqliteRecord row{{"metadata_fingerprint", fingerprint}, {"metadata", std::move(metadata)}};
  if (!upsertDataType(row, kRawEventsMetadataTable, "metadata_fingerprint", fingerprint,
                      kMaxRawEventMetadataRows, error)) {
    return std::nullopt;
  }
  return fingerprint;
}

std::optional<APMPBMeasurementBundle> APMDatabase::queryRawEventsMetadataWithFingerprint(
    std::int64_t fingerprint, Error* error) {
  // The rows' blobs first, so an empty blob and one that does not decode
  // are told apart.
  auto blobs = dataTypesFromTableWithName<SqliteValue>(
      kRawEventsMetadataTable, "metadata_fingerprint", fingerprint, error,
      [](const SqliteRecord& row, Error* rowError) -> std::optional<SqliteValue> {
        if (!apmRequireTrue(!row.empty(), rowError, 3,
                            "Received empty dictionary for getting measurement bundle")) {
          return std::nullopt;
        }
        const SqliteValue* metadata = column(row, "metadata");
        // A NULL blob is passed on as an empty value instead of failing the row, so the check
        // below can report it as empty metadata.
        return metadata ? *metadata : SqliteValue();
      });
  // Past this point there is at least one row, which the use of front() below depends on.
  if (!blobs || blobs->empty()) return std::nullopt;
  const SqliteValue::Data* data = blobs->front().data();
  if (!apmRequireTrue(data && !data->empty(), error, 3,
                      "Event metadata should not be empty for getting measurement bundle")) {
    return std::nullopt;
  }
  auto metadata = APMPBMeasurementBundle::initWithBuffer(*data);
  if (!apmRequireTrue(metadata.has_value(), error, 2,
                      "Unable to parse measurement bundle from event metadata")) {
    return std::nullopt;
  }
  return metadata;
}

bool APMDatabase::deleteRawEventMetadataWithMetadataFingerprint(std::int64_t fingerprint,
                                                                Error* error) {
  if (!requireOpen(error)) return false;
  return store_
      ->deleteRecordsFromTableWithName(kRawEventsMetadataTable, "metadata_fingerprint == ?",
                                       {fingerprint}, error)
      .has_value();
}

// Removes metadata to which no raw event refers any more. In SQL, NOT IN is not true for any row
// once the subquery yields a NULL, so this relies on raw events having a fingerprint;
// insertRawEvent binds one for each row it writes.
bool APMDatabase::deleteUnusedRawEventsMetadata(Error* error) {
  if (!requireOpen(error)) return false;
  return store_
      ->deleteRecordsFromTableWithName(
          kRawEventsMetadataTable,
          "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM "
          "raw_events)",
          {}, error)
      .has_value();
}

// --- Raw events ---

std::optional<std::int64_t> APMDatabase::rawEventCount(Error* error) {
  // A count kept from before a reset whose reopen failed must not lead the
  // caller on to a store that is gone.
  if (!requireOpen(error)) return std::nullopt;
  if (!rawEventCount_) rawEventCount_ = store_->rowCountForTableWithName(kRawEventsTable, error);
  return rawEventCount_;
}

void APMDatabase::rawEventsDeleted(std::optional<std::int32_t> deleted) {
  if (!deleted) return;  // a failed statement deleted nothing
  // Without a kept count there is nothing to adjust, as the next rawEventCount reads the table
  // afresh. The floor of 0 keeps the count from turning negative: a kept 2 with 3 rows deleted
  // becomes 0.
  if (rawEventCount_) rawEventCount_ = std::max<std::int64_t>(*rawEventCount_ - *deleted, 0);
}

std::optional<bool> APMDatabase::isRawEventsTableEmpty(Error* error) {
  return booleanForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error);
}

bool APMDatabase::insertRawEvent(const APMEvent& event, std::int64_t fingerprint, bool isRealtime,
                                 Error* error) {
  APMPBEvent proto = event.protoEvent();
  // The name goes into its own column, so it is left out of the blob. rawEventDataFromDictionary
  // takes it from that column again, and the two must stay in step.
  apmProtoClearField(proto, APMPBEvent::kName);
  auto data = proto.protoBuffer();
  if (!apmRequireTrue(data && !data->empty(), error, 3,
                      "Received empty raw event data for getting dictionary representation")) {
    return false;
  }
  if (!requireOpen(error)) return false;
  // One statement kept for every event's insert (INSERT OR REPLACE, as the
  // other records are written).
  static constexpr std::string_view kInsert =
      "INSERT OR REPLACE INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
      "VALUES (?, ?, ?, ?, ?)";
  if (!store_->executeWrite(kInsert,
                            {SqliteValue(event.name()), event.timestamp(), fingerprint,
                             SqliteValue(std::move(*data)), isRealtime ? 1 : 0},
                            error)) {
    return false;
  }
  // Counted after the write has succeeded, and just when a count is kept, so a failed insert
  // leaves the number alone.
  if (rawEventCount_) ++*rawEventCount_;
  return true;
}

std::optional<double> APMDatabase::queryLatestRawEventTime(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto latest = store_->numberForQuery("SELECT MAX(timestamp) FROM raw_events", {}, error);
  if (!latest) return std::nullopt;
  return latest->doubleValue();
}

std::optional<bool> APMDatabase::containsRealtimeRawEventsWithError(Error* error) {
  return booleanForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = 1 LIMIT 1)",
                         {}, error);
}

// Picks the fingerprint of the oldest raw event, the one with the lowest row ID, so metadata
// groups are handled in the order in which they first appear in the table.
std::optional<std::int64_t> APMDatabase::nextMetadataFingerprintToProcess(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows =
      store_->recordsForQuery("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
  if (!rows || rows->empty()) return std::nullopt;
  if (!apmRequireTrue(rows->size() == 1, error, 2, "Only one event metadata should be processed")) {
    return std::nullopt;
  }
  const SqliteValue* fingerprint = column(rows->front(), "metadata_fingerprint");
  // An aggregate query without GROUP BY returns one row even for an empty table, with NULL in it.
  // An empty table therefore ends here, without an error being set at this point.
  if (!fingerprint) return std::nullopt;
  return fingerprint->int64Value();
}

// Reads at most 1000 events of one group, oldest first. A larger group takes several rounds, in
// which the events already handled have to be deleted before the next read or the same rows come
// back.
std::optional<std::vector<APMRawEventData>> APMDatabase::rawEventsWithMetadataFingerprint(
    std::int64_t fingerprint, Error* error, const SqliteRowFilter& eventFilter) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows = store_->recordsForQuery(
      "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
      {fingerprint, kRawEventsReadLimit}, error, eventFilter);
  if (!rows) return std::nullopt;
  std::vector<APMRawEventData> events;
  Error rowError;
  for (const SqliteRecord& row : *rows) {
    // An unreadable row is skipped so that it does not hold back its neighbours. Of three rows
    // with one unreadable, two events are returned and error stays untouched; if all three are
    // unreadable, the call fails below with an error left by these rows.
    if (auto event = rawEventDataFromDictionary(row, &rowError))
      events.push_back(std::move(*event));
  }
  // Tells a group without rows, which gives an empty list, from a group whose rows all failed to
  // decode, which gives no value.
  if (!rows->empty() && events.empty()) {
    if (error) *error = rowError;
    return std::nullopt;
  }
  return events;
}

std::optional<bool> APMDatabase::containsRawEventWithMetadataFingerprint(std::int64_t fingerprint,
                                                                         Error* error) {
  return booleanForQuery(
      "SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
      {fingerprint}, error);
}

// Deletes by row ID alone, whatever the fingerprint, so events of other metadata groups up to that
// ID go as well. Their metadata rows stay until deleteUnusedRawEventsMetadata runs.
bool APMDatabase::deleteRawEventsWithMaxRowID(std::int64_t rowID, Error* error) {
  if (!requireOpen(error)) return false;
  auto deleted =
      store_->deleteRecordsFromTableWithName(kRawEventsTable, "rowid <= ?", {rowID}, error);
  rawEventsDeleted(deleted);
  return deleted.has_value();
}

std::optional<std::int64_t> APMDatabase::deleteRawEventsOverAbsoluteLimit(Error* error) {
  // Keeps the newest maxEventsStored - 1 rows, as "rowid IN (SELECT rowid
  // FROM raw_events ORDER BY rowid DESC LIMIT -1 OFFSET max - 1)" would,
  // where an offset of -1 counts as 0. That statement walks the whole table
  // before every insert; with the count kept, only the oldest surplus rows
  // are read.
  const std::int64_t keep =
      std::max<std::int64_t>(configuration()->get(remoteSettings::maxEventsStored) - 1, 0);
  auto count = rawEventCount(error);
  if (!count) return std::nullopt;
  // Also keeps the bound LIMIT positive. SQLite reads a negative LIMIT as no limit, so without
  // this return a table below its limit would be emptied.
  if (*count <= keep) return 0;
  auto deleted = store_->deleteRecordsFromTableWithName(
      kRawEventsTable, "rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)",
      {*count - keep}, error);
  rawEventsDeleted(deleted);
  if (!deleted) return std::nullopt;
  return *deleted;
}

bool APMDatabase::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, Error* error) {
  if (!apmRequireTrue(maxAge >= 0, error, 1,
                      "Cannot delete stale raw events given negative time period") ||
      !requireOpen(error)) {
    return false;
  }
  auto deleted = store_->deleteRecordsFromTableWithName(
      kRawEventsTable, "abs(timestamp - cast(? as REAL)) > cast(? as REAL)", {clock_.now(), maxAge},
      error);
  rawEventsDeleted(deleted);
  if (!deleted) return false;
  // Metadata can lose its last event just when events were deleted, so the cleanup is skipped
  // otherwise. If it fails, the call reports failure although the events are already deleted.
  if (*deleted > 0) return deleteUnusedRawEventsMetadata(error);
  return true;
}

// Rebuilds an event from its row: name and timestamp come from their columns, the previous
// timestamp, origin and parameters from the decoded blob. A missing blob, a parameter that does
// not decode or a missing origin fails the whole row.
std::optional<APMRawEventData> APMDatabase::rawEventDataFromDictionary(const SqliteRecord& row,
                                                                       Error* error) {
  const SqliteValue* rowID = column(row, "rowid");
  const SqliteValue* data = column(row, "data");
  if (!apmRequireTrue(!row.empty(), error, 1,
                      "Received empty dictionary for getting raw event data") ||
      !apmRequireTrue(rowID != nullptr, error, 1,
                      "Unable to find row ID in the database dictionary") ||
      !apmRequireTrue(data != nullptr && data->data(), error, 1,
                      "Unable to find event data in the database dictionary")) {
    return std::nullopt;
  }
  auto proto = APMPBEvent::initWithBuffer(*data->data());
  if (!apmRequireTrue(proto.has_value(), error, 3, "Failed to parse event from data"))
    return std::nullopt;

  const SqliteValue* nameColumn = column(row, "name");
  const SqliteValue* timestampColumn = column(row, "timestamp");
  const std::string name = nameColumn && nameColumn->text() ? *nameColumn->text() : std::string();
  const double timestamp = timestampColumn ? timestampColumn->doubleValue().value_or(0) : 0;
  // Stored in milliseconds but used in seconds, so 1500 becomes 1.5.
  const double previousTimestamp =
      static_cast<double>(apmProtoGetInt64(*proto, APMPBEvent::kPreviousTimestampMillis)) / 1000.0;

  std::optional<std::string> origin;
  RawParameters parameters;
  for (const APMPBEventParam& parameter :
       apmProtoGetMessageArray<APMPBEventParam>(*proto, APMPBEvent::kParams)) {
    // The origin is stored among the parameters but handed to the event separately, so it is taken
    // out here and does not appear in the parameter map.
    if (apmProtoGetString(parameter, APMPBEventParam::kName) == kParamOrigin) {
      origin = apmProtoGetString(parameter, APMPBEventParam::kStringValue);
      if (!apmRequireTrue(
              origin.has_value(), error, 2,
              "Cannot create an event from database. Origin parameter is not a string")) {
        return std::nullopt;
      }
      continue;
    }
    auto value = decodeParameter(parameter, true, nullptr);
    if (!apmRequireTrue(value.has_value(), error, 2, "Failed to parse event params from data"))
      return std::nullopt;
    // The name can be dereferenced because decodeParameter has already refused a missing or empty
    // one at the top level. If a name occurs twice, the later parameter replaces the earlier.
    parameters.insert_or_assign(*apmProtoGetString(parameter, APMPBEventParam::kName),
                                std::move(*value));
  }
  if (!apmRequireTrue(origin && !origin->empty(), error, 2,
                      "Cannot create an event from database. Missing origin parameter")) {
    return std::nullopt;
  }
  auto event =
      APMEvent::initWithOrigin(*origin, false, name, timestamp, previousTimestamp, parameters);
  auto rawEvent = event ? APMRawEventData::initWithRawEvent(
                              event, rowID->int64Value().value_or(-1),
                              column(row, "metadata_fingerprint")
                                  ? column(row, "metadata_fingerprint")->int64Value().value_or(0)
                                  : 0)
                        : std::nullopt;
  if (!apmRequireTrue(rawEvent.has_value(), error, 2,
                      "Failed to initialize raw event data from dictionary")) {
    return std::nullopt;
  }
  return rawEvent;
}

// --- Bundle queue ---

std::optional<bool> APMDatabase::isQueuedBundleTableEmpty(Error* error) {
  return booleanForQuery("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
}

// Checks the bundle, lets a due cleanup run, then stores the compressed bytes. The cleanup comes
// first, so it cannot remove the bundle being added, even one whose end time is already out of
// range.
bool APMDatabase::insertBundle(const APMPBMeasurementBundle& bundle, bool isRealtime,
                               Error* error) {
  auto encoded = bundle.protoBuffer();
  auto appID = apmProtoGetString(bundle, APMPBMeasurementBundle::kAppId);
  const std::int64_t endMillis =
      apmProtoGetInt64(bundle, APMPBMeasurementBundle::kEndTimestampMillis);
  if (!apmRequireTrue(encoded && !encoded->empty(), error, 1, "Failed to insert nil bundle") ||
      !apmRequireTrue(appID && !appID->empty(), error, 1,
                      "Failed to insert bundle without App ID") ||
      !apmRequireTrue(endMillis >= 1, error, 1,
                      "Failed to insert bundle without valid timestamp")) {
    return false;
  }
  // Tests for a result, not for true: false means that no cleanup was due, and the insert goes on.
  // Just a failed cleanup stops it.
  if (!maybeDeleteStaleData(error).has_value()) return false;

  const double endTime = static_cast<double>(endMillis) / 1000.0;
  // Such a bundle is logged but still stored. It can be uploaded until the next cleanup, which
  // applies the same maxQueueTime limit and deletes it if it is still out of range.
  if (std::fabs(clock_.now() - endTime) > configuration()->get(remoteSettings::maxQueueTime)) {
    monitor()->logWithLevel(4, 12016, "Storing bundle outside of the max uploading time span");
  }
  auto compressed = platform::dul_dataByGzippingData(*encoded);
  if (!apmRequireTrue(compressed && !compressed.value().empty(), error, 2,
                      "Failed to compress bundle")) {
    return false;
  }
  monitor()->logWithLevel(7, 12018, "Saving bundle. size (bytes)",
                          std::to_string(compressed.value().size()));
  // A bundle without a retry counter has made no attempt yet: 0, not NULL,
  // which no failed upload could ever count up.
  SqliteRecord row{{"bundle_end_timestamp", endTime},
                   {"data", SqliteValue(std::move(compressed.value()))},
                   {"is_realtime", isRealtime ? 1 : 0},
                   {"retry_count", apmProtoGetInt32(bundle, APMPBMeasurementBundle::kRetryCount)}};
  return requireOpen(error) && store_->upsertRecord(row, kQueueTable, error);
}

bool APMDatabase::incrementRetryCounterForBundlesWithIDs(const std::vector<std::int64_t>& rowIDs,
                                                         Error* error) {
  if (!apmRequireTrue(!rowIDs.empty(), error, 1, "Failed to increment retry counter")) return false;
  // Looks at the whole queue, not just the given rows, and serves the log alone. A failed query
  // counts as no match and does not stop the update.
  if (booleanForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)",
                      {kMaxRetryCount}, nullptr)
          .value_or(false)) {
    monitor()->logWithLevel(
        1, 12054, "The number of upload retries exceeds the limit. Will remain unchanged.");
  }
  SqliteValues values;
  auto condition = rowIDCondition(rowIDs, values, error);
  if (!condition || !requireOpen(error)) return false;
  // The limit's placeholder follows the ID list in the condition, so its value has to be appended
  // after rowIDCondition has added the IDs.
  values.emplace_back(kMaxRetryCount);
  // Rows already at the limit are left out of the update, so their counter stays there and does
  // not grow past what the bundle's 32-bit field can carry. The other rows in the list still go up
  // by one.
  return store_->increaseColumn("retry_count", 1, kQueueTable, *condition + " AND retry_count < ?",
                                values, error);
}

// A row whose data cannot be inflated or parsed never will be: it is
// deleted when met. Kept, such rows would stay at the head of the queue and,
// once as many as a batch takes led it, stop every upload until they aged
// out.
void APMDatabase::deletePoisonedBundle(std::int64_t rowID) {
  if (!store_) return;
  store_->deleteRecordsFromTableWithName(kQueueTable, "rowid = ?", {rowID}, nullptr);
  monitor()->logWithLevel(4, 12060, "Deleted a queued bundle that cannot be read. Row ID", rowID);
}

// Decodes a queue row by inflating its data and then parsing it. The poisoned flag tells the
// caller that the data itself is unreadable and the row may be deleted; a failure with the flag
// unset is no reason to delete anything.
std::optional<QueuedBundle> APMDatabase::bundleFromQueueRow(const SqliteRecord& row, bool& poisoned,
                                                            std::int64_t* size, Error* error) {
  poisoned = false;
  if (!apmRequireTrue(!row.empty(), error, 3, "Cannot process empty rowData")) return std::nullopt;
  const SqliteValue* rowID = column(row, "rowid");
  const SqliteValue* data = column(row, "data");
  // Without a row ID there is nothing to delete by, so this failure does not mark the row as
  // poisoned. It also means that a poisoned row has a usable ID.
  if (!rowID || !rowID->int64Value()) return std::nullopt;
  if (!data || !data->data() || data->data()->empty()) {
    poisoned = true;
    apmSetError(error, 3, "Cannot decompress an empty bundle data");
    return std::nullopt;
  }
  auto inflated = platform::dul_dataByInflatingGzippedData(*data->data());
  if (!inflated) {
    poisoned = true;
    apmSetError(error, 2, inflated.error().message);
    return std::nullopt;
  }
  auto bundle = APMPBMeasurementBundle::initWithBuffer(inflated.value());
  if (!bundle) {
    poisoned = true;
    apmSetError(error, 2, "Unable to parse bundle from decompressed data");
    return std::nullopt;
  }
  const SqliteValue* retryCount = column(row, "retry_count");
  // The column, which incrementRetryCounterForBundlesWithIDs counts up, overrides the value
  // encoded in the bundle. At 0 the bundle is left as it was encoded, without setting the field.
  if (retryCount && retryCount->int64Value().value_or(0) >= 1) {
    apmProtoSetInt32(
        *bundle, APMPBMeasurementBundle::kRetryCount,
        static_cast<std::int32_t>(std::min(*retryCount->int64Value(), kMaxRetryCount)));
  }
  // This is the inflated size, so the size limits of the callers apply to uncompressed bytes and
  // not to what the queue table holds.
  if (size) *size = static_cast<std::int64_t>(inflated.value().size());
  return QueuedBundle{std::move(*bundle), *rowID->int64Value()};
}

// Reads from the head of the queue without regard to claims; claimBundlesWithCountLimit is the
// variant that respects and sets them. Unreadable rows use up part of countLimit, so fewer bundles
// can come back even when more are queued.
std::optional<std::vector<QueuedBundle>> APMDatabase::queryBundlesWithCountLimit(
    std::int64_t countLimit, std::int64_t sizeLimit, Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows = store_->recordsForQuery(
      "SELECT rowid, data, retry_count FROM queue ORDER BY rowid ASC LIMIT ?", {countLimit}, error);
  if (!rows) return std::nullopt;
  return bundlesWithinSizeLimit(*rows, sizeLimit);
}

namespace {

// Rows no live claim of another claimant's holds: none, the claimant's own,
// one that ran out, or one dated further ahead than any lease reaches.
constexpr std::string_view kUnclaimedByOthers =
    "(claimed_by IS NULL OR claimed_by = ? OR ifnull(claimed_until, 0) <= ? OR claimed_until > ?)";

// How far ahead of now a live claim can end. A claim is live until its own
// end, whatever lease its process was served: a reader's own shorter lease
// would take another's longer claim for one made before the clock went back,
// and send its bundles a second time.
double furthestClaimEnd(double now, double lease) {
  return now + std::max(lease, APMDatabase::kLongestUploadClaimLease);
}

}  // namespace

std::string APMDatabase::newUploadClaimant() {
  // The PID and a count say which process and controller claimed a row; the
  // PID alone recurs across PID namespaces sharing one container, so a
  // 128-bit token from the kernel's generator makes the name unique.
  static std::atomic<std::uint64_t> made{0};
  // Each byte becomes two hex digits, high half first, so 0xa7 is written as "a7" and the 16 bytes
  // give 32 digits after the PID and the count.
  std::array<std::uint8_t, 16> token{};
  platform::SystemRandom::shared().fill(token);
  std::string claimant = std::to_string(::getpid()) + "." + std::to_string(++made) + ".";
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (const std::uint8_t byte : token) {
    claimant += kDigits[byte >> 4];
    claimant += kDigits[byte & 0xf];
  }
  return claimant;
}

// Selects free rows and marks them as claimed within one transaction, so a failure at either step
// rolls back and hands out nothing. Rows the claimant already holds are selected again and their
// lease is renewed, so one claimant calling twice can receive the same bundles twice.
std::optional<std::vector<QueuedBundle>> APMDatabase::claimBundlesWithCountLimit(
    std::int64_t countLimit, std::int64_t sizeLimit, std::string_view claimant, double lease,
    Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  std::optional<std::vector<QueuedBundle>> claimed;
  Error stepError;
  const bool committed = performTransaction(
      [&] {
        const double now = clock_.now();
        auto rows = store_->recordsForQuery(
            "SELECT rowid, data, retry_count FROM queue WHERE " + std::string(kUnclaimedByOthers) +
                " ORDER BY rowid ASC LIMIT ?",
            {std::string(claimant), now, furthestClaimEnd(now, lease), countLimit}, &stepError);
        if (!rows) return false;
        // Just the bundles that fit are claimed below; rows read but cut off by the size limit
        // stay free for others. Unreadable rows are deleted inside this transaction, so a rollback
        // brings them back.
        auto bundles = bundlesWithinSizeLimit(*rows, sizeLimit);
        if (!bundles.empty()) {
          std::vector<std::int64_t> rowIDs;
          for (const auto& bundle : bundles) rowIDs.push_back(bundle.rowID);
          // The claimant and the end of the lease must come before the row IDs, because the SET
          // placeholders precede the ID list in the statement.
          SqliteValues values{std::string(claimant), now + lease};
          auto condition = rowIDCondition(rowIDs, values, &stepError);
          if (!condition ||
              !store_->executeWrite("UPDATE queue SET claimed_by = ?, claimed_until = ? WHERE " + *condition,
                                    values, &stepError)) {
            return false;
          }
        }
        // An empty batch still commits and returns an empty list, which callers can tell from a
        // failure, where there is no value.
        claimed = std::move(bundles);
        return true;
      },
      &stepError);
  if (!committed) {
    if (error) *error = stepError;
    return std::nullopt;
  }
  return claimed;
}

// Frees just the rows this claimant still holds. If its lease ran out and another claimant has
// taken a row since, the claimed_by test leaves that newer claim in place.
bool APMDatabase::releaseBundleClaims(const std::vector<std::int64_t>& rowIDs, std::string_view claimant,
                                      Error* error) {
  SqliteValues values;
  auto condition = rowIDCondition(rowIDs, values, error);
  if (!condition || !requireOpen(error)) return false;
  values.emplace_back(std::string(claimant));
  return store_
      ->executeWrite("UPDATE queue SET claimed_by = NULL, claimed_until = NULL WHERE " + *condition +
                         " AND claimed_by = ?",
                     values, error)
      .has_value();
}

// Counts rows under another claimant's live claim, by negating the very condition that
// claimBundlesWithCountLimit selects with. Both need the same claimant and lease for the two
// answers to agree.
std::optional<std::int64_t> APMDatabase::bundlesClaimedElsewhere(std::string_view claimant, double lease,
                                                                 Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  const double now = clock_.now();
  auto count = store_->numberForQuery(
      "SELECT count(*) FROM queue WHERE NOT " + std::string(kUnclaimedByOthers),
      {std::string(claimant), now, furthestClaimEnd(now, lease)}, error);
  if (!count) return std::nullopt;
  return count->int64Value();
}

// Takes bundles in row order until the next would pass the limit. With a limit of 100 and sizes
// 60, 30 and 20, the first two are taken, as 110 would be too much. Rows behind the stopping point
// are not inflated, so unreadable ones there are not deleted yet.
std::vector<QueuedBundle> APMDatabase::bundlesWithinSizeLimit(const std::vector<SqliteRecord>& rows,
                                                              std::int64_t sizeLimit) {
  std::vector<QueuedBundle> bundles;
  std::int64_t total = 0;
  for (const SqliteRecord& row : rows) {
    bool poisoned = false;
    std::int64_t size = 0;
    auto bundle = bundleFromQueueRow(row, poisoned, &size, nullptr);
    if (!bundle) {
      if (poisoned)
        deletePoisonedBundle(column(row, "rowid") ? column(row, "rowid")->int64Value().value_or(0)
                                                  : 0);
      continue;
    }
    // The first readable bundle is taken whatever its size, since one larger than the limit would
    // otherwise block the queue at its head on each call.
    if (!bundles.empty() && total + size > sizeLimit) break;
    total += size;
    bundles.push_back(std::move(*bundle));
    // True just after an oversized first bundle, which is then sent alone: with a limit of 100, a
    // bundle of 150 ends the batch without inflating the next row.
    if (total > sizeLimit) break;
  }
  return bundles;
}

// IDs that are no longer queued are simply absent from the result, and the query sets no order, so
// callers should match bundles by rowID and not by position.
std::optional<std::vector<QueuedBundle>> APMDatabase::queryBundlesWithRowIDs(
    const std::vector<std::int64_t>& rowIDs, Error* error) {
  SqliteValues values;
  auto condition = rowIDCondition(rowIDs, values, error);
  if (!condition || !requireOpen(error)) return std::nullopt;
  auto rows = store_->recordsForQuery(
      "SELECT rowid, data, retry_count FROM queue WHERE " + *condition, values, error);
  if (!rows) return std::nullopt;
  std::vector<QueuedBundle> bundles;
  for (const SqliteRecord& row : *rows) {
    bool poisoned = false;
    if (auto bundle = bundleFromQueueRow(row, poisoned, nullptr, nullptr)) {
      bundles.push_back(std::move(*bundle));
    } else if (poisoned) {
      // The row ID column is known to be there, because bundleFromQueueRow sets poisoned after it
      // has found a valid ID.
      deletePoisonedBundle(column(row, "rowid")->int64Value().value_or(0));
    }
  }
  return bundles;
}

bool APMDatabase::deleteBundlesWithRowIDs(const std::vector<std::int64_t>& rowIDs, Error* error) {
  SqliteValues values;
  auto condition = rowIDCondition(rowIDs, values, error);
  if (!condition || !requireOpen(error)) return false;
  return store_->deleteRecordsFromTableWithName(kQueueTable, *condition, values, error).has_value();
}

std::optional<double> APMDatabase::queryLatestBundleTime(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto latest = store_->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {}, error);
  if (!latest) return std::nullopt;
  return latest->doubleValue();
}

std::optional<bool> APMDatabase::containsRealtimeBundlesWithError(Error* error) {
  return booleanForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = 1 LIMIT 1)", {},
                         error);
}

// Has three results: true when a cleanup ran, false when none was due, and no value when one
// failed. After a failure the stored time is unchanged, so the next call tries again.
std::optional<bool> APMDatabase::maybeDeleteStaleData(Error* error) {
  auto configuration = this->configuration();
  const double now = clock_.now();
  const double lastDeletion = persistedConfig_.get(settings::lastDeleteStaleBundlesTimestamp);
  // The absolute difference makes a cleanup due even when the stored time lies well ahead of a
  // clock that was set back. With a stored time of 5000, a time of 1000 and an interval of 3600,
  // the difference of 4000 starts one, instead of waiting for the clock to catch up.
  if (!(std::fabs(now - lastDeletion) >
        configuration->get(remoteSettings::databaseDeleteStaleBundlesInterval))) {
    return false;
  }
  const double maxAge = configuration->get(remoteSettings::maxQueueTime);
  if (!deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error) ||
      !deleteStaleBundlesOlderThanMaxAge(maxAge, error)) {
    return std::nullopt;
  }
  // A deletion rolled back with the transaction around it has not
  // happened: its time is kept only once it is committed.
  runAfterCommit([this, now] { persistedConfig_.set(settings::lastDeleteStaleBundlesTimestamp, now); });
  return true;
}

// Deletes bundles whose end time is more than maxAge away from now in either direction. Claims are
// not looked at, so a bundle held for upload can be deleted too.
bool APMDatabase::deleteStaleBundlesOlderThanMaxAge(double maxAge, Error* error) {
  if (!apmRequireTrue(maxAge >= 0, error, 1,
                      "Cannot delete stale bundles after negative time period") ||
      !requireOpen(error)) {
    return false;
  }
  return store_
      ->deleteRecordsFromTableWithName(
          kQueueTable, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
          {clock_.now(), maxAge}, error)
      .has_value();
}

}  // namespace measurement
